// The record checks that pcktool and the store builder apply, on arbitrary
// bytes: they never crash, they accept a header exactly when the record is
// 8 + PackedSize bytes, they describe every fault they find, and they accept
// a whole record exactly when its StampTime is from 1970 on and the plain
// reference reading of tests/support finds its stream sound within the
// program's 4,000,000 bytes, with the same unpacked bytes.
//
// An input whose header does not fit is checked again with its PackedSize
// set to fit, so that its stream is checked as well.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "record/payload_record.h"
#include "record/store_check.h"
#include "support/reference_decoder.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void CheckRecord(const std::vector<uint8_t>& record)
{
    const size_t size = record.size();
    quarendale::ParsedRecord parsed = quarendale::ParseRecord(record.data(), size);
    const bool headerFits = size >= 8 && size - 8 == Le32(record.data());
    FUZZ_CHECK((parsed.fault == quarendale::RecordFault::None) == headerFits, "header of %zu bytes: fault %d",
               size, static_cast<int>(parsed.fault));
    FUZZ_CHECK(quarendale::DescribeRecordFault(parsed).empty() == headerFits, "header fault undescribed");
    if (headerFits) {
        FUZZ_CHECK(parsed.packed == record.data() + 8, "packed data misplaced");
        FUZZ_CHECK(parsed.header.packedSize == size - 8, "PackedSize misread");
        FUZZ_CHECK(parsed.header.stampTime == static_cast<int32_t>(Le32(record.data() + 4)),
                   "StampTime misread");
    }

    size_t unpackedSize = 0;
    std::vector<uint8_t> unpacked;
    std::string fault = quarendale::CheckRecordBytes(record, &unpackedSize, &unpacked);
    if (!headerFits) {
        FUZZ_CHECK(!fault.empty(), "a record with a bad header accepted");
        return;
    }
    static uint8_t plain[PAYLOAD_UNPACKED_LIMIT];
    DecodeReport expected{-1, -1, -1};
    reference::ReferenceDecodePayloadReport(plain, PAYLOAD_UNPACKED_LIMIT, record.data() + 8,
                                            static_cast<int32_t>(size - 8), &expected);
    const bool sound = expected.status == DECODE_SOUND;
    const bool givenTime = parsed.header.stampTime >= 0;
    FUZZ_CHECK(fault.empty() == (sound && givenTime),
               "stream status %d, StampTime %d, but the check says \"%s\"", expected.status,
               parsed.header.stampTime, fault.c_str());
    if (sound && givenTime) {
        FUZZ_CHECK(unpackedSize == static_cast<size_t>(expected.produced),
                   "unpacked %zu, reference reading %d", unpackedSize, expected.produced);
        FUZZ_CHECK(unpacked.size() == unpackedSize &&
                       (unpackedSize == 0 || std::memcmp(unpacked.data(), plain, unpackedSize) == 0),
                   "unpacked bytes differ");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> record(data, data + size);
    CheckRecord(record);
    if (size >= 8 && size - 8 != Le32(data)) {
        uint32_t packedSize = static_cast<uint32_t>(size - 8);
        for (int i = 0; i < 4; i++) record[i] = static_cast<uint8_t>(packedSize >> (8 * i));
        CheckRecord(record);
    }
    return 0;
}
