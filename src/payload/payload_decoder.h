// Decoder of the packed token stream that every payload record carries.
//
// A stream is a run of groups: one flag byte, then up to eight items, one per
// flag bit, least significant bit first. Flag 1 is a literal byte; flag 0 is a
// copy token (token_forms.h) that repeats bytes already produced. The
// stream has no header, end marker or checksum: it ends where its byte count
// ends, and a flag byte as its very last byte yields nothing.
#ifndef QUARENDALE_PAYLOAD_DECODER_H
#define QUARENDALE_PAYLOAD_DECODER_H

#include <stdint.h>

#include "payload/record_format.h"

// Why a decode ended.
enum DecodeStatus {
    DECODE_SOUND = 0,        // the input ended right after an item or a flag byte
    DECODE_CUT_SHORT = 1,    // a copy token's further bytes lie beyond the input
    DECODE_BAD_OFFSET = 2,   // a copy's offset is 0 or beyond the bytes produced so far
    DECODE_OUTPUT_FULL = 3,  // an item's bytes would pass the output's capacity
};

struct DecodeReport {
    int32_t produced;  // bytes written from the start of the output
    int32_t consumed;  // input bytes taken; a damaged item is not taken
    int32_t status;    // a DecodeStatus
};

// Decodes inputLength bytes of input into output, which must hold at least
// outputCapacity bytes. Never reads outside the input and never writes
// outside the output's first outputCapacity bytes. The bytes from the
// produced count up to the capacity are undefined afterwards: whole-chunk
// moves may pass the end of the last item. Callers use only the produced
// bytes (the program writes exactly that many; so do the tools). At a
// damaged item it stops before that item. Returns the produced count and,
// when report is not null, fills it.
int32_t DecodePayloadReport(uint8_t* output, int32_t outputCapacity, const uint8_t* input,
                            int32_t inputLength, struct DecodeReport* report);

// The fixed-capacity form: output is a buffer of PAYLOAD_UNPACKED_LIMIT bytes.
// Returns the number of bytes produced; 0 when inputLength is 0 or less.
int32_t DecodePayload(uint8_t* output, const uint8_t* input, int32_t inputLength);

#endif
