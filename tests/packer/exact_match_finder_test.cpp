// The optimal parse is only as good as its matches: at every position the
// finder must report exactly the longest match within each offset reach (up
// to the reach's cap), at an offset that really gives it. Checked against
// every offset, with the binary tree, with the suffix-array finder from the
// start, and with the suffix-array finder taking over half way.
#include "packer/exact_match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>

#include "packer/longest_matches.h"
#include "packer/shaped_inputs.h"

using namespace quarendale;

namespace {

struct FinderCase {
    std::string name;
    Bytes input;
};

void PrintTo(const FinderCase& c, std::ostream* out) { *out << c.name; }

size_t Agreement(const Bytes& data, size_t a, size_t b)
{
    size_t length = 0;
    while (a + length < data.size() && data[a + length] == data[b + length]) length++;
    return length;
}

std::vector<FinderCase> FinderCases()
{
    return {
        {"text", Text(3000, 31)},
        {"japanese_script", JapaneseScript(3000, 32)},
        {"executable_like", ExecutableLike(3000, 33)},
        {"random", RandomBytes(2000, 34)},
        {"periodic_7", Periodic(7, 2000, 35)},
        {"periodic_300", Periodic(300, 2500, 36)},
        {"run", Run(2500, 9)},
        {"varied_runs_around_20", VariedRuns(3000, 20, 37)},
        {"varied_runs_around_60", VariedRuns(3000, 60, 38)},
        {"varied_runs_around_300", VariedRuns(4000, 300, 39)},
        {"varied_two_byte_runs", VariedRuns(3000, 40, 43, Bytes{0x00, 0x41})},
        // Long runs whose nearest equal-length source lies past the near reach.
        {"runs_far_apart",
         Concat(Concat(Run(40, 0), RandomBytes(1100, 40)),
                Concat(Concat(Run(25, 0), RandomBytes(300, 41)), Concat(Run(60, 0), Text(200, 42))))},
        // Shapes that make the tree's walks long.
        {"noisy_period_1", NoisyPeriodic(1, 3000, 100, 44)},
        {"noisy_period_2", NoisyPeriodic(2, 3000, 400, 45)},
        {"noisy_period_3", NoisyPeriodic(3, 3000, 60, 46)},
        {"noisy_period_251", NoisyPeriodic(251, 3000, 700, 47)},
        {"period_1023", Periodic(1023, 3200, 48)},
        {"code_then_one_colour", Concat(ExecutableLike(2200, 49), Run(900, 0x7F))},
    };
}

// Where the suffix-array finder takes over: never, at once, half way.
enum class Takeover { Never, AtStart, HalfWay };

class ExactMatches : public testing::TestWithParam<std::tuple<FinderCase, Takeover>> {};

TEST_P(ExactMatches, AreTheLongestWithinEveryReach)
{
    const Bytes& data = std::get<0>(GetParam()).input;
    const Takeover takeover = std::get<1>(GetParam());
    const size_t suffixFrom = takeover == Takeover::Never     ? SIZE_MAX
                              : takeover == Takeover::AtStart ? 0
                                                              : data.size() / 2;
    ExactMatchFinder finder(data.data(), data.size(), suffixFrom);
    const auto expected = LongestWithinReaches(data, {std::begin(kReachLimits), std::end(kReachLimits)});
    LongestByReach found;
    for (size_t i = 0; i < data.size(); i++) {
        finder.Find(i, found);
        for (uint32_t k = 0; k < REACH_COUNT; k++) {
            size_t longest = std::min<size_t>(expected[i][k], kReachCaps[k]);
            if (longest < 2) longest = 0;
            const Match& m = found.within[k];
            ASSERT_EQ(m.length < 2 ? 0 : m.length, longest) << "at " << i << ", reach " << kReachLimits[k];
            if (longest > 0) {
                ASSERT_TRUE(m.offset >= 1 && m.offset <= i && m.offset <= kReachLimits[k]) << "at " << i;
                ASSERT_GE(Agreement(data, i, i - m.offset), m.length) << "at " << i;
            }
        }
    }
    EXPECT_EQ(finder.OnSuffixes(), takeover != Takeover::Never && !data.empty());
}

std::string CaseName(const testing::TestParamInfo<ExactMatches::ParamType>& info)
{
    static const char* const kNames[] = {"_tree", "_suffixes", "_suffixes_half_way"};
    return std::get<0>(info.param).name + kNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(FinderCases, ExactMatches,
                         testing::Combine(testing::ValuesIn(FinderCases()),
                                          testing::Values(Takeover::Never, Takeover::AtStart,
                                                          Takeover::HalfWay)),
                         CaseName);

}  // namespace
