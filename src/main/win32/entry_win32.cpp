// The Windows program's entry: a GUI entry with no window of its own, above
// both the update run and the platform seam. The entry's result is the exit
// status. main/win32/ is what ships with it: the start-up without a C runtime
// and what only start-up needs; main/posix/ is the native stand-in's entry.
#include <windows.h>

#include "main/win32/dll_search_win32.h"
#include "update/update_run.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showState)
{
    // First: only the start-up (the C runtime's, or the shipped build's
    // own), which loads no library, has run; the message boxes will have the
    // system load more.
    RestrictDllSearch();
    return UpdateMain(instance, previousInstance, commandLine, showState);
}
