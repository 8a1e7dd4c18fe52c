// Turning one named payload record (record_format.h) into one file on disk
// with its stored time.
#ifndef QUARENDALE_PAYLOAD_EXTRACT_H
#define QUARENDALE_PAYLOAD_EXTRACT_H

#include <stdint.h>

#include "payload/path_buffer.h"
#include "payload/payload_decoder.h"
#include "payload/record_format.h"
#include "platform/platform.h"

enum ExtractResult {
    EXTRACT_OK = 0,
    EXTRACT_CANNOT_OPEN = 1,  // the target could not be created or truncated
    EXTRACT_SHORT_WRITE = 2,  // the write put fewer bytes than unpacked, or failed
    EXTRACT_NO_PAYLOAD = -1,  // no such record, or one that is changed or does not
                              // decode soundly; the missing-payload box was shown,
                              // nothing written
};

// EXTRACT_OK when the store holds payloadName's record (ASCII case ignored)
// as the build made it: exactly expected->size bytes with the CRC-32
// expected->crc. Otherwise shows the missing-payload box and returns
// EXTRACT_NO_PAYLOAD. Reads nothing beyond the size the store gives.
int32_t CheckPayload(const char* payloadName, const struct RecordCheck* expected);

// Writes the payload stored as payloadName (ASCII case ignored) to path and
// stamps it with the record's time. A record that is not exactly its header
// and PackedSize bytes, or whose PackedSize reaches 2^31, or whose stream
// does not decode soundly, is refused as missing.
int32_t ExtractPayload(const char* path, const char* payloadName);

// ExtractPayload on folder + "\" + fileName. A path that would not fit its
// 260-byte buffer is EXTRACT_CANNOT_OPEN, with nothing opened.
int32_t ExtractPayloadInto(const char* folder, const char* fileName, const char* payloadName);

#endif
