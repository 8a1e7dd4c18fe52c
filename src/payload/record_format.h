// The payload record, as the program reads it and the release tools write
// it: an 8-byte header, PackedSize (unsigned 32-bit) then StampTime (signed
// 32-bit, seconds since 1970-01-01 00:00:00 UTC), both little-endian, and
// after it exactly PackedSize bytes of packed token stream
// (payload_decoder.h), which unpacks to at most PAYLOAD_UNPACKED_LIMIT bytes.
#ifndef QUARENDALE_PAYLOAD_RECORD_FORMAT_H
#define QUARENDALE_PAYLOAD_RECORD_FORMAT_H

#include <stdint.h>

enum {
    PAYLOAD_RECORD_HEADER_SIZE = 8,
    // Capacity of the program's unpack buffer (a decimal four million):
    // every payload decodes into a buffer of this size.
    PAYLOAD_UNPACKED_LIMIT = 4000000,
};

// What the build recorded of one record: its size in bytes and the CRC-32
// of all of them, header and packed stream.
struct RecordCheck {
    uint32_t size;
    uint32_t crc;
};

// The four bytes at p as a little-endian word: the header's fields, and the
// bytes after a copy token's first one. Always inline: the decoder reads a
// word for every copy.
static inline __attribute__((always_inline)) uint32_t ReadLittleEndian32(const uint8_t* p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#endif
