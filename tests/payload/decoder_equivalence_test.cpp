// The decoder holds to the plain reading of the format in support/, written
// apart from it: the same produced bytes, status, produced and consumed
// counts for every stream, sound or damaged, at every capacity near its
// ends, and no byte written before the output or past its capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "packer/payload_packer.h"
#include "payload/payload_decoder.h"
#include "sample_release/sample_release.h"
#include "support/reference_decoder.h"
#include "support/stream_writer.h"

using namespace quarendale;

namespace {

using Bytes = std::vector<uint8_t>;

// A small fixed generator: the same streams on every platform.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) { Next(); }
    uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint32_t state_;
};

using testsupport::StreamWriter;

// Offsets at the borders of the chunk moves and of the form tiers.
const uint32_t kBorderOffsets[] = {1,  2,  3,  4,  5,  6,  7,  8,   9,   12,   14,   15,   16,
                                   17, 24, 31, 32, 33, 63, 64, 255, 256, 1023, 1024, 4096, 65535};

uint32_t PickOffset(Random& rng, uint32_t produced, uint32_t limit)
{
    uint32_t reach = std::min(produced, limit);
    uint32_t offset;
    switch (rng.Below(4)) {
        case 0:
            offset = kBorderOffsets[rng.Below(sizeof kBorderOffsets / sizeof kBorderOffsets[0])];
            break;
        case 1:
            offset = rng.Between(1, 20);
            break;
        default:
            offset = rng.Between(1, std::max<uint32_t>(reach, 1));
            break;
    }
    return std::max<uint32_t>(1, std::min(offset, reach));
}

// One copy in a random form. A sound copy takes an offset from 1 to the
// bytes produced (the caller has produced at least one); a bad one takes 0 or
// one past the bytes produced, in a form that can hold it.
void RandomCopy(Random& rng, StreamWriter& w, bool bad)
{
    enum { SHORT, EXTENDED_SHORT, NEAR, FAR, LONG, NEAR_CLOSE, FORMS };
    static const uint32_t kReach[FORMS] = {31, 255, 1023, 65535, 65535, 8};
    uint32_t form = rng.Below(FORMS);
    uint32_t offset = PickOffset(rng, w.produced(), kReach[form]);
    if (bad) {
        offset = rng.OneIn(3) || w.produced() >= 65535 ? 0 : w.produced() + 1;
        while (offset > kReach[form] || (offset == 0 && form == SHORT)) form = rng.Below(FORMS);
    }
    switch (form) {
        case SHORT:
            w.ShortCopy(rng.Between(2, 3), offset);
            break;
        case EXTENDED_SHORT:
            w.ExtendedShortCopy(rng.Between(2, 3), offset);
            break;
        case FAR:
            w.FarCopy(rng.Between(4, 130), offset);
            break;
        case LONG:
            w.LongCopy(rng.OneIn(8) ? rng.Between(2, 65537) : rng.Between(2, 300), offset);
            break;
        default:
            w.NearCopy(rng.Between(4, 19), offset);
            break;
    }
}

// A stream of `items` items after a first literal, about literalTenths
// tenths of them literals (whole 0xFF groups among them), the rest copies of
// every form; the item numbered badItem, if any, is a copy with a bad offset.
Bytes RandomStream(Random& rng, int items, uint32_t literalTenths, int badItem = -1)
{
    StreamWriter w;
    w.Literal(static_cast<uint8_t>(rng.Next()));
    for (int i = 0; i < items; i++) {
        if (i == badItem) {
            RandomCopy(rng, w, true);
        } else if (rng.Below(10) < literalTenths) {
            w.Literal(static_cast<uint8_t>(rng.Next()));
        } else {
            RandomCopy(rng, w, false);
        }
    }
    return w.bytes();
}

// Spoils a sound stream: cuts it, changes bytes, or appends a bad item.
Bytes Damage(Random& rng, Bytes stream)
{
    switch (rng.Below(4)) {
        case 0:
            stream.resize(rng.Below(static_cast<uint32_t>(stream.size()) + 1));
            break;
        case 1:
            for (uint32_t n = rng.Between(1, 4); n > 0 && !stream.empty(); n--) {
                stream[rng.Below(static_cast<uint32_t>(stream.size()))] = static_cast<uint8_t>(rng.Next());
            }
            break;
        case 2: {
            // Bytes that often end the stream in a bad item: a copy before any
            // output, offset 0, an offset past the output, a token cut short.
            static const Bytes kBadTails[] = {
                {0x00, 0x81}, {0x00, 0xC4, 0x00}, {0x00, 0x00, 0xFF, 0xFF}, {0x00, 0x7F, 0xFF, 0xFF, 0x01}};
            const Bytes& tail = kBadTails[rng.Below(4)];
            stream.insert(stream.end(), tail.begin(), tail.end());
            break;
        }
        default:
            std::reverse(stream.begin() + static_cast<long>(stream.size() / 2), stream.end());
            break;
    }
    return stream;
}

// Bytes before the output and after its capacity that a decoder must leave
// as they were; the buffer ends with them, so AddressSanitizer sees a write
// past them too.
const size_t kGuard = 64;
const uint8_t kGuardByte = 0x5A;

// Decodes with both decoders, each into its capacity between guard bytes,
// and compares the reports and the produced bytes. Bytes between the
// produced count and the capacity may differ: the fast decoder may write
// there.
void ExpectSameAsReference(const Bytes& stream, int32_t inputLength, int32_t capacity,
                           const std::string& what)
{
    Bytes input(stream.begin(), stream.begin() + std::max<int32_t>(0, inputLength));
    const Bytes inputBefore = input;
    const uint8_t* in = input.empty() ? nullptr : input.data();
    const size_t room = static_cast<size_t>(std::max<int32_t>(capacity, 0));
    Bytes fast(kGuard + room + kGuard, kGuardByte), plain(kGuard + room + kGuard, kGuardByte);

    DecodeReport fastReport{-1, -1, -1}, plainReport{-1, -1, -1};
    int32_t fastResult = DecodePayloadReport(fast.data() + kGuard, capacity, in, inputLength, &fastReport);
    int32_t plainResult = reference::ReferenceDecodePayloadReport(plain.data() + kGuard, capacity, in,
                                                                  inputLength, &plainReport);

    ASSERT_EQ(fastResult, plainResult) << what;
    ASSERT_EQ(fastReport.produced, plainReport.produced) << what;
    ASSERT_EQ(fastReport.consumed, plainReport.consumed) << what;
    ASSERT_EQ(fastReport.status, plainReport.status) << what;
    ASSERT_TRUE(std::equal(fast.begin() + kGuard, fast.begin() + kGuard + fastResult, plain.begin() + kGuard))
        << what << ": the produced bytes differ";
    auto untouched = [](Bytes::const_iterator from, Bytes::const_iterator to) {
        return std::all_of(from, to, [](uint8_t b) { return b == kGuardByte; });
    };
    ASSERT_TRUE(untouched(fast.begin(), fast.begin() + kGuard)) << what << ": written before the output";
    ASSERT_TRUE(untouched(fast.end() - kGuard, fast.end())) << what << ": written past the capacity";
    ASSERT_TRUE(input == inputBefore) << what << ": the input was written";
}

// The produced count at an ample capacity.
int32_t DecodedSize(const Bytes& stream, int32_t length)
{
    static Bytes out(PAYLOAD_UNPACKED_LIMIT);
    DecodeReport r{};
    reference::ReferenceDecodePayloadReport(out.data(), PAYLOAD_UNPACKED_LIMIT, stream.data(), length, &r);
    return r.produced;
}

// The whole stream at every capacity near zero and near its decoded size;
// the stream cut at every length near both ends, each at an ample capacity
// and one byte short of its decoded size.
void ExpectSameAtEveryEdge(const Bytes& stream, const std::string& name)
{
    const int32_t size = static_cast<int32_t>(stream.size());
    const int32_t decoded = DecodedSize(stream, size);
    std::vector<int32_t> capacities{-1, decoded + 1, decoded + 64};
    for (int32_t c = 0; c <= 24; c++) capacities.push_back(c);
    for (int32_t c = std::max(25, decoded - 24); c <= decoded; c++) capacities.push_back(c);
    for (int32_t capacity : capacities) {
        ExpectSameAsReference(stream, size, capacity, name + " at capacity " + std::to_string(capacity));
        if (testing::Test::HasFatalFailure()) return;
    }

    std::vector<int32_t> lengths{-1, 0};
    for (int32_t n = 1; n <= std::min(size, 48); n++) lengths.push_back(n);
    for (int32_t n = std::max(49, size - 48); n < size; n++) lengths.push_back(n);
    for (int32_t length : lengths) {
        const int32_t cutDecoded = DecodedSize(stream, std::max(0, length));
        for (int32_t capacity : {cutDecoded + 16, cutDecoded - 1}) {
            ExpectSameAsReference(
                stream, length, std::max(0, capacity),
                name + " cut to " + std::to_string(length) + " at capacity " + std::to_string(capacity));
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

struct GeneratedCase {
    const char* name;
    std::function<Bytes()> make;
};

void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << c.name; }

class GeneratedStream : public testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedStream, MatchesThePlainLoopAtEveryEdge)
{
    ExpectSameAtEveryEdge(GetParam().make(), GetParam().name);
}

// A literal then one copy of `length` at `offset` after enough literals.
Bytes OneLongCopy(uint32_t offset, uint32_t length)
{
    StreamWriter w;
    for (uint32_t i = 0; i < offset; i++) w.Literal(static_cast<uint8_t>(i * 37 + 11));
    w.LongCopy(length, offset);
    for (int i = 0; i < 5; i++) w.Literal(static_cast<uint8_t>(i));
    return w.bytes();
}

// Copies at every offset from 1 to 40 and every length from 2 to 70.
Bytes EveryShortOffsetAndLength()
{
    StreamWriter w;
    for (int i = 0; i < 40; i++) w.Literal(static_cast<uint8_t>(i * 73 + 5));
    for (uint32_t offset = 1; offset <= 40; offset++) {
        for (uint32_t length = 2; length <= 70; length++) {
            w.LongCopy(length, offset);
            w.Literal(static_cast<uint8_t>(offset ^ length));
        }
    }
    return w.bytes();
}

Bytes LiteralGroups(int groups, bool endWithAFlagByte)
{
    StreamWriter w;
    for (int i = 0; i < groups * 8; i++) w.Literal(static_cast<uint8_t>(i * 13));
    if (endWithAFlagByte) w.Raw(0xFF);
    return w.bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeneratedStream,
    testing::Values(GeneratedCase{"WorkedExample",
                                  [] {
                                      return Bytes{0x37, 0x61, 0x62, 0x63, 0xC8, 0x03, 0x58,
                                                   0x59, 0xA2, 0x7F, 0x12, 0x00, 0x05, 0x00,
                                                   0x00, 0xA0, 0x21, 0x01, 0x0E, 0x00};
                                  }},
                    GeneratedCase{"LiteralGroups", [] { return LiteralGroups(20, false); }},
                    GeneratedCase{"LiteralGroupsThenAFlagByte", [] { return LiteralGroups(20, true); }},
                    GeneratedCase{"FillAtOffsetOne", [] { return OneLongCopy(1, 1000); }},
                    GeneratedCase{"PeriodThree", [] { return OneLongCopy(3, 1000); }},
                    GeneratedCase{"PeriodSeven", [] { return OneLongCopy(7, 999); }},
                    GeneratedCase{"PeriodEight", [] { return OneLongCopy(8, 1001); }},
                    GeneratedCase{"PeriodFifteen", [] { return OneLongCopy(15, 1003); }},
                    GeneratedCase{"PeriodSixteen", [] { return OneLongCopy(16, 1005); }},
                    GeneratedCase{"PeriodSeventeen", [] { return OneLongCopy(17, 1000); }},
                    GeneratedCase{"FullLongCopyAtTheFarthestOffset",
                                  [] { return OneLongCopy(65535, 65537); }},
                    GeneratedCase{"EveryShortOffsetAndLength", EveryShortOffsetAndLength},
                    GeneratedCase{"RandomMostlyCopies",
                                  [] {
                                      Random rng(11);
                                      return RandomStream(rng, 3000, 2);
                                  }},
                    GeneratedCase{"RandomMostlyLiterals",
                                  [] {
                                      Random rng(12);
                                      return RandomStream(rng, 3000, 8);
                                  }}),
    [](const testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

// Whole groups of one form at the very end of the stream, the stream cut at
// every length: where the group loop's wide reads and slack writes come
// nearest the input's end and the capacity. The input lies in a buffer of
// its exact size, so AddressSanitizer sees a read past it.
struct TailForm {
    const char* name;
    std::function<void(StreamWriter&, int item)> item;
};

void PrintTo(const TailForm& c, std::ostream* os) { *os << c.name; }

class GroupsAtTheEnd : public testing::TestWithParam<TailForm> {};

TEST_P(GroupsAtTheEnd, MatchPlainLoopCutAtEveryLength)
{
    StreamWriter w;
    for (int i = 0; i < 64; i++) w.Literal(static_cast<uint8_t>(i * 29 + 3));
    for (int i = 0; i < 6 * 8; i++) GetParam().item(w, i);
    const Bytes& stream = w.bytes();
    const int32_t size = static_cast<int32_t>(stream.size());
    for (int32_t length = 0; length <= size; length++) {
        const int32_t decoded = DecodedSize(stream, length);
        for (int32_t capacity : {decoded + 80, decoded + 16, decoded + 15, decoded, decoded - 1}) {
            ExpectSameAsReference(stream, length, std::max(capacity, 0),
                                  std::string(GetParam().name) + " cut to " + std::to_string(length) +
                                      " at capacity " + std::to_string(capacity));
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupsAtTheEnd,
    testing::Values(
        TailForm{"Literals", [](StreamWriter& w, int i) { w.Literal(static_cast<uint8_t>(i)); }},
        TailForm{"LongCopies", [](StreamWriter& w, int i) { w.LongCopy(2 + i % 5, 1 + i % 40); }},
        TailForm{"LongerCopies", [](StreamWriter& w, int i) { w.LongCopy(300 + i, 17 + i); }},
        TailForm{"FarCopies", [](StreamWriter& w, int i) { w.FarCopy(4 + i % 30, 1 + i % 60); }},
        TailForm{"NearCopies", [](StreamWriter& w, int i) { w.NearCopy(4 + i % 16, 1 + i % 60); }},
        TailForm{"ShortCopies", [](StreamWriter& w, int i) { w.ShortCopy(2 + i % 2, 1 + i % 31); }},
        TailForm{"ExtendedShortCopies",
                 [](StreamWriter& w, int i) { w.ExtendedShortCopy(2 + i % 2, 1 + i % 60); }},
        TailForm{"LongCopiesEndingInALiteral",
                 [](StreamWriter& w, int i) {
                     if (i % 8 == 7) {
                         w.Literal(static_cast<uint8_t>(i));
                     } else {
                         w.LongCopy(3 + i % 20, 1 + i % 50);
                     }
                 }}),
    [](const testing::TestParamInfo<TailForm>& info) { return std::string(info.param.name); });

// Real payloads: a slice of each kind of file in the sample release, packed
// by both parses, long enough to reach the far offsets.
TEST(DecoderEquivalence, PackedSampleFiles)
{
    const size_t kSlice = 96 * 1024;
    bool seen[3] = {false, false, false};
    for (const SampleFile& file : SampleReleaseFiles()) {
        int kind = static_cast<int>(file.kind);
        if (seen[kind]) continue;
        seen[kind] = true;
        Bytes data = GenerateSampleFile(file);
        data.resize(std::min(data.size(), kSlice));
        for (PackMode mode : {PackMode::Optimal, PackMode::Fast}) {
            Bytes packed = PackPayload(data.data(), data.size(), mode);
            std::string name = std::string(file.name) + (mode == PackMode::Optimal ? " optimal" : " fast");
            ExpectSameAtEveryEdge(packed, name);
            if (HasFatalFailure()) return;

            // Sound at an ample capacity, and the bytes come back.
            Bytes out(data.size() + 16, 0);
            DecodeReport r{};
            DecodePayloadReport(out.data(), static_cast<int32_t>(out.size()), packed.data(),
                                static_cast<int32_t>(packed.size()), &r);
            EXPECT_EQ(r.status, DECODE_SOUND) << name;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << name;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

// Thousands of random streams, sound and damaged, from a fixed list of seeds,
// each at a random capacity near its decoded size and at a small one.
TEST(DecoderEquivalence, RandomSweep)
{
    for (uint32_t seed = 1; seed <= 4000; seed++) {
        Random rng(seed);
        const int items = static_cast<int>(rng.Between(1, 200));
        const uint32_t literalTenths = rng.Between(1, 9);
        const int badItem = rng.OneIn(4) ? static_cast<int>(rng.Below(static_cast<uint32_t>(items))) : -1;
        Bytes stream = RandomStream(rng, items, literalTenths, badItem);
        if (rng.OneIn(3)) stream = Damage(rng, stream);
        const int32_t size = static_cast<int32_t>(stream.size());
        const int32_t decoded = DecodedSize(stream, size);
        const std::string what = "seed " + std::to_string(seed);
        for (int32_t capacity : {decoded, decoded - static_cast<int32_t>(rng.Between(1, 40)),
                                 static_cast<int32_t>(rng.Below(64)), decoded + 3}) {
            ExpectSameAsReference(stream, size, std::max(capacity, 0),
                                  what + " capacity " + std::to_string(capacity));
            if (HasFatalFailure()) return;
        }
        ExpectSameAsReference(stream, static_cast<int32_t>(rng.Below(static_cast<uint32_t>(size) + 1)),
                              decoded, what + " cut");
        if (HasFatalFailure()) return;
    }
}

}  // namespace
