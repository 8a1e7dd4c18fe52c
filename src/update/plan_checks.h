// The check values of the plan's records, one a row in the plan's order:
// made by the store builder in the same run that makes the records (the
// generated plan_checks.cpp beside the store) and linked into the program as
// constants. The marker lets a tool find the table in a built program.
#ifndef QUARENDALE_UPDATE_PLAN_CHECKS_H
#define QUARENDALE_UPDATE_PLAN_CHECKS_H

#include "payload/record_format.h"
#include "update/update_plan.h"

#define PLAN_CHECKS_MARKER "PLANCRC"

struct PlanChecks {
    char marker[sizeof PLAN_CHECKS_MARKER];   // PLAN_CHECKS_MARKER and its terminator
    struct RecordCheck rows[PLAN_ROW_COUNT];  // a payload the store leaves out: size 0
};

extern const struct PlanChecks BuiltPlanChecks;

#endif
