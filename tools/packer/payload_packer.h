// Packer of the payload token stream that DecodePayload unpacks.
#ifndef QUARENDALE_PACKER_PAYLOAD_PACKER_H
#define QUARENDALE_PACKER_PAYLOAD_PACKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarendale {

// Optimal: the smallest stream the token forms allow (a shortest-path parse).
// Fast: a lazy parse over a bounded hash-chain search.
enum class PackMode { Optimal, Fast };

// Packs size bytes (0 to 4,000,000) into a token stream that DecodePayload
// restores byte for byte.
std::vector<uint8_t> PackPayload(const uint8_t* data, size_t size, PackMode mode = PackMode::Optimal);

}  // namespace quarendale

#endif
