/*
 * Builds payload records, takes them apart again and puts what is wrong with them into words. A
 * record is an 8-byte header of two little-endian 32-bit words, PackedSize and StampTime, followed
 * by the packed stream. ParseRecord checks the lengths, and DecodeStream then runs the decoder
 * over the stream. Both return an enum fault with the numbers behind it, which the Describe
 * functions turn into a line, so callers can test the enum and print the text. In the text
 * functions an empty string means no fault.
 */
#include "record/payload_record.h"

#include <time.h>

#include <climits>
#include <ctime>

namespace quarendale {
namespace {

// Low byte first, whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void PutLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// kUnpackedLimit as the tools' messages write it: "4,000,000".
std::string UnpackedLimitText()
{
    std::string digits = std::to_string(kUnpackedLimit);
    // Works from the right: 4000000 has 7 digits, so commas go in at 4 and then at 1. Stopping
    // once 3 or fewer digits are left keeps a comma from leading the number.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string UtcText(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    char text[64];
    // gmtime_r fails when the year does not fit its int, and strftime returns 0 when the text does
    // not fit the buffer. Either way the caller still gets a fault line.
    if (!gmtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm))
        return "no date";
    return text;
}

}  // namespace

std::string OverUnpackedLimitFault()
{
    return "over " + UnpackedLimitText() + " bytes, more than the program can unpack";
}

namespace {

// A time before the first one the program can give a file, as the tools
// name it: "modification time -1 (1969-12-31 23:59:59 UTC) lies before ...".
std::string BeforeFirstFileTime(const std::string& what, int64_t seconds)
{
    return what + " " + std::to_string(seconds) + " (" + UtcText(seconds) +
           ") lies before 1970-01-01 00:00:00 UTC, which the update cannot give a file";
}

}  // namespace

std::string ReleaseTimeFault(int64_t seconds)
{
    if (seconds < 0) return BeforeFirstFileTime("modification time", seconds);
    // Negative times have returned above, so only the upper end is left: 2147483647 passes and
    // 2147483648 (2038-01-19 03:14:08 UTC) is refused.
    if (seconds > INT32_MAX)
        return "modification time " + std::to_string(seconds) + " (" + UtcText(seconds) +
               ") does not fit a 32-bit StampTime";
    return "";
}

std::string StampTimeFault(int32_t stampTime)
{
    return stampTime < 0 ? BeforeFirstFileTime("StampTime", stampTime) : "";
}

std::vector<uint8_t> MakeRecord(const std::vector<uint8_t>& packed, int32_t stampTime)
{
    std::vector<uint8_t> record;
    record.reserve(kRecordHeaderSize + packed.size());
    PutLe32(record, static_cast<uint32_t>(packed.size()));
    // A negative stamp keeps its bits: -1 is written as FF FF FF FF, which ParseRecord casts back
    // to -1. Refusing such a stamp is left to StampTimeFault.
    PutLe32(record, static_cast<uint32_t>(stampTime));
    record.insert(record.end(), packed.begin(), packed.end());
    return record;
}

// On TooShort, packed stays null and the header zero. On SizeMismatch both are filled in, but
// PackedSize does not match the bytes that are there, so test fault before using either.
ParsedRecord ParseRecord(const uint8_t* bytes, size_t size)
{
    ParsedRecord record;
    record.recordSize = size;
    if (size < kRecordHeaderSize) {
        record.fault = RecordFault::TooShort;
        return record;
    }
    record.header.packedSize = ReadLittleEndian32(bytes);
    record.header.stampTime = static_cast<int32_t>(ReadLittleEndian32(bytes + 4));
    record.packed = bytes + kRecordHeaderSize;
    // Compared in 64 bits: a PackedSize near 2^32 must not wrap to a match.
    if (static_cast<uint64_t>(size) != kRecordHeaderSize + static_cast<uint64_t>(record.header.packedSize))
        record.fault = RecordFault::SizeMismatch;
    return record;
}

std::string DescribeRecordFault(const ParsedRecord& record)
{
    switch (record.fault) {
        case RecordFault::None:
            return "";
        case RecordFault::TooShort:
            return "record is " + std::to_string(record.recordSize) + " bytes, under the " +
                   std::to_string(kRecordHeaderSize) + "-byte header";
        case RecordFault::SizeMismatch:
            return "record is " + std::to_string(record.recordSize) + " bytes, but its PackedSize " +
                   std::to_string(record.header.packedSize) + " calls for " +
                   std::to_string(kRecordHeaderSize + static_cast<uint64_t>(record.header.packedSize));
    }
    return "";
}

DecodedStream DecodeStream(const uint8_t* packed, size_t size)
{
    DecodedStream stream;
    // The decoder counts in signed 32 bits. The packed size says nothing
    // about the unpacked one (a 5-byte copy may give 2 bytes), so only the
    // decode itself can tell whether a stream fits the limit.
    if (size > static_cast<size_t>(INT32_MAX)) {
        stream.fault = StreamFault::TooLarge;
        // No decode has run, so the status is set by hand to agree with the fault; produced and
        // consumed stay 0.
        stream.report.status = DECODE_OUTPUT_FULL;
        return stream;
    }
    // The decoder writes into a buffer of fixed capacity, so the full limit is set aside first and
    // cut to the produced length afterwards. A damaged stream keeps the bytes decoded before its
    // fault.
    stream.bytes.resize(kUnpackedLimit);
    DecodePayloadReport(stream.bytes.data(), static_cast<int32_t>(kUnpackedLimit), packed,
                        static_cast<int32_t>(size), &stream.report);
    stream.bytes.resize(static_cast<size_t>(stream.report.produced));
    stream.bytes.shrink_to_fit();
    switch (stream.report.status) {
        case DECODE_SOUND:
            stream.fault = StreamFault::None;
            break;
        case DECODE_CUT_SHORT:
            stream.fault = StreamFault::CutShort;
            break;
        case DECODE_BAD_OFFSET:
            stream.fault = StreamFault::BadOffset;
            break;
        // DECODE_OUTPUT_FULL lands here, as would any status not named above.
        default:
            stream.fault = StreamFault::TooLarge;
            break;
    }
    return stream;
}

std::string DescribeStreamFault(const DecodedStream& stream)
{
    const std::string at = ", at packed byte " + std::to_string(stream.report.consumed);
    switch (stream.fault) {
        case StreamFault::None:
            return "";
        case StreamFault::CutShort:
            return "damaged stream: a copy token is cut short by the end of the stream" + at;
        case StreamFault::BadOffset:
            return "damaged stream: a copy offset is 0 or beyond the bytes produced so far" + at;
        case StreamFault::TooLarge:
            return "unpacked size over " + UnpackedLimitText() + " bytes";
    }
    return "";
}

}  // namespace quarendale
