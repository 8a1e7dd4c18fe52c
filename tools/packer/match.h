// What a match finder reports at one position.
#ifndef QUARENDALE_PACKER_MATCH_H
#define QUARENDALE_PACKER_MATCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "packer/copy_forms.h"

namespace quarendale {

struct Match {
    uint32_t length;  // bytes that agree, at most 65,537
    uint32_t offset;  // 1..65,535 back
};

// Matches in increasing length; each one is the nearest the finder saw for
// every length above the previous entry's, up to its own.
using MatchList = std::vector<Match>;

// The offset reaches of the copy forms: short copies, extended short copies,
// near copies, and the rest, which reach the whole window.
enum : uint32_t { REACH_COUNT = 4 };
constexpr uint32_t kReachLimits[REACH_COUNT] = {SHORT_COPY_MAX_OFFSET, EXTENDED_COPY_MAX_OFFSET,
                                                NEAR_COPY_MAX_OFFSET, COPY_MAX_OFFSET};
// The longest copy that any form of each reach writes, past which a longer
// match in that reach is worth nothing: the short forms' length, the near
// copy's; the widest reach takes the longest copy.
constexpr uint32_t kReachCaps[REACH_COUNT] = {SHORT_COPY_MAX_LENGTH, SHORT_COPY_MAX_LENGTH,
                                              NEAR_COPY_MAX_LENGTH, COPY_MAX_LENGTH};

// The longest match within each reach (length 0: none). All an optimal
// parse needs to know about one position: a match of length L at offset O
// also gives every shorter length at O.
struct LongestByReach {
    Match within[REACH_COUNT];
};

inline void ClearReaches(LongestByReach& longest)
{
    for (Match& m : longest.within) m = Match{0, 0};
}

// Counts match into every reach that it lies in.
inline void OfferMatch(LongestByReach& longest, const Match& match)
{
    for (uint32_t k = 0; k < REACH_COUNT; k++) {
        Match& held = longest.within[k];
        if (match.offset <= kReachLimits[k] && match.length > held.length) held = match;
    }
}

// Bytes from a and b that agree, counting from `from`, at most limit; eight
// at a time, the first differing byte found from the lowest differing bit.
inline uint32_t ExtendMatch(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit)
{
    uint32_t length = from;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (length + 8 <= limit) {
        uint64_t wordA, wordB;
        std::memcpy(&wordA, a + length, 8);
        std::memcpy(&wordB, b + length, 8);
        if (wordA != wordB) return length + static_cast<uint32_t>(__builtin_ctzll(wordA ^ wordB) >> 3);
        length += 8;
    }
#endif
    while (length < limit && a[length] == b[length]) length++;
    return length;
}

}  // namespace quarendale

#endif
