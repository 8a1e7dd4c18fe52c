// The match finder of the optimal parse: for every position, the longest
// match within each copy form's reach, exactly. Positions with a long run of
// one byte ahead go to the long-run finder, the rest to the binary tree,
// which holds only the rest. That loses nothing: for a position outside the
// long part of a run, an earlier source inside a long run agrees with it no
// further than a source nearer the end of that same run, which the tree
// holds, except for the byte just before, which offset 1 stands for.
#ifndef QUARENDALE_PACKER_EXACT_MATCH_FINDER_H
#define QUARENDALE_PACKER_EXACT_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>

#include "packer/long_run_finder.h"
#include "packer/match.h"
#include "packer/tree_match_finder.h"

class ExactMatchFinder {
public:
    ExactMatchFinder(const uint8_t* data, size_t size);

    // Call for every position from 0 up, once each.
    void Find(size_t position, LongestByReach& longest);

private:
    const uint8_t* data_;
    size_t size_;
    TreeMatchFinder tree_;
    LongRunFinder runs_;
    MatchList matches_;
};

#endif
