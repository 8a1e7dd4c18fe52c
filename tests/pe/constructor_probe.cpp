// A program with a static that needs code to run before the entry: linked
// as the updater is, its link must fail with the link script's message
// (nothing in that build would run the code).
#include <windows.h>

#include "update/update_run.h"

static DWORD StartedAt = GetTickCount();

int UpdateMain(void* instance, void* previousInstance, char* commandLine, int showState)
{
    (void)instance;
    (void)previousInstance;
    (void)commandLine;
    (void)showState;
    return (int)(StartedAt & 1);
}
