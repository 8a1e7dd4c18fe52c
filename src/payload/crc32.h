// CRC-32 of the common reflected form (polynomial 0xEDB88320, initial and
// final value all ones): what the build records for every payload record and
// the program recomputes before it writes anything. It detects with
// certainty any change confined to 32 consecutive bits (4 bytes); a change
// of length the record's recorded size catches.
#ifndef QUARENDALE_PAYLOAD_CRC32_H
#define QUARENDALE_PAYLOAD_CRC32_H

#include <stdint.h>

// The CRC-32 of length bytes at data; 0 for none.
uint32_t Crc32(const uint8_t* data, uint32_t length);

// Nonzero when Crc32 folds 16-byte blocks with carry-less multiplication on
// this processor, zero when it takes every byte a bit at a time. For tests.
int32_t Crc32Folds(void);

#endif
