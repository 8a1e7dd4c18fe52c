// The three content generators behind GenerateSampleFile: each fills exactly
// `size` bytes from its random source.
#ifndef QUARENDALE_SAMPLE_CONTENT_H
#define QUARENDALE_SAMPLE_CONTENT_H

#include <cstdint>
#include <vector>

#include "sample_release/sample_random.h"

// A 32-bit PE-like image: headers, x86-like code, read-only data tables,
// mostly empty initialised data, zero padding between them.
std::vector<uint8_t> GenerateExecutable(uint32_t size, SampleRandom& random);

// CP932 script text: commands, speaker lines and dialogue, CR LF line ends,
// control bytes, and a closing 0x1A.
std::vector<uint8_t> GenerateScript(uint32_t size, SampleRandom& random);

// An image: a small header and pixel data that is close to noise; tiny
// images are one flat colour.
std::vector<uint8_t> GenerateImage(uint32_t size, SampleRandom& random);

#endif
