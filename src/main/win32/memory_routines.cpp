// The memory routines that the compiler calls on its own (block copies and
// fills) when the program is linked without the C library. Built so that
// these loops are not turned back into calls to themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t size)
{
    unsigned char* d = (unsigned char*)to;
    const unsigned char* s = (const unsigned char*)from;
    while (size--) *d++ = *s++;
    return to;
}

void* memmove(void* to, const void* from, size_t size)
{
    unsigned char* d = (unsigned char*)to;
    const unsigned char* s = (const unsigned char*)from;
    if (d < s) {
        while (size--) *d++ = *s++;
    } else {
        while (size--) d[size] = s[size];
    }
    return to;
}

// The decoder fills runs of one byte with it: four bytes a store once the
// target is aligned.
typedef unsigned int __attribute__((may_alias)) Word;

void* memset(void* to, int value, size_t size)
{
    unsigned char* d = (unsigned char*)to;
    unsigned char byte = (unsigned char)value;
    for (; size && ((size_t)d & 3); size--) *d++ = byte;
    Word word = byte * 0x01010101u;
    for (; size >= 4; size -= 4, d += 4) *(Word*)d = word;
    while (size--) *d++ = byte;
    return to;
}

int memcmp(const void* a, const void* b, size_t size)
{
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    for (; size; size--, p++, q++)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}
}
