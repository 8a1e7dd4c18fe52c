/*
 * Builds paths byte by byte, carrying the length between calls so that no append rescans the
 * buffer.
 */
#include "payload/path_buffer.h"

int32_t AppendToPath(char* buffer, int32_t* length, const char* text)
{
    int32_t n = *length;
    for (; *text; text++) {
        // Index 259 is kept for the terminator: 259 characters fit, a 260th returns 0 with the
        // text cut.
        if (n >= PATH_BUFFER_SIZE - 1) {
            buffer[n] = 0;
            *length = n;
            return 0;
        }
        buffer[n++] = *text;
    }
    buffer[n] = 0;
    *length = n;
    return 1;
}

int32_t StartPath(char* buffer, int32_t* length, const char* text)
{
    *length = 0;
    buffer[0] = 0;
    return AppendToPath(buffer, length, text);
}

int32_t ComposeFilePath(char* buffer, const char* folder, const char* name)
{
    int32_t length;
    // Stops at the first piece that does not fit, leaving the cut path in buffer.
    return StartPath(buffer, &length, folder) && AppendToPath(buffer, &length, "\\") &&
           AppendToPath(buffer, &length, name);
}
