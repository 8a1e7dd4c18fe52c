/*
 * Keeps two indexes over the positions added so far: the newest position of each byte pair, and
 * chains of positions sharing a three-byte hash, held in a ring as large as the window. A search
 * takes the pair's match first, then walks the chain from newest to oldest, reporting a candidate
 * only when it beats the best length so far. Lengths and offsets therefore both rise through the
 * list.
 */
#include "packer/hash_chain_finder.h"

#include <algorithm>

#include "packer/copy_forms.h"

namespace quarendale {

namespace {

enum : uint32_t {
    HASH_BITS = 16,
    WINDOW_SLOTS = 65536,  // a power of two above the largest offset
    CHAIN_DEPTH = 48,      // candidates looked at past the nearest pair
    GOOD_ENOUGH_LENGTH = 258,
};

}  // namespace

HashChainFinder::HashChainFinder(const uint8_t* data, size_t size)
    : data_(data),
      size_(size),
      lastPair_(65536, -1),
      hashHead_(1u << HASH_BITS, -1),
      hashChain_(WINDOW_SLOTS, -1)
{
}

uint32_t HashChainFinder::Hash3(size_t position) const
{
    const uint8_t* p = data_ + position;
    uint32_t value = p[0] | p[1] << 8 | p[2] << 16;
    return (value * 2654435761u) >> (32 - HASH_BITS);
}

void HashChainFinder::Add(size_t position)
{
    // The last byte starts no pair, and the one before it starts a pair but no three-byte hash, so
    // each index stops where its read would pass the end.
    if (position + 1 >= size_) return;
    lastPair_[data_[position] | data_[position + 1] << 8] = static_cast<int32_t>(position);
    if (position + 2 >= size_) return;
    uint32_t hash = Hash3(position);
    // The old head has to be saved in the slot before the next line overwrites it, or the rest of
    // the chain is lost.
    hashChain_[position & (WINDOW_SLOTS - 1)] = hashHead_[hash];
    hashHead_[hash] = static_cast<int32_t>(position);
}

void HashChainFinder::FindAndAdd(size_t position, MatchList& matches)
{
    matches.clear();
    if (position + 1 >= size_) {
        Add(position);
        return;
    }
    const uint8_t* current = data_ + position;
    uint32_t limit = static_cast<uint32_t>(std::min<size_t>(COPY_MAX_LENGTH, size_ - position));
    // Negative near the start of the input, where the empty mark -1 would pass as recent enough;
    // hence the separate tests against 0.
    int64_t oldest = static_cast<int64_t>(position) - COPY_MAX_OFFSET;
    uint32_t best = 1;

    // The newest position with the same two bytes is the nearest match of
    // every length from 2; short copies live on small offsets.
    int32_t pair = lastPair_[current[0] | current[1] << 8];
    if (pair >= 0 && pair >= oldest) {
        best = ExtendMatch(current, data_ + pair, 2, limit);
        matches.push_back(Match{best, static_cast<uint32_t>(position - pair)});
    }
    if (position + 2 < size_ && best < GOOD_ENOUGH_LENGTH && best < limit) {
        int32_t candidate = hashHead_[Hash3(position)];
        for (uint32_t depth = 0; depth < CHAIN_DEPTH && candidate >= 0 && candidate >= oldest; depth++) {
            const uint8_t* earlier = data_ + candidate;
            // best is below limit here, so both reads stay inside the data. A candidate that
            // differs at this byte cannot be longer than best.
            if (earlier[best] == current[best]) {
                uint32_t length = ExtendMatch(current, earlier, 0, limit);
                if (length > best) {
                    best = length;
                    matches.push_back(Match{length, static_cast<uint32_t>(position - candidate)});
                    if (best >= GOOD_ENOUGH_LENGTH || best == limit) break;
                }
            }
            int32_t previous = hashChain_[candidate & (WINDOW_SLOTS - 1)];
            if (previous >= candidate) break;  // the slot was reused by a newer position
            candidate = previous;
        }
    }
    // Added only after the search, so that a position never finds itself.
    Add(position);
}

}  // namespace quarendale
