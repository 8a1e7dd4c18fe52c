// Stands in for the update run behind a Windows entry: loads the library that
// the command line names, as code that runs later might, and tells which copy
// came in planting-report.txt beside the program: its path, and whether it
// is the planted one (which exports PlantedLibraryMarker). Only the system's
// calls: the shipped build links it without the C runtime.
//
// Exit status: 0 the planted copy was not loaded, 3 it was.
#include <windows.h>

#include "update/update_run.h"

static void WriteReport(const char* loaded, int planted)
{
    char report[MAX_PATH + 64];
    lstrcpyA(report, "loaded: ");
    lstrcatA(report, loaded);
    lstrcatA(report, planted ? "\r\nplanted copy: yes\r\n" : "\r\nplanted copy: no\r\n");
    char path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') n--;
    lstrcpyA(path + n, "planting-report.txt");
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, report, (DWORD)lstrlenA(report), &written, NULL);
    CloseHandle(file);
}

int UpdateMain(void* instance, void* previousInstance, char* commandLine, int showState)
{
    (void)instance;
    (void)previousInstance;
    (void)showState;
    HMODULE library = LoadLibraryA(commandLine);
    char path[MAX_PATH];
    lstrcpyA(path, "(none)");
    if (library) GetModuleFileNameA(library, path, MAX_PATH);
    int planted = library && GetProcAddress(library, "PlantedLibraryMarker") != NULL;
    WriteReport(path, planted);
    return planted ? 3 : 0;
}
