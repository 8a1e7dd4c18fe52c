// An empty store for tests that serve their records through the fake platform
// (which also installs check values made from them).
#include "platform/payload_store_table.h"
#include "update/plan_checks.h"

const struct PayloadStoreEntry PayloadStoreEntries[1] = {{"", nullptr, 0}};
const int32_t PayloadStoreEntryCount = 0;
const struct PlanChecks BuiltPlanChecks = {PLAN_CHECKS_MARKER, {}};
