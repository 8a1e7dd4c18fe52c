// The decoder as it first stood: one byte at a time, every read and write
// checked. The fast decoder must give the same output, status, produced count
// and consumed count for every stream and capacity; the equivalence tests and
// the benchmarks hold it to this loop.
#ifndef QUARENDALE_TESTS_SUPPORT_REFERENCE_DECODER_H
#define QUARENDALE_TESTS_SUPPORT_REFERENCE_DECODER_H

#include <stdint.h>

#include "payload/payload_decoder.h"

namespace reference {

// Copy token forms, chosen by the token's first byte B (bits high to low):
//   0LLLLLLL lo hi            far copy     length B+4 (4..130), offset 16-bit
//   01111111 ll lh lo hi      long copy    length field+2 (2..65,537), offset 16-bit
//   10LOOOOO                  short copy   length 2+L, offset OOOOO (1..31)
//   10L00000 oo               ext. short   length 2+L, offset oo (0..255)
//   11LLLLHH oo               near copy    length LLLL+4 (4..19), offset HH:oo (0..1,023)
// Offset 1 names the byte written last; a copy longer than its offset repeats
// its own output, so copies go one byte at a time.

enum { LONG_COPY_BYTE = 0x7F };

// Bytes in the copy token that starts with b, b included.
inline int32_t CopyTokenSize(uint32_t b)
{
    if (b < LONG_COPY_BYTE) return 3;
    if (b == LONG_COPY_BYTE) return 5;
    if (b < 0xC0) return (b & 0x1F) == 0 ? 2 : 1;
    return 2;
}

// Length and offset of the whole token at t, whose size CopyTokenSize gave.
inline void ReadCopyToken(const uint8_t* t, uint32_t* length, uint32_t* offset)
{
    uint32_t b = t[0];
    if (b < LONG_COPY_BYTE) {
        *length = b + 4;
        *offset = t[1] | (uint32_t)t[2] << 8;
    } else if (b == LONG_COPY_BYTE) {
        *length = (t[1] | (uint32_t)t[2] << 8) + 2;
        *offset = t[3] | (uint32_t)t[4] << 8;
    } else if (b < 0xC0) {
        *length = 2 + ((b >> 5) & 1);
        *offset = (b & 0x1F) != 0 ? (b & 0x1F) : t[1];
    } else {
        *length = ((b >> 2) & 0x0F) + 4;
        *offset = (b & 0x03) << 8 | t[1];
    }
}

inline int32_t ReferenceDecodePayloadReport(uint8_t* output, int32_t outputCapacity, const uint8_t* input,
                                            int32_t inputLength, struct DecodeReport* report)
{
    int32_t status = DECODE_SOUND;
    int32_t produced = 0;
    int32_t position = 0;
    // The flag byte sits in bits 0-7 with marker bits above it; when the
    // markers have shifted out, bit 8 is 0 and the next flag byte is due.
    uint32_t flags = 0;

    if (outputCapacity < 0) outputCapacity = 0;
    while (position < inputLength) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            flags = input[position++] | 0xFF00u;
            if (position == inputLength) break;  // a last flag byte yields nothing
        }
        if (flags & 1) {
            if (produced >= outputCapacity) {
                status = DECODE_OUTPUT_FULL;
                break;
            }
            output[produced++] = input[position++];
            continue;
        }
        int32_t tokenSize = CopyTokenSize(input[position]);
        if (inputLength - position < tokenSize) {
            status = DECODE_CUT_SHORT;
            break;
        }
        uint32_t length, offset;
        ReadCopyToken(input + position, &length, &offset);
        if (offset == 0 || offset > (uint32_t)produced) {
            status = DECODE_BAD_OFFSET;
            break;
        }
        if (length > (uint32_t)(outputCapacity - produced)) {
            status = DECODE_OUTPUT_FULL;
            break;
        }
        position += tokenSize;
        uint8_t* to = output + produced;
        const uint8_t* from = to - offset;
        for (uint32_t i = 0; i < length; i++) to[i] = from[i];
        produced += (int32_t)length;
    }
    if (report) {
        report->produced = produced;
        report->consumed = inputLength > 0 ? position : 0;
        report->status = status;
    }
    return produced;
}

}  // namespace reference

#endif
