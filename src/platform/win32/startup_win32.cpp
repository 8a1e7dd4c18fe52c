// The shipped program's own start-up, in place of the C runtime's: the
// program uses no heap and no C library, so nothing needs setting up before
// WinMain. The linker's default entry for a GUI program is this name.
#include <windows.h>

#include "platform/win32/command_line.h"

extern "C" void WinMainCRTStartup(void)
{
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int showState = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    HINSTANCE instance = GetModuleHandleA(NULL);
    ExitProcess((UINT)WinMain(instance, NULL, SkipProgramName(GetCommandLineA()), showState));
}
