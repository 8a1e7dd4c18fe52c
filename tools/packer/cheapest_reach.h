// The cheapest of a set of ranges with one cost each, asked position by
// position: for the optimal parse, the copies of one form whose lengths come
// in a range.
#ifndef QUARENDALE_PACKER_CHEAPEST_REACH_H
#define QUARENDALE_PACKER_CHEAPEST_REACH_H

#include <cstdint>
#include <memory>

namespace quarendale {

// A range of positions [start, end] reached at one cost, by a copy from
// position `from` at `offset`.
struct Reach {
    uint32_t start;
    uint32_t end;
    uint32_t cost;
    uint32_t from;
    uint32_t offset;
};

// Ranges must be added with starts and ends that never go down, and asked
// for at positions that never go down. Then a range that costs no less than
// a later one can never be the cheapest again, so the ranges that are left
// form a queue of rising cost and rising end, the cheapest in front.
class CheapestReach {
public:
    // startLead: how far, at most, a range starts beyond the last position
    // asked for when it is added. longest: the most positions one range covers.
    CheapestReach(uint32_t startLead, uint32_t longest);

    void Add(const Reach& reach)
    {
        // Inside a long match every position adds a range to the same end,
        // most often at a higher cost. The last one added is still held (only
        // later ones or its end could drop it), so such a range could never
        // be the cheapest. On equal cost it stays: the later range wins ties.
        if (waitingTail_ != 0 && reach.end == lastEnd_ && reach.cost > lastCost_) return;
        lastEnd_ = reach.end;
        lastCost_ = reach.cost;
        waiting_[waitingTail_++ & waitingMask_] = reach;
    }

    // The cheapest range covering position, or null.
    const Reach* At(uint32_t position)
    {
        while (waitingHead_ != waitingTail_ && waiting_[waitingHead_ & waitingMask_].start <= position) {
            Open(waiting_[waitingHead_++ & waitingMask_]);
        }
        while (openHead_ != openTail_ && open_[openHead_ & openMask_].end < position) openHead_++;
        return openHead_ != openTail_ ? &open_[openHead_ & openMask_] : nullptr;
    }

private:
    void Open(const Reach& reach)
    {
        while (openTail_ != openHead_ && open_[(openTail_ - 1) & openMask_].cost >= reach.cost) openTail_--;
        open_[openTail_++ & openMask_] = reach;
    }

    // Left uninitialised: only entries between a head and a tail are read,
    // and the long-copy queue may be megabytes that a small input never
    // touches.
    std::unique_ptr<Reach[]> waiting_;  // added, not started yet
    std::unique_ptr<Reach[]> open_;     // started, not all ended
    uint32_t waitingMask_, openMask_;
    uint32_t waitingHead_ = 0, waitingTail_ = 0;
    uint32_t openHead_ = 0, openTail_ = 0;
    uint32_t lastEnd_ = 0, lastCost_ = 0;  // of the last range added
};

}  // namespace quarendale

#endif
