// The program's first act on Windows: libraries are loaded from the system
// folder, not from the folder it was started from, so that a library planted
// beside a downloaded copy cannot run with its rights.
#ifndef QUARENDALE_DLL_SEARCH_WIN32_H
#define QUARENDALE_DLL_SEARCH_WIN32_H

#include <stdint.h>

enum {
    DLL_SEARCH_UNCHANGED = 0,
    DLL_SEARCH_SYSTEM_FOLDER_ONLY = 1,  // SetDefaultDllDirectories took effect
    DLL_SEARCH_NO_CURRENT_FOLDER = 2,   // the fallback where it is missing
};

// Restricts the library search; returns which restriction took effect.
int32_t RestrictDllSearch(void);

#endif
