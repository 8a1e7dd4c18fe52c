// The optimal parse: the cheapest way to cover the input with literals and
// copies, as a shortest path over positions.
//
// An item costs eight bits per byte of its own plus its flag bit, and a
// stream of B item bytes and N items is ceil((8B + N) / 8) bytes long, so the
// path of least total cost is a smallest stream. From each position a copy
// form reaches every length from its shortest up to the longest match within
// the form's offset reach (which the exact match finder gives), all at one
// cost: a match of some length at some offset holds every shorter length at
// the same offset. Only the nearest sources matter, so knowing the longest
// match per reach is knowing every copy that can start at the position.
#ifndef QUARENDALE_PACKER_OPTIMAL_PARSE_H
#define QUARENDALE_PACKER_OPTIMAL_PARSE_H

#include <cstddef>
#include <cstdint>

#include "packer/pack_item.h"

namespace quarendale {

// suffixFrom: see ExactMatchFinder (for tests).
PackItems OptimalParse(const uint8_t* data, size_t size, size_t suffixFrom = SIZE_MAX);

}  // namespace quarendale

#endif
