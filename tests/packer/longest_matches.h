// The longest match at every position, found by trying every offset: what
// the packer's tests hold its finders and its parse to. Slow on purpose, and
// written from the bytes alone.
#ifndef QUARENDALE_TESTS_PACKER_LONGEST_MATCHES_H
#define QUARENDALE_TESTS_PACKER_LONGEST_MATCHES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// longest[i][r]: how many bytes from i agree with those an offset back, at
// the best offset from 1 to reaches[r] (and to i), with no cap on the length.
// Built from the end, where the agreement at i and offset o is one more than
// at i + 1 when the bytes at i agree.
inline std::vector<std::vector<size_t>> LongestWithinReaches(const std::vector<uint8_t>& data,
                                                             const std::vector<size_t>& reaches)
{
    const size_t n = data.size();
    std::vector<std::vector<size_t>> longest(n, std::vector<size_t>(reaches.size()));
    std::vector<size_t> agree(n + 1, 0), next(n + 1, 0);  // by offset, for i + 1 and i
    for (size_t i = n; i-- > 0;) {
        for (size_t offset = 1; offset <= i; offset++) {
            next[offset] = data[i] == data[i - offset] ? 1 + agree[offset] : 0;
        }
        std::swap(agree, next);
        for (size_t r = 0; r < reaches.size(); r++) {
            size_t best = 0;
            for (size_t offset = 1; offset <= std::min(i, reaches[r]); offset++)
                best = std::max(best, agree[offset]);
            longest[i][r] = best;
        }
    }
    return longest;
}

#endif
