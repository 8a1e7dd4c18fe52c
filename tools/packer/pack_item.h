// One item of a parse: a literal byte or a copy of earlier bytes.
#ifndef QUARENDALE_PACKER_PACK_ITEM_H
#define QUARENDALE_PACKER_PACK_ITEM_H

#include <cstdint>
#include <vector>

namespace quarendale {

struct PackItem {
    uint32_t length;  // 1 for a literal; 2..65,537 for a copy
    uint32_t offset;  // 0 for a literal; 1..65,535 back for a copy
};

using PackItems = std::vector<PackItem>;

inline PackItem LiteralItem() { return PackItem{1, 0}; }
inline PackItem CopyItem(uint32_t length, uint32_t offset) { return PackItem{length, offset}; }

}  // namespace quarendale

#endif
