#include "sample_release/sample_random.h"

// splitmix64: a Weyl sequence through a fixed mixing function.
uint64_t SampleRandom::Next()
{
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// FNV-1a over the row's index, byte by byte.
SampleRandom SampleRandom::ForRow(int32_t index)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (int shift = 0; shift < 32; shift += 8) {
        hash ^= static_cast<uint32_t>(index) >> shift & 0xFF;
        hash *= 0x100000001B3ull;
    }
    return SampleRandom(hash);
}

// Multiply-shift rather than modulo: no bias worth the name, and exact.
uint32_t SampleRandom::Below(uint32_t bound) { return static_cast<uint32_t>(((Next() >> 32) * bound) >> 32); }

uint32_t SampleRandom::Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }

bool SampleRandom::Chance(uint32_t percent) { return Below(100) < percent; }
