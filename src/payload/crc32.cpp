#include "payload/crc32.h"

static const uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;
enum { CRC32_STEP = 16 };

// Sixteen bytes a step, so that the step's table reads do not wait on one
// another: table k holds the CRC of a byte followed by k zero bytes. Filled
// on the first call rather than carried as 16 KB of constants.
static uint32_t CrcTables[CRC32_STEP][256];

static void FillCrcTables(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        for (int32_t bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (CRC32_POLYNOMIAL & (0u - (crc & 1)));
        CrcTables[0][i] = crc;
    }
    for (int32_t k = 1; k < CRC32_STEP; k++)
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t previous = CrcTables[k - 1][i];
            CrcTables[k][i] = (previous >> 8) ^ CrcTables[0][previous & 0xFF];
        }
}

static uint32_t ReadLittleEndian32(const uint8_t* p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t Crc32(const uint8_t* data, uint32_t length)
{
    if (CrcTables[0][1] == 0) FillCrcTables();  // entry 1 is never 0 once filled
    uint32_t crc = 0xFFFFFFFFu;
    for (; length >= CRC32_STEP; length -= CRC32_STEP, data += CRC32_STEP) {
        uint32_t next = 0;
        for (int32_t word = 0; word < 4; word++) {
            uint32_t w = ReadLittleEndian32(data + 4 * word);
            if (word == 0) w ^= crc;
            const uint32_t(*tables)[256] = CrcTables + (CRC32_STEP - 4 - 4 * word);
            next ^= tables[3][w & 0xFF] ^ tables[2][(w >> 8) & 0xFF] ^ tables[1][(w >> 16) & 0xFF] ^
                    tables[0][w >> 24];
        }
        crc = next;
    }
    for (; length > 0; length--, data++) crc = (crc >> 8) ^ CrcTables[0][(crc ^ *data) & 0xFF];
    return ~crc;
}
