/*
 * Walks the table in order and returns the first record whose name matches, ASCII case ignored.
 */
#include "platform/posix/payload_store_table.h"

#include "platform/posix/ascii_case.h"

const uint8_t* FindPayloadStoreEntry(const struct PayloadStoreEntry* entries, int32_t count, const char* name,
                                     uint32_t* size)
{
    for (int32_t i = 0; i < count; i++)
        if (SameIgnoringAsciiCase(entries[i].name, name)) {
            *size = entries[i].size;
            return entries[i].record;
        }
    // *size is left untouched when nothing matches.
    return 0;
}
