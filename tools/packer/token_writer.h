// Writes a parse as the payload token stream: flag bytes, literals and copy
// tokens, each copy in its smallest form.
#ifndef QUARENDALE_PACKER_TOKEN_WRITER_H
#define QUARENDALE_PACKER_TOKEN_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/pack_item.h"

namespace quarendale {

// The items must cover data[0, size) in order; literals take their byte from
// data. The stream ends right after the last item.
std::vector<uint8_t> WriteTokenStream(const uint8_t* data, size_t size, const PackItems& items);

}  // namespace quarendale

#endif
