// The control: a Windows entry that goes straight to the run, without the
// program's library-search restriction, so that a check can show what a
// planted library does without it.
#include <windows.h>

#include "update/update_run.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showState)
{
    return UpdateMain(instance, previousInstance, commandLine, showState);
}
