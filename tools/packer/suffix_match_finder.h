// An exact match finder whose work per position is bounded whatever the
// input: the longest match within each offset reach, from a suffix array.
//
// Sorted by their bytes, the suffixes that agree longest with the one at a
// position are its neighbours: how far two suffixes agree is the least of the
// common prefixes between them in sorted order. So of the earlier positions
// within a reach, the one that agrees longest is the nearest in sorted order
// on one side or the other. Each reach keeps the sorted places of the
// positions within it in a set, and asks it for the two neighbours.
//
// It costs a suffix array and its tables up front (about 15 bytes per input
// byte, twice that while sorting, and a 64 MB table of three-byte starts that
// the system fills in only where it is touched), which the binary tree does
// without on ordinary data; on periodic data with a little noise, where the
// tree's walks grow long, this one keeps its pace.
#ifndef QUARENDALE_PACKER_SUFFIX_MATCH_FINDER_H
#define QUARENDALE_PACKER_SUFFIX_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "packer/match.h"

namespace quarendale {

// A set of numbers below a bound, with the nearest member below or above
// any number: a bit per number, and a bit per word of the level below it.
class SortedPlaceSet {
public:
    explicit SortedPlaceSet(uint32_t bound);
    void Insert(uint32_t place);
    void Erase(uint32_t place);
    // The largest member below place, or the smallest above it; -1 if none.
    int64_t Below(uint32_t place) const;
    int64_t Above(uint32_t place) const;
    // Starts loading the word of place, for a call to come.
    void Prefetch(uint32_t place) const { __builtin_prefetch(&levels_[0][place >> 6], 1); }

private:
    std::vector<std::vector<uint64_t>> levels_;
};

// The least of any range of a fixed array of lengths, saturated at
// SATURATED: a sparse table over blocks, and each block's running minima from
// either end, kept beside each value so that one end of a range is one load.
class RangeMinimum {
public:
    enum : uint32_t { SATURATED = 65535 };
    explicit RangeMinimum(const std::vector<uint32_t>& values);
    // The least of values[first..last], first <= last; SATURATED when that
    // is SATURATED or more.
    uint32_t Min(uint32_t first, uint32_t last) const;
    // Starts loading what Min(first, last) will read.
    void Prefetch(uint32_t first, uint32_t last) const;

private:
    enum : uint32_t { BLOCK_BITS = 5 };
    struct Cell {
        uint16_t value;
        uint16_t fromStart;  // least from the block's start up to here
        uint16_t toEnd;      // least from here to the block's end
    };
    std::vector<Cell> cells_;
    std::vector<std::vector<uint16_t>> table_;  // table_[j][b]: least of blocks b .. b + 2^j - 1
};

class SuffixMatchFinder {
public:
    // Finds matches for positions from `first` on; the positions before it
    // serve as sources only.
    SuffixMatchFinder(const uint8_t* data, size_t size, size_t first);

    // The longest match within each reach, capped at kReachCaps. Call for
    // every position from `first` up, once each.
    void Find(size_t position, LongestByReach& longest);

private:
    // Sorted-place sets for the two widest reaches. The places a position's
    // neighbours have are scattered over the tables, so a batch of positions
    // is asked of the sets first, and then their lengths are worked out with
    // the tables told AHEAD positions in advance what is coming.
    enum : uint32_t { SET_COUNT = 2, BATCH = 1024, AHEAD = 16 };
    struct Neighbours {
        int64_t below[SET_COUNT];
        int64_t above[SET_COUNT];
    };
    struct FreeDeleter {
        void operator()(uint32_t* p) const { std::free(p); }
    };

    void FillBatch(size_t from);
    void FindLengths(size_t position, const Neighbours& near, LongestByReach& longest);
    void NoteStart(size_t position);
    Match Within1023(size_t position, const Neighbours& near) const;
    Match Anywhere(size_t position, uint32_t place, const Neighbours& near) const;

    const uint8_t* data_;
    size_t size_;
    size_t base_;                     // the first position the arrays cover
    std::vector<uint32_t> suffixes_;  // positions less base_, in sorted order
    std::vector<uint32_t> place_;     // the sorted place of each position less base_
    RangeMinimum common_;
    std::vector<SortedPlaceSet> sets_;
    // The nearest earlier start (position + 1, 0 for none) of every two- and
    // three-byte value; the larger table is left to the system to clear, a
    // page at a time as it is touched.
    std::vector<uint32_t> lastPairs_;
    std::unique_ptr<uint32_t[], FreeDeleter> lastTriples_;
    LongestByReach last_{};  // what the last position was given
    std::vector<Neighbours> neighbours_ = std::vector<Neighbours>(BATCH);
    std::vector<LongestByReach> found_ = std::vector<LongestByReach>(BATCH);
    size_t batchStart_, batchEnd_;
};

}  // namespace quarendale

#endif
