// An exhaustive binary-tree match finder: for every length it reports the
// nearest earlier position (up to 65,535 back) whose bytes agree for that
// length, up to the longest copy of 65,537 bytes.
//
// Positions with the same first two bytes form one tree, ordered by the bytes
// that follow (compared up to the longest copy) and heap-ordered by age, the
// newest at the root. Searching for a new position walks down from the root,
// which visits, for every length, the newest position that agrees that far,
// and rebuilds the tree around the new position as it goes. A node that agrees
// fully with the new one is dropped, the new one taking its place: it is older
// and can never give a longer or nearer match.
#ifndef QUARENDALE_PACKER_TREE_MATCH_FINDER_H
#define QUARENDALE_PACKER_TREE_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/match.h"

class TreeMatchFinder {
public:
    TreeMatchFinder(const uint8_t* data, size_t size);

    // Matches for data[position...] among all earlier positions, then adds
    // position. Call it for every position from 0 up, once each.
    void FindAndAdd(size_t position, MatchList& matches);

private:
    const uint8_t* data_;
    size_t size_;
    std::vector<int32_t> roots_;     // newest position of each two-byte value
    std::vector<int32_t> children_;  // smaller and greater subtree, by position mod window
    // What the walk for the previous position learnt about each offset: the
    // match one position on at the same offset is at most one byte shorter,
    // so comparing can start there instead of from the front.
    std::vector<uint32_t> knownLength_;
    std::vector<uint32_t> knownFor_;  // position + 1 that knownLength_ belongs to
};

#endif
