// The match finder of the optimal parse: for every position, the longest
// match within each copy form's reach, exactly (capped at what the reach's
// forms can write, kReachCaps).
//
// It starts on a binary tree, with positions that have a long run of one
// byte ahead going to the long-run finder and the rest to the tree, which
// holds only the rest. That loses nothing: for a position outside the long
// part of a run, an earlier source inside a long run agrees with it no
// further than a source nearer the end of that same run, which the tree
// holds, except for the byte just before, which offset 1 stands for.
//
// On ordinary data the tree visits a few nodes a position. On data that
// repeats with small changes (a flat area of an image with a little noise)
// its walks grow to hundreds of nodes; once the tree has done more work than
// TREE_VISITS_PER_POSITION nodes a position (and some slack), the rest of the
// input goes to the suffix-array finder, whose pace does not depend on the
// data.
#ifndef QUARENDALE_PACKER_EXACT_MATCH_FINDER_H
#define QUARENDALE_PACKER_EXACT_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "packer/long_run_finder.h"
#include "packer/match.h"
#include "packer/suffix_match_finder.h"
#include "packer/tree_match_finder.h"

namespace quarendale {

class ExactMatchFinder {
public:
    enum : uint64_t {
        TREE_VISITS_PER_POSITION = 48,
        TREE_VISITS_SLACK = uint64_t{1} << 20,
    };
    // Positions from suffixFrom on go to the suffix-array finder whatever
    // the tree's work (for tests: either way must give the same lengths).
    ExactMatchFinder(const uint8_t* data, size_t size, size_t suffixFrom = SIZE_MAX);

    // Call for every position from 0 up, once each.
    void Find(size_t position, LongestByReach& longest);

    // Whether the suffix-array finder has taken over.
    bool OnSuffixes() const { return suffixes_ != nullptr; }

private:
    void FindInTree(size_t position, LongestByReach& longest);

    const uint8_t* data_;
    size_t size_;
    size_t suffixFrom_;
    TreeMatchFinder tree_;
    LongRunFinder runs_;
    MatchList matches_;
    std::unique_ptr<SuffixMatchFinder> suffixes_;
};

}  // namespace quarendale

#endif
