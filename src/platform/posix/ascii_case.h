// ASCII letter case, which the stand-in ignores wherever Windows does: in
// payload names, registry key and value names, and the answer to the
// question. Bytes outside a-z, CP932's among them, are left as they are.
#ifndef QUARENDALE_PLATFORM_POSIX_ASCII_CASE_H
#define QUARENDALE_PLATFORM_POSIX_ASCII_CASE_H

#include <stdint.h>

// c with a to z as A to Z; any other value, a UTF-16 unit or an end marker
// among them, as it is.
int32_t FoldAsciiCase(int32_t c);

// Nonzero when the terminated strings a and b are equal with ASCII letter
// case ignored.
int32_t SameIgnoringAsciiCase(const char* a, const char* b);

#endif
