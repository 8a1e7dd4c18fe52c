#include "packer/optimal_parse.h"

#include <algorithm>
#include <vector>

#include "packer/cheapest_reach.h"
#include "packer/copy_forms.h"
#include "packer/exact_match_finder.h"

namespace quarendale {

namespace {

// Lengths up to NEAR_COPY_MAX_LENGTH are relaxed one by one; past it only the far
// copy (up to FAR_COPY_MAX_LENGTH) and the long copy reach, each over a range. A
// long copy of 130 bytes or fewer is never needed: a far copy of the same
// length and offset is cheaper.
enum : uint32_t {
    FAR_RANGE_MIN = NEAR_COPY_MAX_LENGTH + 1,
    LONG_RANGE_MIN = FAR_COPY_MAX_LENGTH + 1,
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

// Offers the copies of lengths first..last (none when last < first) from
// the position that `from` points at, all at one cost and offset.
inline void OfferLengths(Arrival* from, uint32_t first, uint32_t last, uint32_t cost, uint32_t offset)
{
    for (uint32_t length = first; length <= last; length++) {
        from[length] = std::min(from[length], MakeArrival(cost, length, offset));
    }
}

}  // namespace

PackItems OptimalParse(const uint8_t* data, size_t size, size_t suffixFrom)
{
    const uint32_t n = static_cast<uint32_t>(size);
    const uint32_t shortBits = ItemBits(CopyFormBytes(CopyForm::Short));
    const uint32_t extendedBits = ItemBits(CopyFormBytes(CopyForm::Extended));
    const uint32_t nearBits = ItemBits(CopyFormBytes(CopyForm::Near));
    const uint32_t farBits = ItemBits(CopyFormBytes(CopyForm::Far));
    const uint32_t longBits = ItemBits(CopyFormBytes(CopyForm::Long));

    std::vector<Arrival> best(n + 1, ~Arrival{0});
    best[0] = MakeArrival(0, 0, 0);
    ExactMatchFinder finder(data, size, suffixFrom);
    LongestByReach reaches;
    CheapestReach farReach(FAR_RANGE_MIN, FAR_COPY_MAX_LENGTH);
    // No range covers more positions than the input has: a small input
    // needs only a small queue.
    CheapestReach longReach(LONG_RANGE_MIN, std::min<uint32_t>(COPY_MAX_LENGTH, n));

    Arrival* arrivals = best.data();
    // The ranges that reach q count once every copy ending at q is offered.
    auto settle = [&](uint32_t q) {
        Arrival here = arrivals[q];
        if (const Reach* r = farReach.At(q))
            here = std::min(here, MakeArrival(r->cost, q - r->from, r->offset));
        if (const Reach* r = longReach.At(q))
            here = std::min(here, MakeArrival(r->cost, q - r->from, r->offset));
        arrivals[q] = here;
    };
    settle(0);
    for (uint32_t p = 0; p < n; p++) {
        const uint32_t cost = CostOf(arrivals[p]);
        Arrival* from = arrivals + p;
        OfferLengths(from, 1, 1, cost + LITERAL_BITS, 0);
        // Only a literal from here reaches p + 1, and the ranges added from
        // here start further on, so p + 1 is settled already.
        settle(p + 1);
        // When p + 1 costs no more than p, its copies of 4 to 18 bytes beat
        // this position's of 5 to 19 to the same ends (it holds every match
        // of this one, a byte shorter, and wins ties by the shorter length),
        // so only the 4-byte copy is worth offering. Inside long matches,
        // where one range reaches many positions at one cost, that is most of
        // them.
        const uint32_t nearFarCap =
            CostOf(arrivals[p + 1]) <= cost ? NEAR_COPY_MIN_LENGTH : NEAR_COPY_MAX_LENGTH;

        finder.Find(p, reaches);
        const Match& within31 = reaches.within[0];
        const Match& within255 = reaches.within[1];
        const Match& within1023 = reaches.within[2];
        const Match& anywhere = reaches.within[3];
        if (anywhere.length == 0) continue;

        // Lengths 2 and 3: short copy, else extended short copy.
        const uint32_t shortEnd = std::min<uint32_t>(SHORT_COPY_MAX_LENGTH, within31.length);
        OfferLengths(from, COPY_MIN_LENGTH, shortEnd, cost + shortBits, within31.offset);
        OfferLengths(from, std::max<uint32_t>(COPY_MIN_LENGTH, shortEnd + 1),
                     std::min<uint32_t>(SHORT_COPY_MAX_LENGTH, within255.length), cost + extendedBits,
                     within255.offset);
        // Lengths 4 to 19: near copy, else far copy.
        const uint32_t nearEnd = std::min<uint32_t>(NEAR_COPY_MAX_LENGTH, within1023.length);
        OfferLengths(from, NEAR_COPY_MIN_LENGTH, std::min(nearEnd, nearFarCap), cost + nearBits,
                     within1023.offset);
        OfferLengths(from, std::max<uint32_t>(FAR_COPY_MIN_LENGTH, nearEnd + 1),
                     std::min(nearFarCap, anywhere.length), cost + farBits, anywhere.offset);
        // Longer: one range for the far copy, one for the long copy.
        if (anywhere.length >= FAR_RANGE_MIN) {
            farReach.Add(Reach{p + FAR_RANGE_MIN,
                               p + std::min<uint32_t>(FAR_COPY_MAX_LENGTH, anywhere.length), cost + farBits,
                               p, anywhere.offset});
        }
        if (anywhere.length >= LONG_RANGE_MIN) {
            longReach.Add(
                Reach{p + LONG_RANGE_MIN, p + anywhere.length, cost + longBits, p, anywhere.offset});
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

}  // namespace quarendale
