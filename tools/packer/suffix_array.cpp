#include "packer/suffix_array.h"

#include <divsufsort.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace quarendale {

std::vector<uint32_t> BuildSuffixArray(const uint8_t* data, size_t size)
{
    if (size == 0) return {};  // the library refuses the null pointer of an empty input
    if (size > INT32_MAX) throw std::length_error("suffix array of more than 2^31 - 1 bytes");
    std::vector<uint32_t> suffixes(size);
    // saidx_t is int32_t: the same words, read as unsigned afterwards.
    if (divsufsort(data, reinterpret_cast<saidx_t*>(suffixes.data()), static_cast<saidx_t>(size)) != 0)
        throw std::bad_alloc();
    return suffixes;
}

std::vector<uint32_t> BuildCommonPrefixes(const uint8_t* data, size_t size,
                                          const std::vector<uint32_t>& suffixes,
                                          const std::vector<uint32_t>& rank, uint32_t cap)
{
    // Kasai: the suffix one further on agrees with its neighbour at least one
    // byte less far.
    std::vector<uint32_t> common(size, 0);
    size_t h = 0;
    for (size_t i = 0; i < size; i++) {
        if (rank[i] == 0) {
            h = 0;
            continue;
        }
        const size_t j = suffixes[rank[i] - 1];
        while (i + h < size && j + h < size && data[i + h] == data[j + h]) h++;
        common[rank[i]] = static_cast<uint32_t>(std::min<size_t>(h, cap));
        if (h > 0) h--;
    }
    return common;
}

}  // namespace quarendale
