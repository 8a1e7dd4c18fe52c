// The sets of the release that the benchmarks report on: all of it, and
// each kind of file of the plan.
#ifndef QUARENDALE_BENCH_RELEASE_SETS_H
#define QUARENDALE_BENCH_RELEASE_SETS_H

#include <strings.h>

#include <string>

#include "update/update_plan.h"

inline const char* const kReleaseSets[] = {"all", "executable", "scripts", "images"};

// The plan's kind of the file name, letter case aside; "other" for a file
// of no row.
inline const char* ReleaseSetOf(const std::string& name)
{
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++)
        if (strcasecmp(PlanRowNames(index).fileName, name.c_str()) == 0) return PlanRowGroup(index)->kind;
    return "other";
}

#endif
