/*
 * Finds a payload record by scanning a table in order, comparing names with ASCII letter case
 * folded; the first match wins, and *size is written only then.
 */
#include "platform/payload_store_table.h"

static uint8_t FoldAsciiCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c; }

static int32_t NamesMatch(const char* a, const char* b)
{
    for (;; a++, b++) {
        if (FoldAsciiCase((uint8_t)*a) != FoldAsciiCase((uint8_t)*b)) return 0;
        // The folded bytes are equal here, so a zero in a means b ends too; "AB" against "ABC"
        // already failed above.
        if (*a == 0) return 1;
    }
}

const uint8_t* FindPayloadStoreEntry(const struct PayloadStoreEntry* entries, int32_t count, const char* name,
                                     uint32_t* size)
{
    for (int32_t i = 0; i < count; i++)
        if (NamesMatch(entries[i].name, name)) {
            *size = entries[i].size;
            return entries[i].record;
        }
    return 0;
}
