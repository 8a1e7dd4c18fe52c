#include "packer/optimal_parse.h"

#include <algorithm>
#include <vector>

#include "packer/copy_forms.h"
#include "packer/tree_match_finder.h"

namespace {

enum : uint32_t {
    FORM_COUNT = 5,
    // Positions whose ranges are waiting for their shortest length; more
    // than any form's shortest length.
    PENDING_SLOTS = 8,
};

// A range of next positions [from + minLength, end] that one copy form
// reaches from position `from` at cost cost[from] + the form's bits.
struct Reach {
    uint32_t cost;  // total cost on arriving
    uint32_t end;
    uint32_t from;
    uint32_t offset;
};

// The cheapest open reach of one form. Ranges open in order of their start
// (start = from + the form's shortest length), and, because a match at one
// position is at most one byte shorter at the next, their ends never go down
// either: a reach that is dearer than a later one can never win again, and
// those that are left form a queue of rising cost, the cheapest in front.
class CheapestReach {
public:
    CheapestReach() : slots_(kCapacity) {}

    void Open(const Reach& reach)
    {
        while (tail_ != head_ && slots_[(tail_ - 1) & kMask].cost >= reach.cost) tail_--;
        slots_[tail_++ & kMask] = reach;
    }

    // The cheapest reach covering position, or null.
    const Reach* At(uint32_t position)
    {
        while (head_ != tail_ && slots_[head_ & kMask].end < position) head_++;
        return head_ != tail_ ? &slots_[head_ & kMask] : nullptr;
    }

private:
    // Open reaches end at most the longest copy past their start.
    static constexpr uint32_t kCapacity = 1u << 17;
    static constexpr uint32_t kMask = kCapacity - 1;
    std::vector<Reach> slots_;
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
};

// The longest match at or within maxOffset, from matches in increasing length
// and offset; length 0 when there is none.
Match LongestWithin(const MatchList& matches, uint32_t maxOffset)
{
    Match longest{0, 0};
    for (const Match& match : matches) {
        if (match.offset > maxOffset) break;
        longest = match;
    }
    return longest;
}

}  // namespace

PackItems OptimalParse(const uint8_t* data, size_t size)
{
    const uint32_t n = static_cast<uint32_t>(size);
    // The cheapest way found to cover data[0, p), and its last item.
    std::vector<uint32_t> cost(n + 1);
    std::vector<uint32_t> lastLength(n + 1);
    std::vector<uint16_t> lastOffset(n + 1);

    TreeMatchFinder finder(data, size);
    MatchList matches;
    CheapestReach cheapest[FORM_COUNT];
    // Reaches found at recent positions that do not cover anything yet.
    struct Pending {
        bool open;
        uint32_t end;
        uint32_t offset;
    };
    Pending pending[FORM_COUNT][PENDING_SLOTS] = {};

    cost[0] = 0;
    for (uint32_t p = 0; p <= n; p++) {
        if (p > 0) {
            uint32_t bestCost = cost[p - 1] + LITERAL_BITS;
            uint32_t bestLength = 1;
            uint32_t bestOffset = 0;
            for (uint32_t f = 0; f < FORM_COUNT; f++) {
                const CopyFormLimits& form = kCopyForms[f];
                if (p >= form.minLength) {
                    uint32_t from = p - form.minLength;
                    Pending& waiting = pending[f][from % PENDING_SLOTS];
                    if (waiting.open) {
                        cheapest[f].Open(Reach{cost[from] + ItemBits(form.bytes), waiting.end, from, waiting.offset});
                        waiting.open = false;
                    }
                }
                const Reach* reach = cheapest[f].At(p);
                if (reach && reach->cost < bestCost) {
                    bestCost = reach->cost;
                    bestLength = p - reach->from;
                    bestOffset = reach->offset;
                }
            }
            cost[p] = bestCost;
            lastLength[p] = bestLength;
            lastOffset[p] = static_cast<uint16_t>(bestOffset);
        }
        if (p == n) break;

        finder.FindAndAdd(p, matches);
        for (uint32_t f = 0; f < FORM_COUNT; f++) {
            const CopyFormLimits& form = kCopyForms[f];
            Match longest = LongestWithin(matches, form.maxOffset);
            if (longest.length >= form.minLength) {
                pending[f][p % PENDING_SLOTS] = Pending{true, p + std::min(longest.length, form.maxLength), longest.offset};
            }
        }
    }

    PackItems items;
    for (uint32_t p = n; p > 0; p -= lastLength[p]) {
        items.push_back(lastOffset[p] == 0 ? LiteralItem() : CopyItem(lastLength[p], lastOffset[p]));
    }
    std::reverse(items.begin(), items.end());
    return items;
}
