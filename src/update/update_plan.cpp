#include "update/update_plan.h"

#include "platform/platform.h"
#include "update/plan_checks.h"

char InstallFolder[PATH_BUFFER_SIZE];
char TargetPath[PATH_BUFFER_SIZE];

// The data groups: the folder levels below InstallFolder, each created in
// turn before the group's files, and the rows written into the last level.
struct PlanGroup {
    const char* levels[3];
    int32_t levelCount;
    int32_t firstRow;
    int32_t rowCount;
};

static const struct PlanGroup PlanGroups[] = {
    {{"\\AdvData", "\\MES"}, 2, MES_FIRST_ROW, MES_ROW_COUNT},
    {{"\\AdvData", "\\GRP", "\\SYSTEM"}, 3, CRX_FIRST_ROW, CRX_ROW_COUNT},
};

// Composes the group's folder in TargetPath from InstallFolder, creating
// each level on the way. A level that would not fit leaves TargetPath at the
// last level that did and gives 0.
static int32_t ComposeGroupFolder(const struct PlanGroup* group)
{
    int32_t length;
    StartPath(TargetPath, &length, InstallFolder);
    for (int32_t i = 0; i < group->levelCount; i++) {
        int32_t parentLength = length;
        if (!AppendToPath(TargetPath, &length, group->levels[i])) {
            TargetPath[parentLength] = 0;
            return 0;
        }
        PlatformCreateFolder(TargetPath);
    }
    return 1;
}

int32_t ComposeExecutablePath(char* path, const char* folder)
{
    int32_t length;
    const struct PlanNames names = PlanRowNames(0);
    return StartPath(path, &length, folder) && AppendToPath(path, &length, "\\") &&
           AppendToPath(path, &length, names.fileName);
}

static const struct PlanChecks* InstalledChecks;

void InstallPlanChecks(const struct PlanChecks* checks) { InstalledChecks = checks; }

int32_t CheckPlanRecords(void)
{
    const struct PlanChecks* checks = InstalledChecks ? InstalledChecks : &BuiltPlanChecks;
    for (int32_t row = 0; row < PLAN_ROW_COUNT; row++) {
        int32_t result = CheckPayload(PlanRowNames(row).payloadName, &checks->rows[row]);
        if (result != EXTRACT_OK) return result;
    }
    return EXTRACT_OK;
}

int32_t ApplyUpdate(void)
{
    int32_t result = CheckPlanRecords();
    if (result != EXTRACT_OK) return result;
    return WritePlanFiles();
}

int32_t WritePlanFiles(void)
{
    if (!ComposeExecutablePath(TargetPath, InstallFolder)) {
        int32_t length;
        StartPath(TargetPath, &length, InstallFolder);
        return EXTRACT_CANNOT_OPEN;
    }
    int32_t result = ExtractPayload(TargetPath, PlanRowNames(0).payloadName);
    if (result != EXTRACT_OK) return result;

    for (const struct PlanGroup& group : PlanGroups) {
        if (!ComposeGroupFolder(&group)) return EXTRACT_CANNOT_OPEN;
        for (int32_t row = group.firstRow; row < group.firstRow + group.rowCount; row++) {
            const struct PlanNames names = PlanRowNames(row);
            result = ExtractPayloadInto(TargetPath, names.fileName, names.payloadName);
            if (result != EXTRACT_OK) return result;
        }
    }
    return EXTRACT_OK;
}
