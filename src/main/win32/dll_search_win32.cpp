#include <windows.h>

#include "main/win32/dll_search_win32.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD directoryFlags);

int32_t RestrictDllSearch(void)
{
    // Looked up, not imported: systems without it must still start the program.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : NULL;
    if (found) {
        SetDefaultDllDirectoriesCall setDefault;
        setDefault = (SetDefaultDllDirectoriesCall)(void*)found;
        if (setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return DLL_SEARCH_SYSTEM_FOLDER_ONLY;
    }
    // An empty string takes the current folder out of the search order.
    if (SetDllDirectoryA("")) return DLL_SEARCH_NO_CURRENT_FOLDER;
    return DLL_SEARCH_UNCHANGED;
}
