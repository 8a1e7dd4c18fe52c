// The program's run: find the installation, ask once, update, report.
#ifndef QUARENDALE_UPDATE_RUN_H
#define QUARENDALE_UPDATE_RUN_H

#include <stdint.h>

#include "update/apply_update.h"

extern const char ProgramCaption[];

// The program's entry, called by the platform's GUI start-up with the four
// arguments of such an entry point, none of which it reads. Returns 0.
int UpdateMain(void* instance, void* previousInstance, char* commandLine, int showState);

// Fills InstallFolder from the registry value DataDir. Returns 0 when the key
// could not be opened, else 1.
int32_t ReadInstallFolder(void);

// Drops one trailing backslash from folder, composes folder +
// "\quarendale.exe" in path (260 bytes) and returns 1 when something exists
// there, else 0.
int32_t FindGameExecutable(char* path, char* folder);

#endif
