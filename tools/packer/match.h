// What a match finder reports at one position.
#ifndef QUARENDALE_PACKER_MATCH_H
#define QUARENDALE_PACKER_MATCH_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct Match {
    uint32_t length;  // bytes that agree, at most 65,537
    uint32_t offset;  // 1..65,535 back
};

// Matches in increasing length; each one is the nearest the finder saw for
// every length above the previous entry's, up to its own.
using MatchList = std::vector<Match>;

// Bytes from a and b that agree, counting from `from`, at most limit.
inline uint32_t ExtendMatch(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit)
{
    uint32_t length = from;
    while (length < limit && a[length] == b[length]) length++;
    return length;
}

#endif
