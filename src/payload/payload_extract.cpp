#include "payload/payload_extract.h"

#include "payload/crc32.h"
#include "payload/path_buffer.h"

uint8_t UnpackBuffer[PAYLOAD_UNPACKED_LIMIT];
struct FileTimes ExtractFileTimes;

// "リソースが見つかりません" (the resource was not found)
static const char MissingPayloadText[] =
    "\x83\x8A\x83\x5C\x81\x5B\x83\x58\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";

static uint32_t ReadLittleEndian32(const uint8_t* p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A record that is there but changed is as unusable as a missing one, and
// the player is told the same.
static int32_t RefusePayload(const char* payloadName)
{
    PlatformMessageBox(MissingPayloadText, payloadName, PLATFORM_MB_OK);
    return EXTRACT_NO_PAYLOAD;
}

int32_t CheckPayload(const char* payloadName, const struct RecordCheck* expected)
{
    uint32_t size = 0;
    const uint8_t* record = PlatformFindPayloadRecord(payloadName, &size);
    if (!record || size != expected->size || Crc32(record, size) != expected->crc)
        return RefusePayload(payloadName);
    return EXTRACT_OK;
}

int32_t ExtractPayload(const char* path, const char* payloadName)
{
    uint32_t size = 0;
    const uint8_t* record = PlatformFindPayloadRecord(payloadName, &size);
    if (!record || size < PAYLOAD_RECORD_HEADER_SIZE) return RefusePayload(payloadName);
    // The decoder takes the length as signed: from 2^31 on it would be a
    // negative length that decodes to nothing.
    uint32_t packedSize = ReadLittleEndian32(record);
    if (packedSize != size - PAYLOAD_RECORD_HEADER_SIZE || packedSize > 0x7FFFFFFFu)
        return RefusePayload(payloadName);
    int32_t stampTime = (int32_t)ReadLittleEndian32(record + 4);
    struct DecodeReport decoded;
    int32_t unpackedSize =
        DecodePayloadReport(UnpackBuffer, PAYLOAD_UNPACKED_LIMIT, record + PAYLOAD_RECORD_HEADER_SIZE,
                            (int32_t)packedSize, &decoded);
    // A stream that does not decode soundly would give a file cut short: the
    // target is left alone.
    if (decoded.status != DECODE_SOUND) return RefusePayload(payloadName);

    PlatformHandle file = PlatformOpenForWriting(path);
    if (!file) return EXTRACT_CANNOT_OPEN;
    int32_t written = PlatformWriteFile(file, UnpackBuffer, (uint32_t)unpackedSize);
    PlatformCloseFile(file);
    if (written != unpackedSize) return EXTRACT_SHORT_WRITE;

    ExtractFileTimes.lastAccess = (int64_t)stampTime;
    ExtractFileTimes.lastWrite = (int64_t)stampTime;
    PlatformSetFileTimes(path, &ExtractFileTimes);
    return EXTRACT_OK;
}

int32_t ExtractPayloadInto(const char* folder, const char* fileName, const char* payloadName)
{
    char path[PATH_BUFFER_SIZE];
    int32_t length;
    if (!StartPath(path, &length, folder) || !AppendToPath(path, &length, "\\") ||
        !AppendToPath(path, &length, fileName))
        return EXTRACT_CANNOT_OPEN;
    return ExtractPayload(path, payloadName);
}
