// The decoder on arbitrary bytes with an arbitrary output capacity, against
// the plain reading of the token stream in tests/support, written from the
// format's description: the same bytes, produced count, consumed count and status,
// no access outside any buffer (AddressSanitizer), and nothing written past
// the produced bytes.
//
// Input: byte 0 chooses the form and a shift, bytes 1-2 a 16-bit count; the
// capacity is the count shifted left by (byte 0 & 3). When the top three bits
// of byte 0 are set, the fixed-capacity form runs instead (DecodePayload into
// a 4,000,000-byte buffer). The rest of the input is the packed stream.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "payload/payload_decoder.h"
#include "support/reference_decoder.h"

namespace {

const uint8_t GuardByte = 0xA5;
const int32_t Guard = 32;

void CheckSameReport(const char* against, const DecodeReport& fast, const DecodeReport& plain,
                     int32_t returned)
{
    FUZZ_CHECK(returned == fast.produced, "returned %d, reported %d", returned, fast.produced);
    FUZZ_CHECK(fast.produced == plain.produced, "produced %d, %s %d", fast.produced, against, plain.produced);
    FUZZ_CHECK(fast.consumed == plain.consumed, "consumed %d, %s %d", fast.consumed, against, plain.consumed);
    FUZZ_CHECK(fast.status == plain.status, "status %d, %s %d", fast.status, against, plain.status);
}

// Capacity bytes between guard bytes, the buffer ending with the guard, so
// that AddressSanitizer sees a write past it.
struct GuardedOutput {
    explicit GuardedOutput(int32_t capacity)
        : capacity(capacity), buffer(new uint8_t[static_cast<size_t>(capacity + 2 * Guard)])
    {
        std::memset(buffer.get(), GuardByte, static_cast<size_t>(capacity + 2 * Guard));
    }
    uint8_t* output() { return buffer.get() + Guard; }
    bool GuardsUntouched() const
    {
        for (int32_t i = 0; i < Guard; i++) {
            if (buffer[i] != GuardByte || buffer[Guard + capacity + i] != GuardByte) return false;
        }
        return true;
    }
    int32_t capacity;
    std::unique_ptr<uint8_t[]> buffer;
};

void DecodeWithCapacity(int32_t capacity, const uint8_t* stream, int32_t length)
{
    GuardedOutput fast(capacity);
    DecodeReport report{-1, -1, -1};
    int32_t returned = DecodePayloadReport(fast.output(), capacity, stream, length, &report);
    FUZZ_CHECK(fast.GuardsUntouched(), "written outside the capacity of %d", capacity);

    GuardedOutput plain(capacity);
    DecodeReport expected{-1, -1, -1};
    int32_t expectedReturn =
        reference::ReferenceDecodePayloadReport(plain.output(), capacity, stream, length, &expected);
    FUZZ_CHECK(expectedReturn == expected.produced, "the reference returned %d, reported %d", expectedReturn,
               expected.produced);
    CheckSameReport("reference reading", report, expected, returned);
    FUZZ_CHECK(std::memcmp(fast.output(), plain.output(), static_cast<size_t>(returned)) == 0,
               "produced bytes differ (capacity %d)", capacity);
}

void DecodeAtFixedCapacity(const uint8_t* stream, int32_t length)
{
    static uint8_t fast[Guard + PAYLOAD_UNPACKED_LIMIT + Guard];
    static uint8_t plain[PAYLOAD_UNPACKED_LIMIT];
    std::memset(fast, GuardByte, Guard);
    std::memset(fast + Guard + PAYLOAD_UNPACKED_LIMIT, GuardByte, Guard);
    int32_t produced = DecodePayload(fast + Guard, stream, length);
    int32_t expected =
        reference::ReferenceDecodePayloadReport(plain, PAYLOAD_UNPACKED_LIMIT, stream, length, nullptr);
    FUZZ_CHECK(produced == expected, "produced %d, reference reading %d", produced, expected);
    FUZZ_CHECK(std::memcmp(fast + Guard, plain, static_cast<size_t>(produced)) == 0, "output differs");
    for (int32_t i = 0; i < Guard; i++) {
        FUZZ_CHECK(fast[i] == GuardByte && fast[Guard + PAYLOAD_UNPACKED_LIMIT + i] == GuardByte,
                   "written outside the unpack buffer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t* stream = data + 3;
    int32_t length = static_cast<int32_t>(size - 3);
    if ((data[0] & 0xE0) == 0xE0) {
        DecodeAtFixedCapacity(stream, length);
        return 0;
    }
    int32_t capacity = (data[1] | data[2] << 8) << (data[0] & 3);
    DecodeWithCapacity(capacity, stream, length);
    return 0;
}
