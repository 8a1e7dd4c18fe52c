/*
 * Folds a-z to A-Z by offset and compares strings bytewise until they differ or both end.
 */
#include "platform/posix/ascii_case.h"

int32_t FoldAsciiCase(int32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

int32_t SameIgnoringAsciiCase(const char* a, const char* b)
{
    for (;; a++, b++) {
        if (FoldAsciiCase((uint8_t)*a) != FoldAsciiCase((uint8_t)*b)) return 0;
        if (*a == 0) return 1;
    }
}
