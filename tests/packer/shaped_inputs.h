// Inputs shaped to reach every copy form and every offset border of the
// packer, built from a fixed seed so that a failure repeats.
#ifndef QUARENDALE_TESTS_PACKER_SHAPED_INPUTS_H
#define QUARENDALE_TESTS_PACKER_SHAPED_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Uniform random bytes.
inline Bytes RandomBytes(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

inline Bytes Run(size_t size, uint8_t value) { return Bytes(size, value); }

// A random pattern of `period` bytes repeated up to size bytes.
inline Bytes Periodic(size_t period, size_t size, uint32_t seed)
{
    Bytes pattern = RandomBytes(period, seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = pattern[i % period];
    return bytes;
}

// Periodic data with a random byte dropped in at random gaps of 1 to
// 2 * every - 1 bytes: a flat area of an image with a little noise.
inline Bytes NoisyPeriodic(size_t period, size_t size, size_t every, uint32_t seed)
{
    Bytes bytes = Periodic(period, size, seed);
    Bytes random = RandomBytes(size / every * 2 + 2, seed + 7919);
    uint32_t state = seed * 2246822519u + 3;
    size_t i = 0;
    for (size_t k = 0; k < random.size(); k++) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        i += 1 + state % (2 * every - 1);
        if (i >= size) break;
        bytes[i] = random[k];
    }
    return bytes;
}

// English-like text: words drawn from a small vocabulary.
inline Bytes Text(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {
        "the ",  "payload ", "stream ", "of ",     "copy ",     "token ", "and ",       "flag ",
        "byte ", "literal ", "offset ", "length ", "window ",   "game ",  "update ",    "file ",
        "is ",   "a ",       "to ",     "in ",     "written. ", "read, ", "folder\r\n", "each ",
    };
    Bytes random = RandomBytes(size, seed);
    Bytes bytes;
    for (size_t i = 0; bytes.size() < size; i++) {
        const char* word = kWords[random[i % size] % (sizeof kWords / sizeof kWords[0])];
        for (const char* c = word; *c && bytes.size() < size; c++) bytes.push_back(static_cast<uint8_t>(*c));
    }
    return bytes;
}

// Script-like Japanese text: two-byte CP932 characters (lead 0x81-0x9F,
// trail 0x40-0xFC) in recurring phrases, lines ending in CR LF, with ASCII
// commands between them.
inline Bytes JapaneseScript(size_t size, uint32_t seed)
{
    Bytes random = RandomBytes(size + 64, seed);
    std::vector<Bytes> phrases;
    for (int p = 0; p < 40; p++) {
        Bytes phrase;
        int characters = 2 + random[p] % 12;
        for (int c = 0; c < characters; c++) {
            uint8_t pick = random[64 + p * 16 + c];
            phrase.push_back(static_cast<uint8_t>(0x82 + pick % 6));
            phrase.push_back(static_cast<uint8_t>(0x40 + pick % 0xBC));
        }
        phrases.push_back(phrase);
    }
    static const char* const kCommands[] = {"#MSG ", "#WAIT 30", "#BG 12", "@name "};
    Bytes bytes;
    size_t i = 0;
    while (bytes.size() < size) {
        uint8_t pick = random[i++ % size];
        if (pick < 40) {
            for (const char* c = kCommands[pick % 4]; *c; c++) bytes.push_back(static_cast<uint8_t>(*c));
        } else {
            const Bytes& phrase = phrases[pick % phrases.size()];
            bytes.insert(bytes.end(), phrase.begin(), phrase.end());
        }
        if (pick % 3 == 0) {
            bytes.push_back('\r');
            bytes.push_back('\n');
        }
    }
    bytes.resize(size);
    return bytes;
}

// Executable-like data: a header of small fields, code-like random stretches
// with recurring instruction sequences, tables of 32-bit numbers, and zero
// padding up to 512-byte boundaries.
inline Bytes ExecutableLike(size_t size, uint32_t seed)
{
    Bytes random = RandomBytes(size + 1024, seed);
    Bytes bytes;
    size_t r = 0;
    auto next = [&]() { return random[r++ % random.size()]; };
    while (bytes.size() < size) {
        switch (next() % 4) {
            case 0:  // code with recurring sequences
                for (int k = 0; k < 200; k++) {
                    uint8_t b = next();
                    if (b < 64 && bytes.size() > 64) {
                        size_t back = 1 + next() % 60;
                        for (int m = 0; m < 3 + b % 8; m++) bytes.push_back(bytes[bytes.size() - back]);
                    } else {
                        bytes.push_back(b);
                    }
                }
                break;
            case 1:  // a table of increasing 32-bit numbers
            {
                uint32_t value = next() << 8;
                for (int k = 0; k < 64; k++) {
                    value += next() % 16;
                    for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(value >> s));
                }
                break;
            }
            case 2:  // padding to the next 512-byte boundary
                do bytes.push_back(0);
                while (bytes.size() % 512 != 0);
                break;
            default:  // a few ASCII names
                for (const char* c = "KERNEL32.dll\0GetProcAddress\0"; *c || c[1]; c++)
                    bytes.push_back(static_cast<uint8_t>(*c));
                break;
        }
    }
    bytes.resize(size);
    return bytes;
}

// Runs of `unit` (one zero byte unless given) repeated a number of times
// that varies around `typical`, each followed by a separator from a small
// set, so that runs and what follows them recur.
inline Bytes VariedRuns(size_t size, size_t typical, uint32_t seed, const Bytes& unit = Bytes{0})
{
    static const char* const kSeparators[] = {"A", "AB", "B", "\x01", "AB\x01"};
    Bytes random = RandomBytes(size + 1, seed);
    Bytes bytes;
    for (size_t i = 0; bytes.size() < size; i++) {
        size_t repeats = typical / 2 + random[i % size] % (typical + 1);
        for (size_t r = 0; r < repeats; r++) bytes.insert(bytes.end(), unit.begin(), unit.end());
        for (const char* c = kSeparators[random[(i + 7) % size] % 5]; *c; c++)
            bytes.push_back(static_cast<uint8_t>(*c));
    }
    bytes.resize(size);
    return bytes;
}

inline Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes bytes = a;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return bytes;
}

#endif
