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

enum {
    PLAN_ROW_COUNT = 93,
    MES_FIRST_ROW = 1,
    MES_ROW_COUNT = 89,
    CRX_FIRST_ROW = 90,
    CRX_ROW_COUNT = 3,
    PLAN_STEM_SIZE = 14,                  // "stat_glossary" and its terminator
    PLAN_NAME_SIZE = PLAN_STEM_SIZE + 4,  // the stem and a 4-byte extension
};

// A row's file name (the stem and its group's extension: ".exe" for row 1,
// ".mes", ".CRX") and payload name (the stem and ".PCK"), terminated.
struct PlanNames {
    char fileName[PLAN_NAME_SIZE];
    char payloadName[PLAN_NAME_SIZE];
};

// The names of row index (0 to 92; row 1, the executable, is index 0).
struct PlanNames PlanRowNames(int32_t index);

// Composes folder, "\\" and row 1's file name in path. Returns 1 when it
// fitted, else 0.
int32_t ComposeExecutablePath(char* path, const char* folder);

struct PlanChecks;

// Looks every record of the plan up and checks it against the values the
// build made. EXTRACT_OK, or EXTRACT_NO_PAYLOAD once the first missing or
// changed record, in the plan's order, has shown the missing-payload box.
int32_t CheckPlanRecords(void);

// Writes every file of the plan under InstallFolder, creating the folders on
// the way; stops at the first file that fails and returns its result code.
int32_t WritePlanFiles(void);

// The update: CheckPlanRecords, then, when every record is as built,
// WritePlanFiles. Nothing is written unless every record is as built.
int32_t ApplyUpdate(void);

// Holds the records to checks instead of the built ones; null brings those
// back. For tests, whose stores are their own.
void InstallPlanChecks(const struct PlanChecks* checks);

#endif
