// Pack then decode, in both modes, on arbitrary input: the decoder must give
// back exactly the input, having used the whole stream, into a buffer of
// exactly the input's size; the optimal parse may never lose to the bare
// literal stream (one flag byte per eight literals), which is one of the
// parses it chooses from.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "packer/payload_packer.h"
#include "payload/payload_decoder.h"

using namespace quarendale;

namespace {

void RoundTrip(const uint8_t* data, size_t size, PackMode mode, const char* modeName)
{
    std::vector<uint8_t> packed = PackPayload(data, size, mode);
    std::unique_ptr<uint8_t[]> restored(new uint8_t[size ? size : 1]);
    DecodeReport report{-1, -1, -1};
    DecodePayloadReport(restored.get(), static_cast<int32_t>(size), packed.data(),
                        static_cast<int32_t>(packed.size()), &report);
    FUZZ_CHECK(report.status == DECODE_SOUND, "%s: status %d", modeName, report.status);
    FUZZ_CHECK(report.produced == static_cast<int32_t>(size), "%s: produced %d of %zu", modeName,
               report.produced, size);
    FUZZ_CHECK(report.consumed == static_cast<int32_t>(packed.size()), "%s: consumed %d of %zu", modeName,
               report.consumed, packed.size());
    FUZZ_CHECK(size == 0 || std::memcmp(restored.get(), data, size) == 0, "%s: restored bytes differ",
               modeName);
    if (mode == PackMode::Optimal) {
        size_t literalOnly = size + (size + 7) / 8;
        FUZZ_CHECK(packed.size() <= literalOnly, "optimal: %zu bytes for %zu, literals alone take %zu",
                   packed.size(), size, literalOnly);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > PAYLOAD_UNPACKED_LIMIT) return 0;
    RoundTrip(data, size, PackMode::Optimal, "optimal");
    RoundTrip(data, size, PackMode::Fast, "fast");
    return 0;
}
