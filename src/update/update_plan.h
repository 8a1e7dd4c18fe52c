// The fixed plan of version 1.01: the game's executable, then the MES files
// in AdvData\MES, then the CRX files in AdvData\GRP\SYSTEM.
#ifndef QUARENDALE_UPDATE_PLAN_H
#define QUARENDALE_UPDATE_PLAN_H

#include <stdint.h>

#include "payload/payload_extract.h"

// The game's install folder, terminated; empty when the game is not installed.
extern char InstallFolder[PATH_BUFFER_SIZE];

// The executable's path or the current group's folder; after a failed run,
// what the cannot-write message names.
extern char TargetPath[PATH_BUFFER_SIZE];

struct PlanRow {
    const char* fileName;
    const char* payloadName;
};

enum { PLAN_ROW_COUNT = 93 };

// All 93 rows in order; row 1 (index 0) is the executable.
extern const struct PlanRow UpdatePlanRows[PLAN_ROW_COUNT];

// Composes folder, "\\" and row 1's file name in path. Returns 1 when it
// fitted, else 0.
int32_t ComposeExecutablePath(char* path, const char* folder);

// Writes every file of the plan under InstallFolder, creating the folders on
// the way; stops at the first file that fails and returns its result code.
int32_t ApplyUpdate(void);

#endif
