#include "packer/tree_match_finder.h"

#include <algorithm>

#include "packer/copy_forms.h"

namespace {

enum : uint32_t {
    WINDOW_SLOTS = 65536,  // a power of two above the largest offset
    SLOT_MASK = WINDOW_SLOTS - 1,
};

}  // namespace

TreeMatchFinder::TreeMatchFinder(const uint8_t* data, size_t size)
    : data_(data), size_(size), roots_(65536, -1), nodes_(WINDOW_SLOTS, Node{-1, -1, 0, 0})
{
}

void TreeMatchFinder::Walk(size_t position, MatchList& matches, bool add)
{
    matches.clear();
    if (position + 1 >= size_) return;  // one byte left: no copy starts here

    const uint8_t* current = data_ + position;
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(COPY_MAX_LENGTH, size_ - position));
    const uint32_t stamp = static_cast<uint32_t>(position) + 1;
    int32_t& root = roots_[current[0] | current[1] << 8];
    int32_t node = root;
    if (add) root = static_cast<int32_t>(position);

    // Where the next node found lower (higher) than the new position is hung,
    // and how far every node on that side is known to agree with it. A search
    // that adds nothing hangs nodes on a scratch pair of links.
    Node scratch{-1, -1, 0, 0};
    Node& added = add ? nodes_[position & SLOT_MASK] : scratch;
    int32_t* smallerLink = &added.smaller;
    int32_t* greaterLink = &added.greater;
    uint32_t smallerLength = 2;  // the tree's two-byte value
    uint32_t greaterLength = 2;
    uint32_t best = 1;

    for (;;) {
        if (node < 0 || position - node > COPY_MAX_OFFSET) {
            *smallerLink = -1;
            *greaterLink = -1;
            return;
        }
        Node& visited = nodes_[node & SLOT_MASK];
        uint32_t length = std::min(smallerLength, greaterLength);
        if (visited.hintFor == stamp && visited.hintLength > length + 1) {
            length = std::min(visited.hintLength - 1, limit);
        }
        length = ExtendMatch(current, data_ + node, length, limit);
        if (add) {
            Node& next = nodes_[(node + 1) & SLOT_MASK];
            next.hintFor = stamp + 1;
            next.hintLength = length;
        }

        if (length > best) {
            best = length;
            matches.push_back(Match{length, static_cast<uint32_t>(position - node)});
            if (length == limit) {
                if (add) {
                    *smallerLink = visited.smaller;
                    *greaterLink = visited.greater;
                }
                return;
            }
        }
        if (data_[node + length] < current[length]) {
            *smallerLink = node;
            smallerLink = add ? &visited.greater : &scratch.greater;
            node = visited.greater;
            smallerLength = length;
        } else {
            *greaterLink = node;
            greaterLink = add ? &visited.smaller : &scratch.smaller;
            node = visited.smaller;
            greaterLength = length;
        }
    }
}
