// The decoder on arbitrary bytes with an arbitrary output capacity, against
// the byte-at-a-time reference loop of tests/payload and a second reading of
// the token table: the same bytes, produced count, consumed count and status,
// no access outside any buffer (AddressSanitizer), and nothing written past
// the produced bytes.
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
#include "payload/reference_decoder.h"
#include "token_table_decoder.h"

namespace {

const uint8_t Poison = 0xA5;

void CheckSameReport(const char* against, const DecodeReport& fast, const DecodeReport& plain, int32_t returned)
{
    FUZZ_CHECK(returned == fast.produced, "returned %d, reported %d", returned, fast.produced);
    FUZZ_CHECK(fast.produced == plain.produced, "produced %d, %s %d", fast.produced, against, plain.produced);
    FUZZ_CHECK(fast.consumed == plain.consumed, "consumed %d, %s %d", fast.consumed, against, plain.consumed);
    FUZZ_CHECK(fast.status == plain.status, "status %d, %s %d", fast.status, against, plain.status);
}

// A buffer of exactly capacity bytes, so that AddressSanitizer sees a write
// one past its end, filled with a poison that shows any byte written beyond
// the produced ones.
std::unique_ptr<uint8_t[]> PoisonedBuffer(int32_t capacity)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity ? capacity : 1]);
    std::memset(buffer.get(), Poison, static_cast<size_t>(capacity));
    return buffer;
}

void DecodeWithCapacity(int32_t capacity, const uint8_t* stream, int32_t length)
{
    std::unique_ptr<uint8_t[]> fast = PoisonedBuffer(capacity);
    DecodeReport report{-1, -1, -1};
    int32_t returned = DecodePayloadReport(fast.get(), capacity, stream, length, &report);

    std::unique_ptr<uint8_t[]> plain = PoisonedBuffer(capacity);
    DecodeReport expected{-1, -1, -1};
    int32_t expectedReturn = reference::ReferenceDecodePayloadReport(plain.get(), capacity, stream, length, &expected);
    FUZZ_CHECK(expectedReturn == expected.produced, "the reference returned %d, reported %d", expectedReturn,
               expected.produced);
    CheckSameReport("reference loop", report, expected, returned);
    FUZZ_CHECK(std::memcmp(fast.get(), plain.get(), capacity) == 0, "output differs (capacity %d)", capacity);

    std::unique_ptr<uint8_t[]> second = PoisonedBuffer(capacity);
    DecodeReport read = TokenTableDecode(second.get(), capacity, stream, length);
    CheckSameReport("token-table reading", report, read, returned);
    FUZZ_CHECK(std::memcmp(fast.get(), second.get(), capacity) == 0, "output differs from the token-table reading");
}

void DecodeInProgramForm(const uint8_t* stream, int32_t length)
{
    static uint8_t fast[PAYLOAD_UNPACKED_LIMIT];
    static uint8_t plain[PAYLOAD_UNPACKED_LIMIT];
    int32_t produced = DecodePayload(fast, stream, length);
    int32_t expected = reference::ReferenceDecodePayloadReport(plain, PAYLOAD_UNPACKED_LIMIT, stream, length, nullptr);
    FUZZ_CHECK(produced == expected, "produced %d, reference loop %d", produced, expected);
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
