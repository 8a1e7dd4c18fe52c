#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

// Appends items to a stream, keeping its flag bytes in step.
struct Items {
    Bytes bytes;
    size_t flagAt = 0;
    int count = 0;

    Items& Item(bool literal, std::initializer_list<uint8_t> b)
    {
        if (count % 8 == 0) {
            flagAt = bytes.size();
            bytes.push_back(0);
        }
        if (literal) bytes[flagAt] |= static_cast<uint8_t>(1u << count % 8);
        count++;
        bytes.insert(bytes.end(), b);
        return *this;
    }
    Items& Literal(uint8_t b) { return Item(true, {b}); }
    Items& Literals(const std::string& s)
    {
        for (char c : s) Literal(static_cast<uint8_t>(c));
        return *this;
    }
    Items& Copy(std::initializer_list<uint8_t> token) { return Item(false, token); }
    Items& LongCopy(uint32_t length, uint32_t offset)
    {
        uint32_t field = length - 2;
        return Copy({0x7F, static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8),
                     static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
    }
};

// 64 distinct bytes: eight whole groups of literals.
std::string Head()
{
    std::string s;
    for (int i = 0; i < 64; i++) s += static_cast<char>('0' + i);
    return s;
}

// The head, then the items of `group` as the ninth group, then six groups
// of literals: the ninth group starts with more input left than the largest
// group and its reads need, so a fault in it meets the decoder's group loop.
Bytes InTheGroupLoop(const std::function<void(Items&)>& group)
{
    Items items;
    items.Literals(Head());
    group(items);
    while (items.count % 8 != 0) items.Literal('.');
    items.Literals(std::string(48, '-'));
    return items.bytes;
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
        StreamCase{
            "LongCopyOfFullWidth", {0x01, 0x41, 0x7F, 0xFF, 0xFF, 0x01, 0x00}, std::string(65538, 'A')},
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
        DamagedCase{
            "LongCopyCutAfterItsLength", {0x01, 0x41, 0x7F, 0x03, 0x00, 0x01}, 100, DECODE_CUT_SHORT, "A", 2},
        DamagedCase{"NearCopyWithoutItsLowByte", {0x01, 0x41, 0xC4}, 100, DECODE_CUT_SHORT, "A", 2},
        DamagedCase{"ExtendedShortWithoutItsOffset", {0x01, 0x41, 0x80}, 100, DECODE_CUT_SHORT, "A", 2},
        DamagedCase{"OffsetZero", {0x01, 0x41, 0xC4, 0x00}, 100, DECODE_BAD_OFFSET, "A", 2},
        DamagedCase{"OffsetBeyondTheOutput", {0x03, 0x41, 0x42, 0x83}, 100, DECODE_BAD_OFFSET, "AB", 3},
        DamagedCase{"CopyAsTheFirstItem", {0x00, 0x81}, 100, DECODE_BAD_OFFSET, "", 1},
        DamagedCase{
            "FarOffsetBeyondTheOutput", {0x01, 0x41, 0x00, 0xFF, 0xFF}, 100, DECODE_BAD_OFFSET, "A", 2},
        DamagedCase{"CopyPastTheCapacity", {0x01, 0x41, 0xC4, 0x01}, 5, DECODE_OUTPUT_FULL, "A", 2},
        DamagedCase{"LiteralPastTheCapacity", {0x03, 0x41, 0x42}, 1, DECODE_OUTPUT_FULL, "A", 2},
        DamagedCase{"CopyThatFillsTheCapacityExactly",
                    {0x01, 0x41, 0xC4, 0x01},
                    6,
                    DECODE_SOUND,
                    std::string(6, 'A'),
                    4},
        DamagedCase{"NoCapacity", {0x01, 0x41}, 0, DECODE_OUTPUT_FULL, "", 1},
        // The same faults where the group loop meets them: 64 bytes out and
        // 72 taken when the ninth group begins. (A literal cannot pass the
        // capacity there: the loop keeps more room than a group needs.)
        DamagedCase{"OffsetZeroInTheGroupLoop", InTheGroupLoop([](Items& i) {
                        i.Literal('x').Copy({0xC4, 0x00});
                    }),
                    1000, DECODE_BAD_OFFSET, Head() + "x", 74},
        DamagedCase{"OffsetPastTheOutputInTheGroupLoop", InTheGroupLoop([](Items& i) {
                        i.Literal('x').Copy({0x00, 66, 0x00});
                    }),
                    1000, DECODE_BAD_OFFSET, Head() + "x", 74},
        DamagedCase{"OffsetOfAllTheOutputInTheGroupLoop", InTheGroupLoop([](Items& i) {
                        i.Literal('x').Copy({0x00, 65, 0x00});
                    }),
                    1000, DECODE_SOUND,
                    Head() + "x" + Head().substr(0, 4) + std::string(6, '.') + std::string(48, '-'),
                    72 + 11 + 54},
        DamagedCase{"LongOffsetPastTheOutputInTheGroupLoop",
                    InTheGroupLoop([](Items& i) { i.Literals("xyz").LongCopy(40, 68); }), 1000,
                    DECODE_BAD_OFFSET, Head() + "xyz", 76},
        DamagedCase{"CopyPastTheCapacityInTheGroupLoop", InTheGroupLoop([](Items& i) {
                        i.Literal('x').Copy({0xFC, 0x01});
                    }),
                    64 + 1 + 18, DECODE_OUTPUT_FULL, Head() + "x", 74},
        DamagedCase{"CopyThatFillsTheCapacityInTheGroupLoop", InTheGroupLoop([](Items& i) {
                        i.Literal('x').Copy({0xFC, 0x01}).Literal('y');
                    }),
                    64 + 1 + 19, DECODE_OUTPUT_FULL, Head() + "x" + std::string(19, 'x'), 76}),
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

// The program's form fills its buffer to the last byte and no further: a
// stream that lands on exactly 4,000,000 bytes is whole, and one more literal
// does not fit.
TEST(DecodePayload, FillsTheUnpackLimitExactly)
{
    Items items;
    items.Literal('A');
    for (int i = 0; i < 61; i++) items.LongCopy(65537, 1);  // 3,997,758 bytes
    items.LongCopy(PAYLOAD_UNPACKED_LIMIT - 3997758 - 1, 1).Literal('B');
    const Bytes whole = items.bytes;
    items.Literal('C');
    const Bytes over = items.bytes;

    const size_t kGuard = 64;
    std::vector<uint8_t> output(PAYLOAD_UNPACKED_LIMIT + kGuard, 0xEE);
    ASSERT_EQ(DecodePayload(output.data(), whole.data(), static_cast<int32_t>(whole.size())),
              PAYLOAD_UNPACKED_LIMIT);
    EXPECT_EQ(output[PAYLOAD_UNPACKED_LIMIT - 2], 'A');
    EXPECT_EQ(output[PAYLOAD_UNPACKED_LIMIT - 1], 'B');

    std::fill(output.begin(), output.end(), 0xEE);
    ASSERT_EQ(DecodePayload(output.data(), over.data(), static_cast<int32_t>(over.size())),
              PAYLOAD_UNPACKED_LIMIT);
    EXPECT_EQ(output[PAYLOAD_UNPACKED_LIMIT - 1], 'B');
    EXPECT_TRUE(std::all_of(output.end() - kGuard, output.end(), [](uint8_t b) { return b == 0xEE; }))
        << "written past the unpack limit";

    DecodeReport report{};
    DecodePayloadReport(output.data(), PAYLOAD_UNPACKED_LIMIT, over.data(), static_cast<int32_t>(over.size()),
                        &report);
    EXPECT_EQ(report.status, DECODE_OUTPUT_FULL);
    EXPECT_EQ(report.produced, PAYLOAD_UNPACKED_LIMIT);
    EXPECT_EQ(report.consumed, static_cast<int32_t>(over.size()) - 1);
}

}  // namespace
