// The shipped program's own memory routines (it has no C library), built
// natively under other names: every start offset within a word and every size
// up to five words, between guard bytes that must stay as they were.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// C linkage, so the names link unmangled.
void* RoutineMemcpy(void* to, const void* from, size_t size);
void* RoutineMemmove(void* to, const void* from, size_t size);
void* RoutineMemset(void* to, int value, size_t size);
int RoutineMemcmp(const void* a, const void* b, size_t size);
}

namespace {

// Differs from each byte the memset test writes (0xA5, 0xFF, 0) and from each byte of Numbered, so
// a stray write always shows.
const uint8_t Guard = 0xEE;
// A multiple of four, so that with Area's alignment the offsets 0 to 3 added to it are the
// positions within a four-byte word.
const size_t Start = 8;  // guard bytes before the block
const size_t MaxSize = 20;

struct alignas(16) Area {
    // Room for the widest reach: in the memmove test a source can start at 28 + 3 + 21 = 52 and
    // end before 72.
    uint8_t bytes[96];
};

Area Guarded()
{
    Area a;
    for (uint8_t& b : a.bytes) b = Guard;
    return a;
}

Area Numbered()
{
    Area a;
    // Seven is odd, so the 96 values are all different modulo 256, and a byte copied from the
    // wrong place cannot pass for the right one.
    for (size_t i = 0; i < sizeof a.bytes; i++) a.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return a;
}

std::string Where(size_t offset, size_t size)
{
    return "offset " + std::to_string(offset) + ", size " + std::to_string(size);
}

TEST(MemoryRoutines, MemsetFillsExactlyItsBytes)
{
    // Only the low byte of the value may count: -1 fills with 0xFF, and 0x1A5 with 0xA5, as the
    // first value does.
    for (int value : {0xA5, -1, 0x1A5, 0})
        for (size_t offset = 0; offset < 4; offset++)
            for (size_t size = 0; size <= MaxSize; size++) {
                Area a = Guarded();
                uint8_t* to = a.bytes + Start + offset;
                EXPECT_EQ(RoutineMemset(to, value, size), to);
                Area want = Guarded();
                for (size_t i = 0; i < size; i++)
                    want.bytes[Start + offset + i] = static_cast<uint8_t>(value);
                // The whole areas are compared, so a write before or after the block fails as
                // surely as a wrong byte inside it.
                EXPECT_EQ(std::vector<uint8_t>(a.bytes, a.bytes + sizeof a.bytes),
                          std::vector<uint8_t>(want.bytes, want.bytes + sizeof want.bytes))
                    << "value " << value << ", " << Where(offset, size);
            }
}

TEST(MemoryRoutines, MemcpyCopiesExactlyItsBytes)
{
    const Area from = Numbered();
    // Source and destination offsets vary independently, so the two are also tried when they are
    // not aligned alike.
    for (size_t fromOffset = 0; fromOffset < 4; fromOffset++)
        for (size_t offset = 0; offset < 4; offset++)
            for (size_t size = 0; size <= MaxSize; size++) {
                Area a = Guarded();
                uint8_t* to = a.bytes + Start + offset;
                EXPECT_EQ(RoutineMemcpy(to, from.bytes + fromOffset, size), to);
                Area want = Guarded();
                for (size_t i = 0; i < size; i++) want.bytes[Start + offset + i] = from.bytes[fromOffset + i];
                EXPECT_EQ(std::vector<uint8_t>(a.bytes, a.bytes + sizeof a.bytes),
                          std::vector<uint8_t>(want.bytes, want.bytes + sizeof want.bytes))
                    << "from offset " << fromOffset << ", " << Where(offset, size);
            }
}

// Within one area, forwards and backwards, the ranges apart and overlapping.
TEST(MemoryRoutines, MemmoveCopiesAsIfThroughABuffer)
{
    // From -21 to 21, one more than the largest size, so the ranges also lie wholly apart. A
    // positive shift puts the source below the destination, where an overlapping copy running
    // upwards would overwrite bytes it has yet to read.
    for (int shift = -static_cast<int>(MaxSize) - 1; shift <= static_cast<int>(MaxSize) + 1; shift++)
        for (size_t offset = 0; offset < 4; offset++)
            for (size_t size = 0; size <= MaxSize; size++) {
                Area a = Numbered();
                // MaxSize more bytes in front keep the source inside the area: at shift 21 and
                // offset 0 it starts at index 28 - 21 = 7.
                uint8_t* to = a.bytes + Start + MaxSize + offset;
                const uint8_t* from = to - shift;
                Area want = a;
                // Taken before the call, since an overlapping move changes its own source.
                std::vector<uint8_t> moved(from, from + size);
                for (size_t i = 0; i < size; i++) want.bytes[Start + MaxSize + offset + i] = moved[i];
                EXPECT_EQ(RoutineMemmove(to, from, size), to);
                EXPECT_EQ(std::vector<uint8_t>(a.bytes, a.bytes + sizeof a.bytes),
                          std::vector<uint8_t>(want.bytes, want.bytes + sizeof want.bytes))
                    << "shift " << shift << ", " << Where(offset, size);
            }
}

// The first difference decides, bytes compared as unsigned.
TEST(MemoryRoutines, MemcmpOrdersByTheFirstDifference)
{
    for (size_t offset = 0; offset < 4; offset++)
        for (size_t size = 0; size <= MaxSize; size++) {
            Area a = Numbered(), b = Numbered();
            const uint8_t* p = a.bytes + Start + offset;
            const uint8_t* q = b.bytes + Start + offset;
            // A routine that reads one byte too many would see this difference and not return 0.
            // At size 0 it is the very first byte.
            b.bytes[Start + offset + size] ^= 0xFF;  // just past the compared bytes
            EXPECT_EQ(RoutineMemcmp(p, q, size), 0) << Where(offset, size);
            for (size_t at = 0; at < size; at++) {
                Area low = Numbered(), high = Numbered();
                // As signed bytes 0x80 would be -128 and sort below 0x7F, turning the result
                // round.
                low.bytes[Start + offset + at] = 0x7F;
                high.bytes[Start + offset + at] = 0x80;
                if (at + 1 < size) {  // a later difference the other way round
                    // Catches a routine that compares whole little-endian words: 7F FF would read
                    // as 0xFF7F and 80 00 as 0x0080, so the later byte would decide. The size
                    // check keeps this second difference within the compared bytes.
                    low.bytes[Start + offset + at + 1] = 0xFF;
                    high.bytes[Start + offset + at + 1] = 0x00;
                }
                EXPECT_LT(RoutineMemcmp(low.bytes + Start + offset, high.bytes + Start + offset, size), 0)
                    << Where(offset, size) << ", difference at " << at;
                EXPECT_GT(RoutineMemcmp(high.bytes + Start + offset, low.bytes + Start + offset, size), 0)
                    << Where(offset, size) << ", difference at " << at;
            }
        }
}

}  // namespace
