// An exhaustive binary-tree match finder: for every length it reports the
// nearest earlier position (up to 65,535 back) whose bytes agree for that
// length, up to the longest copy of 65,537 bytes.
//
// Positions whose first three bytes hash alike form one tree, ordered by
// their bytes (compared up to the longest copy) and heap-ordered by age, the
// newest at the root; a table of the newest position of every two-byte value
// gives the nearest match of length 2. Searching for a new position walks down from the root,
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

namespace quarendale {

class TreeMatchFinder {
public:
    TreeMatchFinder(const uint8_t* data, size_t size);

    // Matches for data[position...] among the positions added so far, then
    // adds position. Positions go in increasing order.
    void FindAndAdd(size_t position, MatchList& matches);

    // The same search without adding position: the tree stays as it was.
    void Find(size_t position, MatchList& matches);

    // Nodes visited by every search so far: the work the tree has done.
    uint64_t Visited() const { return visited_; }

private:
    template <bool kAdd>
    void Walk(size_t position, MatchList& matches);
    uint32_t HashOfThree(const uint8_t* p) const;

    // One position of the window, kept by position mod the window size.
    enum : uint32_t { LOWER = 0, HIGHER = 1 };
    struct Node {
        int32_t child[2];  // subtrees of positions whose bytes sort LOWER and HIGHER
        // The walk for one position learns how far this node's predecessor
        // agrees with it; the walk for the next position then knows this node
        // agrees at least one byte less far, and starts comparing there.
        uint32_t hintFor;  // the position + 1 that the hint serves
        uint32_t hintLength;
    };

    const uint8_t* data_;
    size_t size_;
    uint32_t rootShift_;              // 32 less the bits of a root hash
    uint32_t slotMask_;               // node slots less one, a power of two less one
    std::vector<int32_t> roots_;      // tree of each three-byte hash
    std::vector<int32_t> lastPairs_;  // newest position of each two-byte value
    std::vector<Node> nodes_;
    uint64_t visited_ = 0;
};

}  // namespace quarendale

#endif
