// The parts of the suffix-array match finder against plain references, the
// finder against the binary tree on inputs too large for the brute force,
// and the hand-over from the tree on the data that makes it slow.
#include "packer/suffix_match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "packer/exact_match_finder.h"
#include "packer/shaped_inputs.h"
#include "packer/suffix_array.h"

using namespace quarendale;

namespace {

TEST(SuffixArray, SortsEverySuffixLikeAPlainSort)
{
    // Run needs its leading :: because a test body is a member of a class derived from
    // testing::Test, whose own Run would be found first. The inputs stay small, as the plain sort
    // compares suffixes byte by byte.
    const Bytes inputs[] = {
        {},
        {9},
        ::Run(2000, 0),
        Periodic(3, 1500, 1),
        NoisyPeriodic(2, 2000, 50, 2),
        RandomBytes(2000, 3),
        Text(3000, 4),
        // Small symbol counts, where the recursion goes deep.
        Bytes{'b', 'a', 'n', 'a', 'n', 'a', 'b', 'a', 'n', 'd', 'a', 'n', 'a', 'b', 'a', 'n', 'a', 'n', 'a'},
    };
    for (const Bytes& data : inputs) {
        std::vector<uint32_t> expected(data.size());
        std::iota(expected.begin(), expected.end(), 0u);
        // A suffix that is a prefix of another sorts first, so the run of 2000 zeros gives 1999,
        // 1998, down to 0. No two suffixes are equal, so only one order is right.
        std::sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
            return std::lexicographical_compare(data.begin() + a, data.end(), data.begin() + b, data.end());
        });
        const std::vector<uint32_t> sorted = BuildSuffixArray(data.data(), data.size());
        ASSERT_EQ(sorted, expected) << "input of " << data.size() << " bytes";

        // The inverse of the sorted order: rank[p] is the sorted place of the suffix that starts
        // at p.
        std::vector<uint32_t> rank(sorted.size());
        for (uint32_t k = 0; k < sorted.size(); k++) rank[sorted[k]] = k;
        const uint32_t cap = 100;
        const std::vector<uint32_t> common = BuildCommonPrefixes(data.data(), data.size(), sorted, rank, cap);
        // Entry k describes the suffixes at places k - 1 and k, so place 0 has no pair to check.
        // In the run of zeros, the pair at k = 150 agrees in 150 bytes and must be reported as
        // 100.
        for (size_t k = 1; k < sorted.size(); k++) {
            size_t agree = 0;
            while (sorted[k] + agree < data.size() && sorted[k - 1] + agree < data.size() &&
                   data[sorted[k] + agree] == data[sorted[k - 1] + agree]) {
                agree++;
            }
            ASSERT_EQ(common[k], std::min<size_t>(agree, cap)) << "at sorted place " << k;
        }
    }
}

TEST(SortedPlaceSet, FindsTheNeighboursThatAnOrderedSetFinds)
{
    // Over 64^3 places: four levels, and words that fill and empty.
    const uint32_t bound = 300000;
    SortedPlaceSet set(bound);
    std::set<uint32_t> reference;
    const Bytes random = RandomBytes(4 * 60000, 7);
    // Turns four random bytes into a place. Even steps spread over the whole bound; odd steps fall
    // in 81920 to 82219, few enough places that they are often met again.
    auto placeAt = [&](size_t k) {
        uint32_t v =
            random[4 * k] | random[4 * k + 1] << 8 | random[4 * k + 2] << 16 | random[4 * k + 3] << 24;
        // Half the places in one narrow band, so words and their parents fill.
        return k % 2 == 0 ? v % bound : 4096 * 20 + v % 300;
    };
    for (size_t k = 0; k < 60000; k++) {
        const uint32_t place = placeAt(k);
        if (k % 3 == 2 && !reference.empty()) {
            // Erases the nearest member at or above place. Clamping to the largest member keeps
            // lower_bound from returning end: with members 5 and 9, place 12 becomes 9 and 9 is
            // erased.
            const uint32_t gone = *reference.lower_bound(std::min(place, *reference.rbegin()));
            set.Erase(gone);
            reference.erase(gone);
        } else if (!reference.count(place)) {
            // Reached only for an absent place, as Erase is only for a present one; neither call
            // is tried on a repeat.
            set.Insert(place);
            reference.insert(place);
        }
        // Besides the place and both ends of the range, asks at the edges of its block of 64:
        // place 130 gives 191 and 128.
        for (uint32_t asked : {place, 0u, bound - 1, place | 63u, place & ~63u}) {
            // Both neighbours are strict, so the asked place never counts as its own. With members
            // 5 and 9, asking at 5 gives 9 above and -1, for none, below.
            auto above = reference.upper_bound(asked);
            auto below = reference.lower_bound(asked);
            ASSERT_EQ(set.Above(asked), above == reference.end() ? -1 : int64_t{*above}) << "above " << asked;
            ASSERT_EQ(set.Below(asked), below == reference.begin() ? -1 : int64_t{*std::prev(below)})
                << "below " << asked;
        }
    }
}

TEST(RangeMinimum, IsTheLeastOfEveryRange)
{
    const Bytes random = RandomBytes(3000, 8);
    std::vector<uint32_t> values(random.begin(), random.end());
    values[100] = 70000;  // saturates
    values[101] = 65535;
    const RangeMinimum table(values);
    // Starts go in steps of 7, each with every end from the start itself onward. The ends are
    // inclusive, and the running least spares a rescan for each range.
    for (uint32_t first = 0; first < values.size(); first += 7) {
        uint32_t least = UINT32_MAX;
        for (uint32_t last = first; last < values.size(); last++) {
            least = std::min(least, values[last]);
            ASSERT_EQ(table.Min(first, last), std::min<uint32_t>(least, RangeMinimum::SATURATED))
                << first << ".." << last;
        }
    }
}

// Past the first window the suffix-array finder covers only the positions it
// can still reach; the tree (checked against every offset on small inputs)
// is the reference here.
TEST(SuffixMatchFinder, AgreesWithTheTreeAfterTakingOverLate)
{
    const Bytes inputs[] = {
        Concat(ExecutableLike(120000, 9), Text(60000, 10)),
        Concat(Text(90000, 11), Concat(NoisyPeriodic(4, 40000, 300, 12), RandomBytes(20000, 13))),
        Concat(RandomBytes(70000, 14), Concat(::Run(70000, 0), Periodic(700, 20000, 15))),
    };
    for (const Bytes& data : inputs) {
        // The inputs hold 180000, 150000 and 160000 bytes, so the hand-over falls at 105000, 75000
        // and 85000, each beyond the farthest offset of 65535.
        const size_t takeover = data.size() - 75000;
        ExactMatchFinder tree(data.data(), data.size(), SIZE_MAX);
        ExactMatchFinder late(data.data(), data.size(), takeover);
        LongestByReach fromTree, fromLate;
        for (size_t i = 0; i < data.size(); i++) {
            tree.Find(i, fromTree);
            late.Find(i, fromLate);
            for (uint32_t k = 0; k < REACH_COUNT; k++) {
                // Only lengths are compared, as the same length may be found at different offsets.
                // The late finder's offset is then checked by itself: within its reach, not before
                // the data, and leading to equal bytes.
                ASSERT_EQ(fromLate.within[k].length, fromTree.within[k].length)
                    << "at " << i << ", reach " << k;
                if (fromLate.within[k].length == 0) continue;
                const uint32_t offset = fromLate.within[k].offset;
                ASSERT_TRUE(offset >= 1 && offset <= kReachLimits[k] && offset <= i) << "at " << i;
                ASSERT_TRUE(std::equal(data.begin() + i, data.begin() + i + fromLate.within[k].length,
                                       data.begin() + (i - offset)))
                    << "at " << i;
            }
        }
        // Proves that two different searches were compared; had both finished on the same one,
        // their agreement would show little.
        EXPECT_FALSE(tree.OnSuffixes());
        EXPECT_TRUE(late.OnSuffixes());
    }
}

// The tree is handed over when its walks grow long, and kept on ordinary data.
TEST(ExactMatchFinder, HandsOverToSuffixesOnlyWhereTheTreeIsSlow)
{
    struct Case {
        const char* name;
        Bytes data;
        bool handsOver;
    };
    // Noise on every 20000 bytes or so leaves long stretches of period 2. The single run is just
    // as repetitive but must stay on the tree, so repetition alone is not the test.
    const Case cases[] = {
        {"sparse_noise_on_period_2", NoisyPeriodic(2, 300000, 20000, 16), true},
        {"executable_like", ExecutableLike(300000, 17), false},
        {"text", Text(300000, 18), false},
        {"one_colour", ::Run(300000, 0), false},
    };
    for (const Case& c : cases) {
        // No hand-over position is given, unlike the test above, so the finder's own choice is
        // what gets checked, after a pass over all positions; the matches themselves are ignored.
        ExactMatchFinder finder(c.data.data(), c.data.size());
        LongestByReach found;
        for (size_t i = 0; i < c.data.size(); i++) finder.Find(i, found);
        EXPECT_EQ(finder.OnSuffixes(), c.handsOver) << c.name;
    }
}

}  // namespace
