// Paths are composed by plain concatenation in buffers of PATH_BUFFER_SIZE
// bytes; nothing is ever written past one.
#ifndef QUARENDALE_PATH_BUFFER_H
#define QUARENDALE_PATH_BUFFER_H

#include <stdint.h>

enum { PATH_BUFFER_SIZE = 260 };  // terminator included

// Appends text to the terminated string of *length bytes in buffer and
// updates *length. Returns 1 when all of text fitted, else 0; either way the
// buffer stays terminated within PATH_BUFFER_SIZE bytes.
int32_t AppendToPath(char* buffer, int32_t* length, const char* text);

// Copies text into buffer as a fresh path; the same result as AppendToPath.
int32_t StartPath(char* buffer, int32_t* length, const char* text);

// Composes folder, "\" and name in buffer as a fresh path; the same result
// as AppendToPath.
int32_t ComposeFilePath(char* buffer, const char* folder, const char* name);

#endif
