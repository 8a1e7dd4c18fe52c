// A bounded hash-chain match finder for the fast parse: quick, not thorough.
#ifndef QUARENDALE_PACKER_HASH_CHAIN_FINDER_H
#define QUARENDALE_PACKER_HASH_CHAIN_FINDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/match.h"

namespace quarendale {

class HashChainFinder {
public:
    HashChainFinder(const uint8_t* data, size_t size);

    // Matches for data[position...] among the positions added so far, then
    // adds position. Positions go in increasing order, each exactly once,
    // through either FindAndAdd or Add.
    void FindAndAdd(size_t position, MatchList& matches);
    void Add(size_t position);

private:
    uint32_t Hash3(size_t position) const;

    const uint8_t* data_;
    size_t size_;
    std::vector<int32_t> lastPair_;   // newest position of each two-byte value
    std::vector<int32_t> hashHead_;   // newest position of each three-byte hash
    std::vector<int32_t> hashChain_;  // previous position of the same hash, by position mod window
};

}  // namespace quarendale

#endif
