// The fixed plan of version 1.01: the game's executable, then the MES files
// in AdvData\MES, then the CRX files in AdvData\GRP\SYSTEM. This header is
// the plan's data alone, which the release tools share with the program; the
// rows themselves are in plan_rows.cpp, and the update that writes them is
// apply_update.h's.
//
// Rows count from 1, as `pcktool plan` prints them; in code a row is named
// by its index, from 0: row 1, the executable, is index 0.
#ifndef QUARENDALE_UPDATE_PLAN_H
#define QUARENDALE_UPDATE_PLAN_H

#include <stdint.h>

#include "payload/path_buffer.h"

// The rows of each data group, and all of them: the executable's, then the
// groups'. plan_rows.cpp holds its table to these when it compiles.
enum {
    PLAN_SCRIPT_ROW_COUNT = 89,  // the MES files
    PLAN_IMAGE_ROW_COUNT = 3,    // the CRX files
    PLAN_ROW_COUNT = 1 + PLAN_SCRIPT_ROW_COUNT + PLAN_IMAGE_ROW_COUNT,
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
    int32_t firstRow;  // the index of the group's first row
    int32_t rowCount;
    const char* extension;  // with its dot
    const char* kind;
};

enum { PLAN_GROUP_COUNT = 2 };

// Row 1, the executable, in the install folder itself.
extern const struct PlanGroup PlanExecutable;

// The data groups, in the order they are written.
extern const struct PlanGroup PlanGroups[PLAN_GROUP_COUNT];

// The group of the row at index (0 to PLAN_ROW_COUNT - 1).
const struct PlanGroup* PlanRowGroup(int32_t index);

// The folder the file of the row at index lands in, below the install
// folder: its group's levels joined by separator ("AdvData\MES" with "\"),
// or "" for the executable; in folder, PATH_BUFFER_SIZE bytes. For the tools
// and tests: the update itself makes the folders level by level.
void PlanRowFolder(int32_t index, char separator, char* folder);

// A row's file name (the stem and its group's extension) and payload name
// (the stem and ".PCK"), terminated.
struct PlanNames {
    char fileName[PLAN_NAME_SIZE];
    char payloadName[PLAN_NAME_SIZE];
};

// The names of the row at index.
struct PlanNames PlanRowNames(int32_t index);

#endif
