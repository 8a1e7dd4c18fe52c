// The copy tokens of the packed token stream (payload_decoder.h), stated
// once: the decoder's table, the packer's costs and its token writer all
// read these constants, so that the two directions cannot drift apart.
//
// The first byte B of a copy token picks its form; the bytes after it
// follow in the order given, 16-bit fields little-endian. Bits of B from
// high to low, L being length bits, O and H offset bits:
//
//  form                 B         values of B           after B      length                 offset
//  far copy             0LLLLLLL  0x00-0x7E             lo hi        L + 4 (4..130)         lo hi (0..65,535)
//  long copy            01111111  0x7F                  ll lh lo hi  ll lh + 2 (2..65,537)  lo hi (0..65,535)
//  short copy           10LOOOOO  0x81-0x9F, 0xA1-0xBF               L + 2 (2..3)           OOOOO (1..31)
//  extended short copy  10L00000  0x80, 0xA0            oo           L + 2 (2..3)           oo (0..255)
//  near copy            11LLLLHH  0xC0-0xFF             lo           LLLL + 4 (4..19)       HH lo (0..1,023)
//
// A short copy whose offset bits are all 0 is the extended short copy: its
// offset is the byte after B instead. Offset 1 names the byte written last,
// and a copy longer than its offset repeats its own output, as if it went
// one byte at a time. Offset 0, and an offset past the bytes produced so
// far, name no byte: a stream that holds one is damaged. Each form's lowest
// length is what a length field of 0 gives.
#ifndef QUARENDALE_PAYLOAD_TOKEN_FORMS_H
#define QUARENDALE_PAYLOAD_TOKEN_FORMS_H

#include <stdint.h>

enum : uint32_t {
    // The fields after B: an offset byte (the extended short copy's, the
    // near copy's bits 0-7) and a 16-bit word (the far and long copies'
    // offset, the long copy's length field).
    TOKEN_BYTE_BITS = 8,
    TOKEN_BYTE_MASK = 0xFF,
    TOKEN_WORD_BITS = 16,
    TOKEN_WORD_MASK = 0xFFFF,

    // Far copy: B, from 0 to FAR_COPY_LAST_BYTE, is the length less its
    // lowest; the offset is the word after B.
    FAR_COPY_LAST_BYTE = 0x7E,
    FAR_COPY_SIZE = 3,
    FAR_COPY_MIN_LENGTH = 4,
    FAR_COPY_MAX_LENGTH = FAR_COPY_MIN_LENGTH + FAR_COPY_LAST_BYTE,

    // Long copy: B is the byte after the far copies', then the length less
    // its lowest and the offset, a word each.
    LONG_COPY_BYTE = FAR_COPY_LAST_BYTE + 1,
    LONG_COPY_SIZE = 5,
    LONG_COPY_MIN_LENGTH = 2,
    LONG_COPY_MAX_LENGTH = LONG_COPY_MIN_LENGTH + TOKEN_WORD_MASK,

    // Short copy: SHORT_COPY_TAG in B's top two bits, the length less its
    // lowest in the bit at SHORT_COPY_LENGTH_SHIFT, the offset in the bits
    // under it. The extended short copy has the same lengths.
    SHORT_COPY_TAG = 0x80,
    SHORT_COPY_LENGTH_SHIFT = 5,
    SHORT_COPY_OFFSET_MASK = 0x1F,
    SHORT_COPY_SIZE = 1,
    SHORT_COPY_MIN_LENGTH = 2,
    SHORT_COPY_MAX_LENGTH = SHORT_COPY_MIN_LENGTH + 1,
    SHORT_COPY_MAX_OFFSET = SHORT_COPY_OFFSET_MASK,

    // Extended short copy: a short copy's B with offset bits 0, then the
    // offset byte.
    EXTENDED_COPY_SIZE = 2,
    EXTENDED_COPY_MAX_OFFSET = TOKEN_BYTE_MASK,

    // Near copy: NEAR_COPY_TAG in B's top two bits, the length less its
    // lowest in the four bits at NEAR_COPY_LENGTH_SHIFT, the offset's bits
    // 8 and 9 in B's lowest two; the offset's low byte follows.
    NEAR_COPY_TAG = 0xC0,
    NEAR_COPY_LENGTH_SHIFT = 2,
    NEAR_COPY_LENGTH_MASK = 0x0F,
    NEAR_COPY_OFFSET_HIGH_MASK = 0x03,
    NEAR_COPY_SIZE = 2,
    NEAR_COPY_MIN_LENGTH = 4,
    NEAR_COPY_MAX_LENGTH = NEAR_COPY_MIN_LENGTH + NEAR_COPY_LENGTH_MASK,
    NEAR_COPY_MAX_OFFSET = NEAR_COPY_OFFSET_HIGH_MASK << TOKEN_BYTE_BITS | TOKEN_BYTE_MASK,

    // Every copy, in whichever form suits it.
    COPY_MIN_LENGTH = SHORT_COPY_MIN_LENGTH,
    COPY_MAX_LENGTH = LONG_COPY_MAX_LENGTH,
    COPY_MAX_OFFSET = TOKEN_WORD_MASK,
};

#endif
