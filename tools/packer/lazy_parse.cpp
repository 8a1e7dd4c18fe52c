#include "packer/lazy_parse.h"

#include <algorithm>

#include "packer/copy_forms.h"
#include "packer/hash_chain_finder.h"

namespace quarendale {

namespace {

struct Choice {
    int64_t savedBits;  // against writing the same bytes as literals
    uint32_t length;
    uint32_t offset;
};

int64_t SavedBits(uint32_t length, uint32_t offset)
{
    uint32_t bytes = CopyFormBytes(CheapestCopyForm(length, offset));
    return static_cast<int64_t>(LITERAL_BITS) * length - ItemBits(bytes);
}

// A match may pay more when cut down to the longest length of a cheaper form.
Choice BestChoice(const MatchList& matches)
{
    Choice best{0, 1, 0};
    for (const Match& match : matches) {
        const uint32_t cuts[] = {match.length, std::min<uint32_t>(match.length, SHORT_COPY_MAX_LENGTH),
                                 std::min<uint32_t>(match.length, NEAR_COPY_MAX_LENGTH),
                                 std::min<uint32_t>(match.length, FAR_COPY_MAX_LENGTH)};
        for (uint32_t length : cuts) {
            int64_t saved = SavedBits(length, match.offset);
            if (saved > best.savedBits) best = Choice{saved, length, match.offset};
        }
    }
    return best;
}

}  // namespace

PackItems LazyParse(const uint8_t* data, size_t size)
{
    PackItems items;
    HashChainFinder finder(data, size);
    MatchList matches;
    size_t position = 0;
    Choice current{0, 1, 0};
    if (size > 0) {
        finder.FindAndAdd(0, matches);
        current = BestChoice(matches);
    }
    while (position < size) {
        // Say position is 10 and the copy has length 5: after a look at 11, added is 12, so 12 to
        // 14 are added below and 15 is searched next.
        size_t added = position + 1;  // positions below this are in the finder
        if (current.savedBits > 0 && position + 1 < size) {
            finder.FindAndAdd(position + 1, matches);
            added = position + 2;
            Choice next = BestChoice(matches);
            if (next.savedBits > current.savedBits) {
                items.push_back(LiteralItem());
                position++;
                // The finder already holds this position, so continue must skip the search at the
                // loop's end.
                current = next;
                continue;
            }
        }
        if (current.savedBits > 0) {
            items.push_back(CopyItem(current.length, current.offset));
        } else {
            items.push_back(LiteralItem());
        }
        size_t end = position + current.length;
        for (size_t p = added; p < end; p++) finder.Add(p);
        position = end;
        if (position < size) {
            finder.FindAndAdd(position, matches);
            current = BestChoice(matches);
        }
    }
    return items;
}

}  // namespace quarendale
