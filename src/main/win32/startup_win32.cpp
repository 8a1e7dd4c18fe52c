// The shipped program's own start-up, in place of the C runtime's: the
// program uses no heap and no C library, so nothing needs setting up before
// WinMain. The linker's default entry for a GUI program is this name.
#include <windows.h>

#include "main/win32/command_line.h"

extern "C" void WinMainCRTStartup(void)
{
    // The arguments WinMain's signature promises; the update opens no window
    // of its own and reads none of them, so the show state is not looked up.
    HINSTANCE instance = GetModuleHandleA(NULL);
    ExitProcess((UINT)WinMain(instance, NULL, SkipProgramName(GetCommandLineA()), SW_SHOWDEFAULT));
}
