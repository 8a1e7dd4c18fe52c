// The optimal parse: the cheapest way to cover the input with literals and
// copies, as a shortest path over positions.
//
// An item costs eight bits per byte of its own plus its flag bit, and a
// stream of B item bytes and N items is ceil((8B + N) / 8) bytes long, so the
// path of least total cost is a smallest stream. From each position a copy
// form reaches every length from its shortest up to the longest match the
// tree finder reports within the form's offset reach, at one cost: each form
// is one range of next positions at one price.
#ifndef QUARENDALE_PACKER_OPTIMAL_PARSE_H
#define QUARENDALE_PACKER_OPTIMAL_PARSE_H

#include <cstddef>
#include <cstdint>

#include "packer/pack_item.h"

PackItems OptimalParse(const uint8_t* data, size_t size);

#endif
