// The records' CRC-32: the catalogue's values, agreement with a bit-at-a-time
// reading of the same polynomial at every length and alignment the 16-byte
// steps meet, and the changes it must always see in a record of FOG02.PCK's
// size; and that the folding path runs exactly where the processor has
// carry-less multiplication (run here, and under qemu as processors with and
// without it: tests/payload/CMakeLists.txt).
#include "payload/crc32.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t Of(const std::string& text)
{
    return Crc32(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

uint32_t Of(const std::vector<uint8_t>& bytes)
{
    return Crc32(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint32_t BitwiseCrc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, GivesTheKnownValues)
{
    struct Case {
        std::string input;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(Of(c.input), c.crc);
    }
}

TEST(Crc32, AgreesWithABitwiseCrcAtEveryLengthAndAlignment)
{
    std::mt19937 random(17);
    std::vector<uint8_t> bytes(4096 + 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    for (size_t start = 0; start < 16; start++)
        for (size_t length = 0; length <= 80; length++) {
            SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(length));
            ASSERT_EQ(Crc32(bytes.data() + start, static_cast<uint32_t>(length)),
                      BitwiseCrc32(bytes.data() + start, length));
        }
    EXPECT_EQ(Crc32(bytes.data() + 3, 4096), BitwiseCrc32(bytes.data() + 3, 4096));
}

// What the processor says of itself, read here on its own: leaf 1 of CPUID,
// SSE2 in bit 26 of EDX and PCLMULQDQ in bit 1 of ECX.
bool ProcessorCanFold()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (d >> 26 & 1) && (c >> 1 & 1);
#else
    return false;
#endif
}

// A processor without the instruction must never reach it; one with it must
// fold, or the check runs some hundred times slower than it should.
TEST(Crc32, FoldsExactlyWhereTheProcessorCanMultiplyWithoutCarries)
{
    std::vector<uint8_t> bytes(4096, 0x5A);
    EXPECT_EQ(Of(bytes), BitwiseCrc32(bytes.data(), bytes.size()));
    const bool can = ProcessorCanFold();
    std::cout << "this processor " << (can ? "has" : "lacks") << " PCLMULQDQ; the CRC-32 "
              << (Crc32Folds() ? "folds" : "takes a bit at a time") << "\n";
    EXPECT_EQ(Crc32Folds() != 0, can);
}

// A record of 70 bytes, FOG02.PCK's size: its header and a stream.
std::vector<uint8_t> SmallRecord()
{
    std::vector<uint8_t> record = {62, 0, 0, 0, 0x5D, 0x2C, 0xA2, 0x4C};
    for (int i = 0; i < 62; i++) record.push_back(static_cast<uint8_t>(i * 37 + 11));
    return record;
}

TEST(Crc32, SeesEveryChangeOfOneByte)
{
    const std::vector<uint8_t> record = SmallRecord();
    const uint32_t built = Of(record);
    for (size_t at = 0; at < record.size(); at++)
        for (int flip = 1; flip < 256; flip++) {
            std::vector<uint8_t> changed = record;
            changed[at] ^= static_cast<uint8_t>(flip);
            ASSERT_NE(Of(changed), built) << "byte " << at << " xor " << flip;
        }
}

// A burst within 4 consecutive bytes: every pattern of the first two bytes
// of the burst, sampled ones for all four, at every place in the record.
TEST(Crc32, SeesEveryChangeWithinFourConsecutiveBytes)
{
    const std::vector<uint8_t> record = SmallRecord();
    const uint32_t built = Of(record);
    std::mt19937 random(4);
    for (size_t at = 0; at + 4 <= record.size(); at++) {
        for (uint32_t pattern = 1; pattern < 0x10000; pattern += (at % 8 == 0 ? 1 : 251)) {
            std::vector<uint8_t> changed = record;
            changed[at] ^= static_cast<uint8_t>(pattern);
            changed[at + 1] ^= static_cast<uint8_t>(pattern >> 8);
            ASSERT_NE(Of(changed), built) << "at " << at << " pattern " << pattern;
        }
        for (int i = 0; i < 2000; i++) {
            uint32_t pattern = static_cast<uint32_t>(random()) | 1u;  // the burst's first bit changes
            std::vector<uint8_t> changed = record;
            for (int k = 0; k < 4; k++) changed[at + k] ^= static_cast<uint8_t>(pattern >> (8 * k));
            ASSERT_NE(Of(changed), built) << "at " << at << " pattern " << pattern;
        }
    }
}

// The program holds each record to its size as well; the CRC also changes
// with the length of this record, cut or extended by zero bytes.
TEST(Crc32, ChangesWithTheLength)
{
    const std::vector<uint8_t> record = SmallRecord();
    const uint32_t built = Of(record);
    for (size_t length = 0; length < record.size(); length++)
        EXPECT_NE(Crc32(record.data(), static_cast<uint32_t>(length)), built) << length;
    std::vector<uint8_t> longer = record;
    for (int extra = 1; extra <= 16; extra++) {
        longer.push_back(0);
        EXPECT_NE(Of(longer), built) << extra;
    }
}

}  // namespace
