// The optimal mode must give exactly the smallest stream the token format
// allows. The reference is a slow search written straight from the format:
// every offset, every length, every form, and the flag bytes counted as they
// fall (one per eight items), so it also checks that ranking parses by eight
// bits per item byte plus one per item finds the true minimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <ostream>
#include <string>

#include "packer/longest_matches.h"
#include "packer/optimal_parse.h"
#include "packer/payload_packer.h"
#include "packer/shaped_inputs.h"
#include "packer/token_writer.h"
#include "payload/payload_decoder.h"

using namespace quarendale;

namespace {

struct FormRule {
    size_t bytes;
    size_t minLength;
    size_t maxLength;
    size_t maxOffset;
};

// short, extended short, near, far, long copy
const FormRule kFormRules[] = {
    {1, 2, 3, 31}, {2, 2, 3, 255}, {2, 4, 19, 1023}, {3, 4, 130, 65535}, {5, 2, 65537, 65535},
};
constexpr size_t kFormCount = sizeof kFormRules / sizeof kFormRules[0];

// Smallest stream size over every parse of data. State: bytes covered and
// items written so far modulo 8; an item written when that count is 0 opens a
// group and pays for its flag byte.
size_t SmallestStreamSize(const Bytes& data)
{
    const size_t n = data.size();
    // longest[i][f]: the longest match at i over all offsets form f can reach.
    std::vector<size_t> reaches;
    for (const FormRule& rule : kFormRules) reaches.push_back(rule.maxOffset);
    std::vector<std::vector<size_t>> longest = LongestWithinReaches(data, reaches);
    for (auto& row : longest) {
        for (size_t f = 0; f < kFormCount; f++) row[f] = std::min(row[f], kFormRules[f].maxLength);
    }

    const size_t kUnreached = std::numeric_limits<size_t>::max();
    std::vector<std::array<size_t, 8>> size(n + 1);
    for (auto& row : size) row.fill(kUnreached);
    size[0][0] = 0;
    for (size_t i = 0; i < n; i++) {
        for (size_t items = 0; items < 8; items++) {
            if (size[i][items] == kUnreached) continue;
            const size_t base = size[i][items] + (items == 0 ? 1 : 0);
            const size_t after = (items + 1) % 8;
            auto relax = [&](size_t end, size_t itemBytes) {
                size[end][after] = std::min(size[end][after], base + itemBytes);
            };
            relax(i + 1, 1);
            for (size_t f = 0; f < kFormCount; f++) {
                for (size_t length = kFormRules[f].minLength; length <= longest[i][f]; length++) {
                    relax(i + length, kFormRules[f].bytes);
                }
            }
        }
    }
    return *std::min_element(size[n].begin(), size[n].end());
}

struct SizedCase {
    std::string name;
    Bytes input;
};

void PrintTo(const SizedCase& c, std::ostream* out) { *out << c.name; }

std::vector<SizedCase> SizedCases()
{
    std::vector<SizedCase> cases = {
        {"empty", {}},
        {"one_byte", {7}},
        {"three_same", {7, 7, 7}},
        {"abcabc", {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}},
        {"text", Text(3000, 11)},
        {"run", Run(3000, 0x20)},
        {"text_with_runs", Concat(Concat(Text(800, 12), Run(700, 0)), Concat(Text(800, 13), Run(300, 0xFF)))},
        {"random", RandomBytes(2000, 14)},
        {"japanese_script_crlf", JapaneseScript(3000, 15)},
        {"executable_like", ExecutableLike(4000, 16)},
        {"varied_runs_around_20", VariedRuns(3000, 20, 19)},
        {"varied_runs_around_40", VariedRuns(3000, 40, 20)},
        {"varied_runs_around_200", VariedRuns(4000, 200, 21)},
        {"runs_between_random_gaps",
         [] {
             Bytes bytes;
             for (int k = 0; k < 8; k++) {
                 bytes = Concat(bytes, Concat(Run(20 + 9 * k, 0), RandomBytes(150 + 140 * (k % 3), 22 + k)));
             }
             return bytes;
         }()},
        {"random_repeated_at_1000",
         Concat(Concat(RandomBytes(1000, 17), RandomBytes(1000, 17)), RandomBytes(50, 18))},
    };
    // The shapes that once made the optimal mode slow, at sizes the search
    // above can handle: periodic data with a little noise (a flat area of an
    // image), executable code followed by one colour.
    for (size_t period : {1, 2, 3, 4, 251}) {
        for (size_t every : {40, 400}) {
            cases.push_back(
                {"noisy_period_" + std::to_string(period) + "_every_" + std::to_string(every),
                 NoisyPeriodic(period, 3000, every, 500 + static_cast<uint32_t>(period + every))});
        }
    }
    cases.push_back({"code_then_one_colour", Concat(ExecutableLike(2500, 23), Run(1000, 0x10))});
    cases.push_back({"code_then_flat_rgb", Concat(ExecutableLike(2500, 24), Periodic(3, 1000, 25))});
    for (size_t period : {2, 3, 4, 5, 19, 20, 30, 31, 32, 33, 254, 255, 256, 257, 1022, 1023, 1024, 1025}) {
        cases.push_back(
            {"period_" + std::to_string(period),
             Periodic(period, std::max<size_t>(3 * period + 5, 1500), 200 + static_cast<uint32_t>(period))});
    }
    // Copies whose nearest source sits just inside or just past an offset
    // border, with random bytes between so no nearer source exists.
    for (size_t gap : {29, 30, 31, 32, 253, 254, 255, 256, 1021, 1022, 1023, 1024}) {
        Bytes bytes;
        for (int k = 0; k < 6; k++) {
            Bytes chunk = RandomBytes(gap, 300 + k);
            Bytes word = Text(2 + k * 4, 400 + k);
            bytes = Concat(bytes, Concat(word, Concat(chunk, word)));
        }
        cases.push_back({"source_" + std::to_string(gap) + "_back", bytes});
    }
    // Three bytes repeated from exactly offset back, then a fresh byte, over
    // and over: only a 2-byte copy form can take such repeats, and each
    // offset sits on a side of the border of the short copy's reach (31) or
    // the extended short copy's (255).
    for (size_t offset : {31, 32, 255, 256}) {
        Bytes bytes = RandomBytes(offset, 600 + static_cast<uint32_t>(offset));
        const Bytes fresh = RandomBytes(700, 700 + static_cast<uint32_t>(offset));
        for (uint8_t next : fresh) {
            for (int k = 0; k < 3; k++) bytes.push_back(bytes[bytes.size() - offset]);
            bytes.push_back(next);
        }
        cases.push_back({"repeats_at_offset_" + std::to_string(offset), bytes});
    }
    return cases;
}

class OptimalSize : public testing::TestWithParam<SizedCase> {};

void ExpectRestores(const Bytes& input, const std::vector<uint8_t>& packed)
{
    Bytes output(input.size() + 1);
    DecodeReport report{};
    DecodePayloadReport(output.data(), static_cast<int32_t>(input.size()), packed.data(),
                        static_cast<int32_t>(packed.size()), &report);
    ASSERT_EQ(report.status, DECODE_SOUND);
    ASSERT_EQ(report.produced, static_cast<int32_t>(input.size()));
    output.resize(input.size());
    ASSERT_TRUE(output == input) << "decoded bytes differ";
}

// The packer as shipped, and the same parse with the suffix-array match
// finder from the first byte (the packer hands over to it only on inputs
// far larger than the search can take).
TEST_P(OptimalSize, EqualsTheSmallestPossibleStream)
{
    const Bytes& input = GetParam().input;
    const size_t smallest = SmallestStreamSize(input);

    const std::vector<uint8_t> packed = PackPayload(input.data(), input.size(), PackMode::Optimal);
    ExpectRestores(input, packed);
    EXPECT_EQ(packed.size(), smallest);

    const std::vector<uint8_t> onSuffixes =
        WriteTokenStream(input.data(), input.size(), OptimalParse(input.data(), input.size(), 0));
    ExpectRestores(input, onSuffixes);
    EXPECT_EQ(onSuffixes.size(), smallest) << "with the suffix-array finder";
}

INSTANTIATE_TEST_SUITE_P(SizedCases, OptimalSize, testing::ValuesIn(SizedCases()),
                         [](const testing::TestParamInfo<SizedCase>& info) { return info.param.name; });

}  // namespace
