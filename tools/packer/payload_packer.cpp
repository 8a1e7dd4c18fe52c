/*
 * Parses the input into literals and copies, lazily or optimally as mode asks, and writes those
 * items as tokens.
 */
#include "packer/payload_packer.h"

#include "packer/lazy_parse.h"
#include "packer/optimal_parse.h"
#include "packer/token_writer.h"

namespace quarendale {

std::vector<uint8_t> PackPayload(const uint8_t* data, size_t size, PackMode mode)
{
    PackItems items = mode == PackMode::Fast ? LazyParse(data, size) : OptimalParse(data, size);
    return WriteTokenStream(data, size, items);
}

}  // namespace quarendale
