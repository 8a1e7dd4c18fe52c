// Matches for positions inside long runs of one byte value.
//
// In a run of byte b that has r bytes left from position i (the run ends at
// e = i + r), an earlier position j of b agrees with i for min(r, r_j) bytes
// when its own run has r_j != r bytes left, and for r + (how far e and j + r
// agree) when r_j == r. Such positions j sit r bytes before the end of every
// earlier run of b at least r long. So inside a run, offset 1 gives every
// length up to r, and longer matches come only from earlier runs at least as
// long, at the offset between the two run ends. A binary tree does badly
// here (its walk meets one node for every run length on the way), so
// positions of long runs stay out of the tree and are answered from the list
// of earlier long runs of the same byte.
#ifndef QUARENDALE_PACKER_LONG_RUN_FINDER_H
#define QUARENDALE_PACKER_LONG_RUN_FINDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/match.h"

namespace quarendale {

class LongRunFinder {
public:
    // A position is in a long run when at least LONG_RUN_MIN bytes of its run
    // are left. Below that the tree copes; above it the list of earlier long
    // runs stays short enough (at most one per LONG_RUN_MIN bytes of window).
    enum : uint32_t { LONG_RUN_MIN = 64 };

    LongRunFinder(const uint8_t* data, size_t size);

    // Bytes of the run of equal bytes left from position, position included
    // (at most 65,535: longer runs count as that long).
    uint32_t RunLeft(size_t position) const { return runLeft_[position]; }

    // Adds to `longest` the matches of a position with RunLeft >= LONG_RUN_MIN.
    // At the first byte of a run, `longest` must already hold the matches of
    // up to LONG_RUN_MIN - 1 bytes (from the tree, which holds every position
    // with less of its run left); inside a run offset 1 gives those. Call it
    // for every such position, in increasing order.
    void Find(size_t position, LongestByReach& longest);

private:
    struct Run {
        uint32_t end;  // the first position past the run
        uint32_t length;
    };
    struct Candidate {
        uint32_t length;  // of the earlier run
        uint32_t offset;  // between the two run ends
    };

    void StartRun(size_t position, LongestByReach& longest);
    void SortCandidates(uint32_t runLength);
    // How far data[a...] and data[b...] agree, at most limit, a run at a time.
    uint32_t Agreement(size_t a, size_t b, uint32_t limit) const;

    const uint8_t* data_;
    size_t size_;
    std::vector<uint16_t> runLeft_;
    size_t runEnd_ = 0;                       // the end of the run of the last position asked for
    std::vector<std::vector<Run>> longRuns_;  // earlier long runs, by byte value, oldest first
    std::vector<Candidate> candidates_;       // for the current run, longest earlier run first
    std::vector<Candidate> sorted_;
    std::vector<uint32_t> counts_;
    size_t entered_ = 0;       // candidates whose run is long enough so far
    LongestByReach beyond_{};  // best agreement past the run end, by reach
    uint32_t agreeCap_ = 0;
};

}  // namespace quarendale

#endif
