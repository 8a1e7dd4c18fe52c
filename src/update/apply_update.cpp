/*
 * Carries out the plan in two passes over its rows: one holds each record to its check values, the
 * next extracts the executable and then the groups' files. The first result other than EXTRACT_OK
 * ends the run and is handed back as it is. TargetPath outlives the call, so a failed write leaves
 * there the path to report.
 */
#include "update/apply_update.h"

#include "platform/platform.h"
#include "update/plan_checks.h"
#include "update/update_plan.h"

char InstallFolder[PATH_BUFFER_SIZE];
char TargetPath[PATH_BUFFER_SIZE];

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
        // No result is tested here: a folder that is still missing shows when a file in it cannot
        // be opened.
        PlatformCreateFolder(TargetPath);
    }
    return 1;
}

int32_t ComposeExecutablePath(char* path, const char* folder)
{
    return ComposeFilePath(path, folder, PlanRowNames(0).fileName);
}

static const struct PlanChecks* InstalledChecks;

void InstallPlanChecks(const struct PlanChecks* checks) { InstalledChecks = checks; }

int32_t CheckPlanRecords(void)
{
    const struct PlanChecks* checks = InstalledChecks ? InstalledChecks : &BuiltPlanChecks;
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
        int32_t result = CheckPayload(PlanRowNames(index).payloadName, &checks->rows[index]);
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
        // Puts the bare install folder back over the failed composition, so that the message names
        // a whole path.
        StartPath(TargetPath, &length, InstallFolder);
        return EXTRACT_CANNOT_OPEN;
    }
    int32_t result = ExtractPayload(TargetPath, PlanRowNames(0).payloadName);
    if (result != EXTRACT_OK) return result;

    for (const struct PlanGroup& group : PlanGroups) {
        if (!ComposeGroupFolder(&group)) return EXTRACT_CANNOT_OPEN;
        // With 89 scripts and 3 images, the groups take indexes 1 to 89, then 90 to 92; index 0
        // was written above.
        for (int32_t index = group.firstRow; index < group.firstRow + group.rowCount; index++) {
            const struct PlanNames names = PlanRowNames(index);
            // Folder and file name go separately, as the next row needs TargetPath to be still the
            // folder alone.
            result = ExtractPayloadInto(TargetPath, names.fileName, names.payloadName);
            if (result != EXTRACT_OK) return result;
        }
    }
    return EXTRACT_OK;
}
