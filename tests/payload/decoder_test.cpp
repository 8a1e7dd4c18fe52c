#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "payload/payload_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Repeat(const std::string& s, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++) out += s;
    return out;
}

// Decodes into an output of exactly capacity bytes on the heap, so that the
// sanitizers see any write or read past it.
DecodeReport Decode(const Bytes& stream, int32_t capacity, std::string* out)
{
    Bytes input(stream);  // exact size: a read past the end is caught
    std::vector<uint8_t> output(static_cast<size_t>(capacity));
    DecodeReport report{};
    int32_t n = DecodePayloadReport(output.data(), capacity, input.empty() ? nullptr : input.data(),
                                    static_cast<int32_t>(input.size()), &report);
    EXPECT_EQ(n, report.produced);
    out->assign(output.begin(), output.begin() + n);
    return report;
}

struct StreamCase {
    const char* name;
    Bytes stream;
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class SoundStream : public testing::TestWithParam<StreamCase> {};

TEST_P(SoundStream, DecodesToTheExpectedBytes)
{
    const StreamCase& c = GetParam();
    std::string out;
    DecodeReport r = Decode(c.stream, PAYLOAD_UNPACKED_LIMIT, &out);
    EXPECT_EQ(r.status, DECODE_SOUND);
    EXPECT_EQ(r.consumed, static_cast<int32_t>(c.stream.size()));
    EXPECT_EQ(out, c.expected);

    // The program's form gives the same count and bytes.
    std::vector<uint8_t> buffer(PAYLOAD_UNPACKED_LIMIT);
    int32_t n = DecodePayload(buffer.data(), c.stream.data(), static_cast<int32_t>(c.stream.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), c.expected);
}

std::string EightLiterals() { return "ABCDEFGH"; }

Bytes WithEightLiterals(uint8_t last)
{
    Bytes b{0xFF};
    for (char c : EightLiterals()) b.push_back(static_cast<uint8_t>(c));
    b.push_back(last);
    return b;
}

// 31 distinct bytes then a short copy BF: 3 bytes from offset 31.
Bytes ShortCopyAtOffset31()
{
    Bytes b;
    for (int i = 0; i < 32; i++) {
        if (i % 8 == 0) b.push_back(i < 24 ? 0xFF : 0x7F);  // the last group's 8th item is the copy
        if (i < 31) b.push_back(static_cast<uint8_t>('a' + i % 26 + (i >= 26 ? 6 : 0)));
    }
    b.push_back(0xBF);
    return b;
}

std::string ShortCopyAtOffset31Expected()
{
    std::string s;
    for (int i = 0; i < 31; i++) s += static_cast<char>('a' + i % 26 + (i >= 26 ? 6 : 0));
    return s + s.substr(0, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SoundStream,
    testing::Values(
        StreamCase{"WorkedExample",
                   {0x37, 0x61, 0x62, 0x63, 0xC8, 0x03, 0x58, 0x59, 0xA2, 0x7F,
                    0x12, 0x00, 0x05, 0x00, 0x00, 0xA0, 0x21, 0x01, 0x0E, 0x00},
                   "abcabcabc" + Repeat("XYXYX", 5) + "bca" + "XXYXY"},
        StreamCase{"OneLiteral", {0x01, 0x41}, "A"},
        StreamCase{"LastFlagByteYieldsNothing", WithEightLiterals(0x00), EightLiterals()},
        StreamCase{"LastFlagByteCallingForALiteral", WithEightLiterals(0x01), EightLiterals()},
        StreamCase{"NearCopyOverlapping", {0x01, 0x41, 0xC4, 0x01}, std::string(6, 'A')},
        StreamCase{"FarCopyOverlapping", {0x01, 0x41, 0x01, 0x01, 0x00}, std::string(6, 'A')},
        StreamCase{"LongCopyOverlapping", {0x01, 0x41, 0x7F, 0x03, 0x00, 0x01, 0x00}, std::string(6, 'A')},
        StreamCase{"LongCopyOfFullWidth", {0x01, 0x41, 0x7F, 0xFF, 0xFF, 0x01, 0x00}, std::string(65538, 'A')},
        StreamCase{"ShortCopy", {0x03, 0x41, 0x42, 0x81}, "ABBB"},
        StreamCase{"ExtendedShortCopyOfTwo", {0x03, 0x41, 0x42, 0x80, 0x02}, "ABAB"},
        StreamCase{"ExtendedShortCopyOfThree", {0x03, 0x41, 0x42, 0xA0, 0x02}, "ABABA"},
        StreamCase{"ShortCopyAtOffset31", ShortCopyAtOffset31(), ShortCopyAtOffset31Expected()},
        StreamCase{"NearCopyOfNineteenAtOffset768",
                   [] {
                       Bytes b;
                       for (int i = 0; i < 768; i++) {
                           if (i % 8 == 0) b.push_back(0xFF);
                           b.push_back(static_cast<uint8_t>(i * 7));
                       }
                       b.push_back(0xFE);  // one copy, then literals
                       b.push_back(0xFF);
                       b.push_back(0x00);
                       return b;
                   }(),
                   [] {
                       std::string s;
                       for (int i = 0; i < 768; i++) s += static_cast<char>(i * 7);
                       return s + s.substr(0, 19);
                   }()},
        StreamCase{"FarCopyOf130", {0x01, 0x41, 0x7E, 0x01, 0x00}, std::string(131, 'A')}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(DecodePayload, NothingForALengthOfZeroOrLess)
{
    const uint8_t input[] = {0x01, 0x41};
    for (int32_t length : {0, -1, INT32_MIN}) {
        uint8_t output[4] = {9, 9, 9, 9};
        EXPECT_EQ(DecodePayload(output, input, length), 0);
        EXPECT_EQ(std::memcmp(output, "\x09\x09\x09\x09", 4), 0);
    }
}

TEST(DecodePayload, LeavesBytesAfterTheOutputAlone)
{
    const uint8_t input[] = {0x01, 0x41, 0xC4, 0x01};
    std::vector<uint8_t> output(PAYLOAD_UNPACKED_LIMIT, 0xEE);
    ASSERT_EQ(DecodePayload(output.data(), input, sizeof input), 6);
    EXPECT_EQ(output[6], 0xEE);
}

struct DamagedCase {
    const char* name;
    Bytes stream;
    int32_t capacity;
    int32_t status;
    std::string produced;  // what comes out before the damaged item
    int32_t consumed;      // the damaged item is not taken
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedStream : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedStream, StopsBeforeTheDamagedItem)
{
    const DamagedCase& c = GetParam();
    std::string out;
    DecodeReport r = Decode(c.stream, c.capacity, &out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(out, c.produced);
    EXPECT_EQ(r.consumed, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedStream,
    testing::Values(
        DamagedCase{"FarCopyWithoutItsOffset", {0x01, 0x41, 0x00, 0x01}, 100, DECODE_CUT_SHORT, "A", 2},
        DamagedCase{"LongCopyCutAfterItsLength", {0x01, 0x41, 0x7F, 0x03, 0x00, 0x01}, 100, DECODE_CUT_SHORT, "A", 2},
        DamagedCase{"NearCopyWithoutItsLowByte", {0x01, 0x41, 0xC4}, 100, DECODE_CUT_SHORT, "A", 2},
        DamagedCase{"ExtendedShortWithoutItsOffset", {0x01, 0x41, 0x80}, 100, DECODE_CUT_SHORT, "A", 2},
        DamagedCase{"OffsetZero", {0x01, 0x41, 0xC4, 0x00}, 100, DECODE_BAD_OFFSET, "A", 2},
        DamagedCase{"OffsetBeyondTheOutput", {0x03, 0x41, 0x42, 0x83}, 100, DECODE_BAD_OFFSET, "AB", 3},
        DamagedCase{"CopyAsTheFirstItem", {0x00, 0x81}, 100, DECODE_BAD_OFFSET, "", 1},
        DamagedCase{"FarOffsetBeyondTheOutput", {0x01, 0x41, 0x00, 0xFF, 0xFF}, 100, DECODE_BAD_OFFSET, "A", 2},
        DamagedCase{"CopyPastTheCapacity", {0x01, 0x41, 0xC4, 0x01}, 5, DECODE_OUTPUT_FULL, "A", 2},
        DamagedCase{"LiteralPastTheCapacity", {0x03, 0x41, 0x42}, 1, DECODE_OUTPUT_FULL, "A", 2},
        DamagedCase{"CopyThatFillsTheCapacityExactly", {0x01, 0x41, 0xC4, 0x01}, 6, DECODE_SOUND,
                    std::string(6, 'A'), 4},
        DamagedCase{"NoCapacity", {0x01, 0x41}, 0, DECODE_OUTPUT_FULL, "", 1}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// The program's form stops at its buffer's capacity.
TEST(DecodePayload, StopsAtTheUnpackLimit)
{
    // Two long copies of 65,537 after a literal, repeated past four million.
    Bytes stream{0x00};
    stream[0] = 0x01;
    stream.push_back(0x41);
    for (int i = 0; i < 70; i++) {
        if (i % 8 == 7) stream.push_back(0x00);
        for (uint8_t b : {0x7F, 0xFF, 0xFF, 0x01, 0x00}) stream.push_back(b);
    }
    std::vector<uint8_t> output(PAYLOAD_UNPACKED_LIMIT);
    int32_t n = DecodePayload(output.data(), stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_EQ(n, 1 + 61 * 65537);  // the 62nd copy would pass four million
}

}  // namespace
