// A plain reading of the token stream, written from the format's description
// (payload_decoder.h) alone and apart from the decoder, so that a misreading
// of the format in the decoder shows against it: one input byte taken at a
// time off a remaining count, each copy appended one byte at a time. At a
// damaged item (a token cut short by the end of the input, an offset of 0 or
// beyond the bytes produced, an item that would pass the capacity) it takes
// nothing of that item and ends, as DecodePayloadReport does. The decoder's
// tests, the fuzz targets and the benchmarks hold the decoder to it.
#ifndef QUARENDALE_TESTS_SUPPORT_REFERENCE_DECODER_H
#define QUARENDALE_TESTS_SUPPORT_REFERENCE_DECODER_H

#include <cstdint>

#include "payload/payload_decoder.h"

namespace reference {

inline int32_t ReferenceDecodePayloadReport(uint8_t* output, int32_t capacity, const uint8_t* input,
                                            int32_t inputLength, DecodeReport* result)
{
    DecodeReport report{0, 0, DECODE_SOUND};
    if (capacity < 0) capacity = 0;
    if (inputLength <= 0) {
        if (result) *result = report;
        return 0;
    }

    int32_t position = 0;
    int32_t remaining = inputLength;
    uint32_t flags = 0;
    auto take = [&](uint32_t* byte) {
        if (remaining == 0) return false;
        *byte = input[position++];
        remaining--;
        return true;
    };

    while (remaining > 0) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            uint32_t f = 0;
            take(&f);
            flags = f | 0xFF00;
            if (remaining == 0) break;
        }
        const int32_t itemStart = position;
        uint32_t b = 0;
        take(&b);
        if (flags & 1) {
            if (report.produced == capacity) {
                report.status = DECODE_OUTPUT_FULL;
                position = itemStart;
                break;
            }
            output[report.produced++] = static_cast<uint8_t>(b);
            continue;
        }

        uint32_t length = 0, offset = 0, x = 0, y = 0;
        bool whole = true;
        if (b < 0x7F) {  // far copy
            whole = take(&x) && take(&y);
            length = b + 4;
            offset = x | y << 8;
        } else if (b == 0x7F) {  // long copy: length field, then offset
            uint32_t z = 0, w = 0;
            whole = take(&x) && take(&y) && take(&z) && take(&w);
            length = (x | y << 8) + 2;
            offset = z | w << 8;
        } else if (b < 0xC0) {  // short copy, or extended when its offset bits are 0
            length = (b & 0x20) ? 3 : 2;
            offset = b & 0x1F;
            if (offset == 0) {
                whole = take(&x);
                offset = x;
            }
        } else {  // near copy
            whole = take(&x);
            length = ((b >> 2) & 0x0F) + 4;
            offset = (b & 0x03) << 8 | x;
        }

        if (!whole) {
            report.status = DECODE_CUT_SHORT;
        } else if (offset == 0 || offset > static_cast<uint32_t>(report.produced)) {
            report.status = DECODE_BAD_OFFSET;
        } else if (length > static_cast<uint32_t>(capacity - report.produced)) {
            report.status = DECODE_OUTPUT_FULL;
        }
        if (report.status != DECODE_SOUND) {
            position = itemStart;
            break;
        }
        for (uint32_t i = 0; i < length; i++) {
            output[report.produced] = output[report.produced - offset];
            report.produced++;
        }
    }
    report.consumed = position;
    if (result) *result = report;
    return report.produced;
}

}  // namespace reference

#endif
