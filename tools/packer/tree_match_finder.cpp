#include "packer/tree_match_finder.h"

#include <algorithm>

#include "packer/copy_forms.h"

namespace quarendale {

namespace {

enum : uint32_t {
    WINDOW_SLOTS = 65536,  // a power of two above the largest offset
    ROOT_HASH_BITS_MIN = 10,
    ROOT_HASH_BITS_MAX = 17,
};

// The tables are sized by the input: most payloads are a few KB, and
// clearing tables of several MB for each would cost more than packing it.
// Fewer slots lose nothing while every position has its own; fewer roots
// only mean more hashes alike, which the walk copes with.
uint32_t WindowSlotsFor(size_t size)
{
    uint32_t slots = 1;
    while (slots < WINDOW_SLOTS && slots < size) slots <<= 1;
    return slots;
}

uint32_t RootHashBitsFor(size_t size)
{
    uint32_t bits = ROOT_HASH_BITS_MIN;
    while (bits < ROOT_HASH_BITS_MAX && (size_t{1} << bits) < size) bits++;
    return bits;
}

}  // namespace

TreeMatchFinder::TreeMatchFinder(const uint8_t* data, size_t size)
    : data_(data),
      size_(size),
      rootShift_(32 - RootHashBitsFor(size)),
      slotMask_(WindowSlotsFor(size) - 1),
      roots_(size_t{1} << (32 - rootShift_), -1),
      lastPairs_(65536, -1),
      nodes_(slotMask_ + 1, Node{{-1, -1}, 0, 0})
{
}

uint32_t TreeMatchFinder::HashOfThree(const uint8_t* p) const
{
    return ((p[0] | p[1] << 8 | p[2] << 16) * 2654435761u) >> rootShift_;
}

void TreeMatchFinder::FindAndAdd(size_t position, MatchList& matches) { Walk<true>(position, matches); }

void TreeMatchFinder::Find(size_t position, MatchList& matches) { Walk<false>(position, matches); }

template <bool kAdd>
void TreeMatchFinder::Walk(size_t position, MatchList& matches)
{
    matches.clear();
    if (position + 1 >= size_) return;  // one byte left: no copy starts here

    const uint8_t* current = data_ + position;
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(COPY_MAX_LENGTH, size_ - position));
    const uint32_t stamp = static_cast<uint32_t>(position) + 1;
    uint32_t best = 1;

    // Every match of two bytes or more starts with the nearest two-byte one.
    // Past three bytes it is in the tree, which finds it with a hint;
    // extending it here would compare up to a whole copy at every position
    // of periodic data.
    int32_t& lastPair = lastPairs_[current[0] | current[1] << 8];
    if (lastPair >= 0 && position - lastPair <= COPY_MAX_OFFSET) {
        best = ExtendMatch(current, data_ + lastPair, 2, std::min<uint32_t>(3, limit));
        matches.push_back(Match{best, static_cast<uint32_t>(position - lastPair)});
    }
    if (kAdd) lastPair = static_cast<int32_t>(position);
    if (position + 2 >= size_) return;  // too short for a tree

    int32_t& root = roots_[HashOfThree(current)];
    int32_t node = root;
    if (kAdd) root = static_cast<int32_t>(position);

    // For each side, LOWER and HIGHER: where the next node found on that side
    // of the new position is hung, and how far every node on it is known to
    // agree with it. A search that adds nothing hangs nodes on a scratch node.
    Node scratch{{-1, -1}, 0, 0};
    Node& added = kAdd ? nodes_[position & slotMask_] : scratch;
    int32_t* hang[2] = {&added.child[LOWER], &added.child[HIGHER]};
    uint32_t known[2] = {0, 0};  // hashes can collide: nothing is known to agree

    for (;;) {
        if (node < 0 || position - node > COPY_MAX_OFFSET) {
            *hang[LOWER] = -1;
            *hang[HIGHER] = -1;
            return;
        }
        Node& visited = nodes_[node & slotMask_];
        visited_++;
        uint32_t length = std::min(known[LOWER], known[HIGHER]);
        if (visited.hintFor == stamp && visited.hintLength > length + 1) {
            length = std::min(visited.hintLength - 1, limit);
        }
        length = ExtendMatch(current, data_ + node, length, limit);
        if (kAdd) {
            Node& next = nodes_[(node + 1) & slotMask_];
            next.hintFor = stamp + 1;
            next.hintLength = length;
        }

        if (length > best) {
            best = length;
            matches.push_back(Match{length, static_cast<uint32_t>(position - node)});
        }
        if (length == limit) {
            if (kAdd) {
                *hang[LOWER] = visited.child[LOWER];
                *hang[HIGHER] = visited.child[HIGHER];
            }
            return;
        }
        if (data_[node + length] < current[length]) {
            *hang[LOWER] = node;
            hang[LOWER] = kAdd ? &visited.child[HIGHER] : &scratch.child[HIGHER];
            node = visited.child[HIGHER];
            known[LOWER] = length;
        } else {
            *hang[HIGHER] = node;
            hang[HIGHER] = kAdd ? &visited.child[LOWER] : &scratch.child[LOWER];
            node = visited.child[LOWER];
            known[HIGHER] = length;
        }
    }
}

}  // namespace quarendale
