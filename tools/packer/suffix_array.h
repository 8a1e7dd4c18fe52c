// The suffix array of a byte string (sorted by libdivsufsort) and the longest
// common prefixes of neighbouring suffixes.
#ifndef QUARENDALE_PACKER_SUFFIX_ARRAY_H
#define QUARENDALE_PACKER_SUFFIX_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarendale {

// The starts of data's suffixes in increasing order of their bytes (a suffix
// that is a prefix of another sorts first).
std::vector<uint32_t> BuildSuffixArray(const uint8_t* data, size_t size);

// commonPrefix[k]: how far the suffixes at sorted places k - 1 and k agree,
// at most cap; 0 at place 0. rank is the inverse of the suffix array.
std::vector<uint32_t> BuildCommonPrefixes(const uint8_t* data, size_t size,
                                          const std::vector<uint32_t>& suffixes,
                                          const std::vector<uint32_t>& rank, uint32_t cap);

}  // namespace quarendale

#endif
