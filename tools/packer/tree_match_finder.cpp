#include "packer/tree_match_finder.h"

#include <algorithm>

#include "packer/copy_forms.h"

namespace {

enum : uint32_t {
    WINDOW_SLOTS = 65536,  // a power of two above the largest offset
    SMALLER = 0,
    GREATER = 1,
};

}  // namespace

TreeMatchFinder::TreeMatchFinder(const uint8_t* data, size_t size)
    : data_(data), size_(size), roots_(65536, -1), children_(2 * WINDOW_SLOTS, -1),
      knownLength_(WINDOW_SLOTS, 0), knownFor_(WINDOW_SLOTS, 0)
{
}

void TreeMatchFinder::FindAndAdd(size_t position, MatchList& matches)
{
    matches.clear();
    if (position + 1 >= size_) return;  // one byte left: no copy starts here

    const uint8_t* current = data_ + position;
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(COPY_MAX_LENGTH, size_ - position));
    const uint32_t stamp = static_cast<uint32_t>(position) + 1;
    int32_t& root = roots_[current[0] | current[1] << 8];
    int32_t node = root;
    root = static_cast<int32_t>(position);

    // Where the next node found smaller (greater) than the new position is
    // hung, and how far the nodes on that side are known to agree with it.
    int32_t* smallerLink = &children_[2 * (position & (WINDOW_SLOTS - 1)) + SMALLER];
    int32_t* greaterLink = &children_[2 * (position & (WINDOW_SLOTS - 1)) + GREATER];
    uint32_t smallerLength = 2;
    uint32_t greaterLength = 2;
    uint32_t best = 1;

    for (;;) {
        if (node < 0 || position - node > COPY_MAX_OFFSET) {
            *smallerLink = -1;
            *greaterLink = -1;
            return;
        }
        const uint32_t offset = static_cast<uint32_t>(position - node);
        int32_t* nodeChildren = &children_[2 * (node & (WINDOW_SLOTS - 1))];
        uint32_t length = std::min(smallerLength, greaterLength);
        if (knownFor_[offset] == stamp - 1 && knownLength_[offset] > length + 1) {
            length = std::min(knownLength_[offset] - 1, limit);
        }
        length = ExtendMatch(current, data_ + node, length, limit);
        knownLength_[offset] = length;
        knownFor_[offset] = stamp;

        if (length > best) {
            best = length;
            matches.push_back(Match{length, offset});
            if (length == limit) {
                *smallerLink = nodeChildren[SMALLER];
                *greaterLink = nodeChildren[GREATER];
                return;
            }
        }
        if (data_[node + length] < current[length]) {
            *smallerLink = node;
            smallerLink = &nodeChildren[GREATER];
            node = *smallerLink;
            smallerLength = length;
        } else {
            *greaterLink = node;
            greaterLink = &nodeChildren[SMALLER];
            node = *greaterLink;
            greaterLength = length;
        }
    }
}
