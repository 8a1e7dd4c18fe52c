#include "payload/payload_decoder.h"

#include <string.h>

// Copy token forms, chosen by the token's first byte B (bits high to low):
//   0LLLLLLL lo hi            far copy     length B+4 (4..130), offset 16-bit
//   01111111 ll lh lo hi      long copy    length field+2 (2..65,537), offset 16-bit
//   10LOOOOO                  short copy   length 2+L, offset OOOOO (1..31)
//   10L00000 oo               ext. short   length 2+L, offset oo (0..255)
//   11LLLLHH oo               near copy    length LLLL+4 (4..19), offset HH:oo (0..1,023)
// Offset 1 names the byte written last; a copy longer than its offset repeats
// its own output, as if it went one byte at a time.

enum { LONG_COPY_BYTE = 0x7F };

// Input bytes of the largest group: a flag byte and eight long copies. While
// at least this much input is left, no item of the group, nor the word read
// after a token's first byte, can run past the input's end, and the group
// loop skips those checks.
enum { LARGEST_GROUP = 1 + 8 * 5 };

// One form of copy token, for its first byte B. The bytes after B, read as
// one little-endian 32-bit word W (whatever lies past the token included),
// give length = lengthBase + (W AND lengthMask) and
// offset = offsetBase + ((W >> offsetShift) AND offsetMask).
typedef struct {
    uint8_t size;         // bytes in the token, B included
    uint8_t lengthBase;   // the whole length, or the 2 that a long copy adds
    uint8_t offsetShift;  // 16 for a long copy, whose length field comes first
    uint8_t unused;
    uint16_t lengthMask;  // 0xFFFF for a long copy, else 0
    uint16_t offsetBase;  // offset bits in B itself
    uint16_t offsetMask;  // offset bits after B
} CopyForm;

static constexpr CopyForm MakeCopyForm(uint32_t b)
{
    if (b < LONG_COPY_BYTE) return CopyForm{3, (uint8_t)(b + 4), 0, 0, 0, 0, 0xFFFF};
    if (b == LONG_COPY_BYTE) return CopyForm{5, 2, 16, 0, 0xFFFF, 0, 0xFFFF};
    if (b < 0xC0 && (b & 0x1F) != 0) return CopyForm{1, (uint8_t)(2 + (b >> 5 & 1)), 0, 0, 0, (uint16_t)(b & 0x1F), 0};
    if (b < 0xC0) return CopyForm{2, (uint8_t)(2 + (b >> 5 & 1)), 0, 0, 0, 0, 0xFF};
    return CopyForm{2, (uint8_t)((b >> 2 & 0x0F) + 4), 0, 0, 0, (uint16_t)((b & 0x03) << 8), 0xFF};
}

typedef struct {
    CopyForm of[256];
} CopyFormTable;

static constexpr CopyFormTable MakeCopyForms()
{
    CopyFormTable table = {};
    for (uint32_t b = 0; b < 256; b++) table.of[b] = MakeCopyForm(b);
    return table;
}

static constexpr CopyFormTable CopyForms = MakeCopyForms();

// Length and offset of a copy token, from its first byte B and the word W of
// the bytes after it.
static uint32_t TokenLength(const CopyForm* form, uint32_t w) { return form->lengthBase + (w & form->lengthMask); }
static uint32_t TokenOffset(const CopyForm* form, uint32_t w)
{
    return form->offsetBase + (w >> form->offsetShift & form->offsetMask);
}

// The token at t, whose size bytes all lie inside the input: W from the
// token's own bytes only.
static void ReadCopyToken(const uint8_t* t, uint32_t* length, uint32_t* offset)
{
    const CopyForm* form = &CopyForms.of[t[0]];
    uint32_t w = 0;
    for (uint32_t i = 1; i < form->size; i++) w |= (uint32_t)t[i] << 8 * (i - 1);
    *length = TokenLength(form, w);
    *offset = TokenOffset(form, w);
}

// The four bytes at p as a little-endian word.
static uint32_t Load32(const uint8_t* p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Fixed-size moves between ranges that do not overlap; each becomes one load
// and one store.
static void Move4(uint8_t* to, const uint8_t* from) { memcpy(to, from, 4); }
static void Move8(uint8_t* to, const uint8_t* from) { memcpy(to, from, 8); }
static void Move16(uint8_t* to, const uint8_t* from) { memcpy(to, from, 16); }

// The smallest whole number of periods that is at least 8 bytes, for the
// periods 2 to 7.
static const uint8_t WidePeriod[8] = {0, 0, 8, 9, 8, 10, 12, 14};

// Appends length bytes at to, the i-th a copy of to[i - offset] as it stands
// once the bytes before it are in place. Writes exactly length bytes: a move
// is a whole chunk only while the chunk reads no byte that it writes itself
// (offset at least the chunk size), and the last chunk ends where the copy
// ends. The caller has checked offset (1 to the bytes produced) and length.
static void CopyWithinOutput(uint8_t* to, uint32_t offset, uint32_t length)
{
    const uint8_t* from = to - offset;
    uint32_t i;

    if (length <= 3) {  // the short copies: byte order keeps overlaps right
        to[0] = from[0];
        to[1] = from[1];
        if (length == 3) to[2] = from[2];
        return;
    }
    if (offset == 1) {  // one byte repeated
        memset(to, from[0], length);
        return;
    }
    if (offset < 8) {
        if (length < 16) {
            for (i = 0; i < length; i++) to[i] = from[i];
            return;
        }
        // Eight bytes one at a time; after them the output from `from` on
        // repeats with a whole number of periods of 8 to 14 bytes, which the
        // chunk moves below can copy.
        for (i = 0; i < 8; i++) to[i] = from[i];
        to += 8;
        length -= 8;
        offset = WidePeriod[offset];
        from = to - offset;
    }
    if (offset >= 16) {
        while (length > 16) {
            Move16(to, from);
            to += 16;
            from += 16;
            length -= 16;
        }
    } else {
        while (length > 8) {
            Move8(to, from);
            to += 8;
            from += 8;
            length -= 8;
        }
    }
    // The last 1 to 16 bytes (1 to 8 when offset < 16): two moves that meet
    // or overlap in the middle, the second one reading only bytes that are
    // already final.
    if (length >= 8) {
        Move8(to, from);
        Move8(to + length - 8, from + length - 8);
    } else if (length >= 4) {
        Move4(to, from);
        Move4(to + length - 4, from + length - 4);
    } else {
        for (i = 0; i < length; i++) to[i] = from[i];
    }
}

int32_t DecodePayloadReport(uint8_t* output, int32_t outputCapacity,
                            const uint8_t* input, int32_t inputLength,
                            struct DecodeReport* report)
{
    int32_t status = DECODE_SOUND;
    int32_t produced = 0;
    int32_t position = 0;
    // The flag byte sits in bits 0-7 with marker bits above it; when the
    // markers have shifted out, bit 8 is 0 and the next flag byte is due.
    uint32_t flags = 0;

    if (outputCapacity < 0) outputCapacity = 0;

    // Whole groups while the largest group still fits in the input: only the
    // offset and the output's capacity need checking. Each group ends at a
    // group border, where the flag word is due a new flag byte.
    while (inputLength - position >= LARGEST_GROUP) {
        uint32_t groupFlags = input[position++];
        int32_t item;

        if (groupFlags == 0xFF && outputCapacity - produced >= 8) {  // eight literals
            memcpy(output + produced, input + position, 8);
            produced += 8;
            position += 8;
            continue;
        }
        for (item = 0; item < 8; item++, groupFlags >>= 1) {
            if (groupFlags & 1) {
                if (produced >= outputCapacity) {
                    status = DECODE_OUTPUT_FULL;
                    goto done;
                }
                output[produced++] = input[position++];
                continue;
            }
            const CopyForm* form = &CopyForms.of[input[position]];
            uint32_t w = Load32(input + position + 1);
            uint32_t length = TokenLength(form, w);
            uint32_t offset = TokenOffset(form, w);
            if (offset - 1 >= (uint32_t)produced) {  // offset 0 wraps round
                status = DECODE_BAD_OFFSET;
                goto done;
            }
            if (length > (uint32_t)(outputCapacity - produced)) {
                status = DECODE_OUTPUT_FULL;
                goto done;
            }
            position += form->size;
            CopyWithinOutput(output + produced, offset, length);
            produced += (int32_t)length;
        }
    }

    // The last groups, item by item, with every read checked against the
    // input's end.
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
        int32_t tokenSize = CopyForms.of[input[position]].size;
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
        CopyWithinOutput(output + produced, offset, length);
        produced += (int32_t)length;
    }
done:
    if (report) {
        report->produced = produced;
        report->consumed = inputLength > 0 ? position : 0;
        report->status = status;
    }
    return produced;
}

int32_t DecodePayload(uint8_t* output, const uint8_t* input, int32_t inputLength)
{
    return DecodePayloadReport(output, PAYLOAD_UNPACKED_LIMIT, input, inputLength, 0);
}
