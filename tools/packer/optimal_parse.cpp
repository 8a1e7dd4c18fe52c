#include "packer/optimal_parse.h"

#include <algorithm>
#include <vector>

#include "packer/cheapest_reach.h"
#include "packer/copy_forms.h"
#include "packer/tree_match_finder.h"

namespace {

// Lengths up to NEAR_MAX_LENGTH are relaxed one by one; past it only the far
// copy (up to FAR_MAX_LENGTH) and the long copy reach, each over a range. A
// long copy of 130 bytes or fewer is never needed: a far copy of the same
// length and offset is cheaper.
enum : uint32_t {
    FAR_RANGE_MIN = NEAR_MAX_LENGTH + 1,
    LONG_RANGE_MIN = FAR_MAX_LENGTH + 1,
};

// The cheapest way found to reach a position: its cost in the top bits, then
// the last item's length and offset, so that the smaller of two is the
// cheaper. Costs stay below 2^31 (at most 9 bits a byte for 4,000,000 bytes).
using Arrival = uint64_t;

constexpr Arrival MakeArrival(uint32_t cost, uint32_t length, uint32_t offset)
{
    return static_cast<Arrival>(cost) << 33 | static_cast<Arrival>(length) << 16 | offset;
}
constexpr uint32_t CostOf(Arrival a) { return static_cast<uint32_t>(a >> 33); }
constexpr uint32_t LengthOf(Arrival a) { return static_cast<uint32_t>(a >> 16) & 0x1FFFF; }
constexpr uint32_t OffsetOf(Arrival a) { return static_cast<uint32_t>(a) & 0xFFFF; }

// The longest match of each offset reach: short, extended, near, and the
// whole window.
struct ReachMatches {
    Match within31, within255, within1023, anywhere;
};

ReachMatches LongestPerReach(const MatchList& matches)
{
    ReachMatches longest{};
    // In increasing length and offset: the last within a reach is its longest.
    for (const Match& match : matches) {
        if (match.offset <= SHORT_MAX_OFFSET) longest.within31 = match;
        if (match.offset <= EXTENDED_MAX_OFFSET) longest.within255 = match;
        if (match.offset <= NEAR_MAX_OFFSET) longest.within1023 = match;
        longest.anywhere = match;
    }
    return longest;
}

}  // namespace

PackItems OptimalParse(const uint8_t* data, size_t size)
{
    const uint32_t n = static_cast<uint32_t>(size);
    const uint32_t shortBits = ItemBits(CopyFormBytes(CopyForm::Short));
    const uint32_t extendedBits = ItemBits(CopyFormBytes(CopyForm::Extended));
    const uint32_t nearBits = ItemBits(CopyFormBytes(CopyForm::Near));
    const uint32_t farBits = ItemBits(CopyFormBytes(CopyForm::Far));
    const uint32_t longBits = ItemBits(CopyFormBytes(CopyForm::Long));

    std::vector<Arrival> best(n + 1, ~Arrival{0});
    best[0] = MakeArrival(0, 0, 0);
    TreeMatchFinder finder(data, size);
    MatchList matches;
    CheapestReach farReach(FAR_RANGE_MIN, FAR_MAX_LENGTH);
    CheapestReach longReach(LONG_RANGE_MIN, COPY_MAX_LENGTH);

    for (uint32_t p = 0;; p++) {
        for (CheapestReach* ranges : {&farReach, &longReach}) {
            if (const Reach* r = ranges->At(p)) best[p] = std::min(best[p], MakeArrival(r->cost, p - r->from, r->offset));
        }
        if (p == n) break;
        const uint32_t cost = CostOf(best[p]);
        auto relax = [&](uint32_t length, uint32_t bits, uint32_t offset) {
            best[p + length] = std::min(best[p + length], MakeArrival(cost + bits, length, offset));
        };
        relax(1, LITERAL_BITS, 0);

        finder.FindAndAdd(p, matches);
        if (matches.empty()) continue;
        const ReachMatches longest = LongestPerReach(matches);

        // Lengths 2 and 3: short copy, else extended short copy.
        for (uint32_t length = COPY_MIN_LENGTH; length <= std::min<uint32_t>(SHORT_MAX_LENGTH, longest.within255.length); length++) {
            if (length <= longest.within31.length) {
                relax(length, shortBits, longest.within31.offset);
            } else {
                relax(length, extendedBits, longest.within255.offset);
            }
        }
        // Lengths 4 to 19: near copy, else far copy.
        const uint32_t nearEnd = std::min<uint32_t>(NEAR_MAX_LENGTH, longest.within1023.length);
        for (uint32_t length = NEAR_MIN_LENGTH; length <= nearEnd; length++) {
            relax(length, nearBits, longest.within1023.offset);
        }
        const uint32_t farEnd = std::min<uint32_t>(NEAR_MAX_LENGTH, longest.anywhere.length);
        for (uint32_t length = std::max<uint32_t>(FAR_MIN_LENGTH, nearEnd + 1); length <= farEnd; length++) {
            relax(length, farBits, longest.anywhere.offset);
        }
        // Longer: one range for the far copy, one for the long copy.
        if (longest.anywhere.length >= FAR_RANGE_MIN) {
            farReach.Add(Reach{p + FAR_RANGE_MIN, p + std::min<uint32_t>(FAR_MAX_LENGTH, longest.anywhere.length),
                               cost + farBits, p, longest.anywhere.offset});
        }
        if (longest.anywhere.length >= LONG_RANGE_MIN) {
            longReach.Add(Reach{p + LONG_RANGE_MIN, p + longest.anywhere.length, cost + longBits, p,
                                longest.anywhere.offset});
        }
    }

    PackItems items;
    for (uint32_t p = n; p > 0; p -= LengthOf(best[p])) {
        uint32_t offset = OffsetOf(best[p]);
        items.push_back(offset == 0 ? LiteralItem() : CopyItem(LengthOf(best[p]), offset));
    }
    std::reverse(items.begin(), items.end());
    return items;
}
