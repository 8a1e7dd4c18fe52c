// The fixed plan of version 1.01: the game's executable, then the MES files
// in AdvData\MES, then the CRX files in AdvData\GRP\SYSTEM. The rows
// themselves are in plan_rows.cpp.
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
    PLAN_STEM_SIZE = 14,                  // the longest stem and its terminator
    PLAN_NAME_SIZE = PLAN_STEM_SIZE + 4,  // the stem and a 4-byte extension
};

// A group of rows: the folder levels below the install folder, each created
// in turn before the group's files, the rows written into the last level,
// their extension, and the kind of file they are (a word for the tools'
// reports).
struct PlanGroup {
    const char* levels[3];  // each with its leading "\"
    int32_t levelCount;
    int32_t firstRow;
    int32_t rowCount;
    const char* extension;  // with its dot
    const char* kind;
};

enum { PLAN_GROUP_COUNT = 2 };

// Row 0, the executable, in the install folder itself.
extern const struct PlanGroup PlanExecutable;

// The data groups, in the order they are written.
extern const struct PlanGroup PlanGroups[PLAN_GROUP_COUNT];

// The group row index (0 to 92) belongs to.
const struct PlanGroup* PlanRowGroup(int32_t index);

// The folder row index's file lands in, below the install folder: its
// group's levels joined by separator ("AdvData\MES" with "\"), or "" for
// the executable; in folder, PATH_BUFFER_SIZE bytes. For the tools and
// tests: the update itself makes the folders level by level.
void PlanRowFolder(int32_t index, char separator, char* folder);

// A row's file name (the stem and its group's extension) and payload name
// (the stem and ".PCK"), terminated.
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
