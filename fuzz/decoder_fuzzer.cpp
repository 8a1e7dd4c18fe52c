// The decoder on arbitrary bytes with an arbitrary output capacity, against
// the plain byte-at-a-time loop: the same bytes, produced count, consumed
// count and status, no access outside either buffer (AddressSanitizer), and
// nothing written past the produced bytes.
//
// Input: byte 0 chooses the form and a shift, bytes 1-2 a 16-bit count; the
// capacity is the count shifted left by (byte 0 & 3). When the top three bits
// of byte 0 are set, the program's own form runs instead (DecodePayload into
// a 4,000,000-byte buffer). The rest of the input is the packed stream.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "payload/payload_decoder.h"
#include "reference_decoder.h"

namespace {

const uint8_t Poison = 0xA5;

void CheckSameReport(const DecodeReport& fast, const DecodeReport& plain, int32_t returned)
{
    FUZZ_CHECK(returned == fast.produced, "returned %d, reported %d", returned, fast.produced);
    FUZZ_CHECK(fast.produced == plain.produced, "produced %d, plain loop %d", fast.produced, plain.produced);
    FUZZ_CHECK(fast.consumed == plain.consumed, "consumed %d, plain loop %d", fast.consumed, plain.consumed);
    FUZZ_CHECK(fast.status == plain.status, "status %d, plain loop %d", fast.status, plain.status);
}

void DecodeWithCapacity(int32_t capacity, const uint8_t* stream, int32_t length)
{
    // Exactly capacity bytes each, so that AddressSanitizer sees a write one
    // past the end; the same poison in both shows any byte written beyond
    // the produced ones.
    std::unique_ptr<uint8_t[]> fast(new uint8_t[capacity ? capacity : 1]);
    std::unique_ptr<uint8_t[]> plain(new uint8_t[capacity ? capacity : 1]);
    std::memset(fast.get(), Poison, capacity);
    std::memset(plain.get(), Poison, capacity);

    DecodeReport report{-1, -1, -1};
    int32_t returned = DecodePayloadReport(fast.get(), capacity, stream, length, &report);
    DecodeReport expected = ReferenceDecode(plain.get(), capacity, stream, length);
    CheckSameReport(report, expected, returned);
    FUZZ_CHECK(std::memcmp(fast.get(), plain.get(), capacity) == 0, "output differs (capacity %d)", capacity);
}

void DecodeInProgramForm(const uint8_t* stream, int32_t length)
{
    static uint8_t fast[PAYLOAD_UNPACKED_LIMIT];
    static uint8_t plain[PAYLOAD_UNPACKED_LIMIT];
    int32_t produced = DecodePayload(fast, stream, length);
    DecodeReport expected = ReferenceDecode(plain, PAYLOAD_UNPACKED_LIMIT, stream, length);
    FUZZ_CHECK(produced == expected.produced, "produced %d, plain loop %d", produced, expected.produced);
    FUZZ_CHECK(std::memcmp(fast, plain, static_cast<size_t>(produced)) == 0, "output differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t* stream = data + 3;
    int32_t length = static_cast<int32_t>(size - 3);
    if ((data[0] & 0xE0) == 0xE0) {
        DecodeInProgramForm(stream, length);
        return 0;
    }
    int32_t capacity = (data[1] | data[2] << 8) << (data[0] & 3);
    DecodeWithCapacity(capacity, stream, length);
    return 0;
}
