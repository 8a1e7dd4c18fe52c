// The update: the plan (update_plan.h) carried out under the install folder,
// every record checked before the first file is written.
#ifndef QUARENDALE_UPDATE_APPLY_UPDATE_H
#define QUARENDALE_UPDATE_APPLY_UPDATE_H

#include <stdint.h>

#include "payload/path_buffer.h"
#include "payload/payload_extract.h"

// The game's install folder, terminated; empty when the game is not installed.
extern char InstallFolder[PATH_BUFFER_SIZE];

// The executable's path or the current group's folder; after a failed run,
// what the cannot-write message names.
extern char TargetPath[PATH_BUFFER_SIZE];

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
