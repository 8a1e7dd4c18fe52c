// Start-up of the Windows program: a GUI entry with no window of its own. The
// entry's result is the exit status.
#include <windows.h>

#include "platform/win32/dll_search_win32.h"
#include "update/update_run.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showState)
{
    // First: only the start-up (the C runtime's, or the shipped build's
    // own), which loads no library, has run; the message boxes will have the
    // system load more.
    RestrictDllSearch();
    return UpdateMain(instance, previousInstance, commandLine, showState);
}
