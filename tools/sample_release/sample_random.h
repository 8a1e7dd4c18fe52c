// A small deterministic random source for the sample release. Every step is
// plain 64-bit integer arithmetic, so the same seed gives the same bytes on
// every compiler and standard library.
#ifndef QUARENDALE_SAMPLE_RANDOM_H
#define QUARENDALE_SAMPLE_RANDOM_H

#include <cstdint>

class SampleRandom {
public:
    explicit SampleRandom(uint64_t seed) : state_(seed) {}

    // Seeds from the index of a row of the plan (from 0), so each file's
    // content depends on its row alone, not on the name the plan gives it.
    static SampleRandom ForRow(int32_t index);

    uint64_t Next();
    // A value in [0, bound); bound 0 gives 0.
    uint32_t Below(uint32_t bound);
    // A value in [low, high], both included.
    uint32_t Between(uint32_t low, uint32_t high);
    // True in `percent` cases out of a hundred.
    bool Chance(uint32_t percent);
    uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }

private:
    uint64_t state_;
};

#endif
