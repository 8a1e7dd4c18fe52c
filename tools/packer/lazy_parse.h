// The fast parse: at each position take the copy that saves the most bits,
// unless the next position offers a better one (one step of lazy matching).
#ifndef QUARENDALE_PACKER_LAZY_PARSE_H
#define QUARENDALE_PACKER_LAZY_PARSE_H

#include <cstddef>
#include <cstdint>

#include "packer/pack_item.h"

namespace quarendale {

PackItems LazyParse(const uint8_t* data, size_t size);

}  // namespace quarendale

#endif
