// load_by_name.exe NAME [--unrestricted]
//
// Starts the way the updater starts (RestrictDllSearch first), then loads the
// library NAME by name, as code that runs later might, and tells which copy
// came: its path, and whether it is the planted one (which exports
// PlantedLibraryMarker). --unrestricted skips the start-up step, so that the
// same run shows what a planted library would do without it.
//
// Exit status: 0 the planted copy was not loaded, 3 it was, 2 usage.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/dll_search_win32.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--unrestricted") != 0)) {
        std::fprintf(stderr, "usage: load_by_name NAME [--unrestricted]\n");
        return 2;
    }
    int32_t restriction = argc == 3 ? DLL_SEARCH_UNCHANGED : RestrictDllSearch();
    HMODULE library = LoadLibraryA(argv[1]);
    char path[MAX_PATH] = "(none)";
    if (library) GetModuleFileNameA(library, path, sizeof path);
    bool planted = library && GetProcAddress(library, "PlantedLibraryMarker") != nullptr;
    std::printf("restriction: %s\nloaded: %s\nplanted copy: %s\n",
                restriction == DLL_SEARCH_SYSTEM_FOLDER_ONLY  ? "system folder only"
                : restriction == DLL_SEARCH_NO_CURRENT_FOLDER ? "current folder removed (fallback)"
                                                              : "none",
                path, planted ? "yes" : "no");
    std::fflush(stdout);
    return planted ? 3 : 0;
}
