// The payload record (payload/record_format.h) as the release tools see it.
//
// The program only tells a record as built from one that is not (by the
// check values the build gives it); the tools are where a record's faults
// are told apart, so each check here names its fault in words a release
// engineer can act on.
#ifndef QUARENDALE_TOOLS_PAYLOAD_RECORD_H
#define QUARENDALE_TOOLS_PAYLOAD_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/payload_decoder.h"
#include "payload/record_format.h"

namespace quarendale {

constexpr size_t kRecordHeaderSize = PAYLOAD_RECORD_HEADER_SIZE;
// The program unpacks every payload into a buffer of this many bytes.
constexpr size_t kUnpackedLimit = PAYLOAD_UNPACKED_LIMIT;

// The fault of a file over kUnpackedLimit bytes: "over 4,000,000 bytes, more
// than the program can unpack".
std::string OverUnpackedLimitFault();

struct RecordHeader {
    uint32_t packedSize = 0;
    int32_t stampTime = 0;
};

// Why a file's modification time (whole seconds, rounded down) cannot be a
// release file's StampTime, or "" when it can: the program can give a file
// only a time from 1970-01-01 00:00:00 UTC on, and the record holds 32
// signed bits.
std::string ReleaseTimeFault(int64_t seconds);

// Why a record's StampTime cannot be given to its file, or "" when it can:
// one before 1970-01-01 00:00:00 UTC ("StampTime -100 (1969-12-31 23:58:20
// UTC) lies before ..."). Every record made or checked for the store is held
// to it.
std::string StampTimeFault(int32_t stampTime);

// The header followed by the packed stream.
std::vector<uint8_t> MakeRecord(const std::vector<uint8_t>& packed, int32_t stampTime);

enum class RecordFault {
    None,
    TooShort,      // under the 8-byte header
    SizeMismatch,  // the record's size is not 8 + PackedSize
};

struct ParsedRecord {
    RecordFault fault = RecordFault::None;
    RecordHeader header;
    const uint8_t* packed = nullptr;  // into the parsed bytes; valid while they are
    size_t recordSize = 0;
};

ParsedRecord ParseRecord(const uint8_t* bytes, size_t size);

// One line, e.g. "record is 5 bytes, under the 8-byte header"; empty for None.
std::string DescribeRecordFault(const ParsedRecord& record);

enum class StreamFault {
    None,
    CutShort,   // a copy token's further bytes lie beyond the stream
    BadOffset,  // a copy's offset is 0 or beyond the bytes produced so far
    TooLarge,   // the unpacked size would pass the program's unpack buffer
};

struct DecodedStream {
    StreamFault fault = StreamFault::None;
    DecodeReport report{};       // produced, consumed and the decoder's status
    std::vector<uint8_t> bytes;  // the produced bytes (report.produced of them)
};

// Decodes a bare packed stream with the program's capacity of
// kUnpackedLimit bytes, so that TooLarge means exactly "the program could not hold it".
DecodedStream DecodeStream(const uint8_t* packed, size_t size);

// One line, e.g. "damaged stream: offset beyond the bytes produced, at packed
// byte 1234"; empty for None.
std::string DescribeStreamFault(const DecodedStream& stream);

}  // namespace quarendale

#endif
