#include "update/update_plan.h"

#include "platform/platform.h"

char InstallFolder[PATH_BUFFER_SIZE];
char TargetPath[PATH_BUFFER_SIZE];

const struct PlanRow UpdatePlanRows[PLAN_ROW_COUNT] = {
    {"quarendale.exe", "quarendale.PCK"},
    {"f00_00_10.mes", "f00_00_10.PCK"},
    {"f01_01_10.mes", "f01_01_10.PCK"},
    {"f01_01_20.mes", "f01_01_20.PCK"},
    {"f01_02_10.mes", "f01_02_10.PCK"},
    {"f01_02_30.mes", "f01_02_30.PCK"},
    {"f01_02_40.mes", "f01_02_40.PCK"},
    {"f01_02_60.mes", "f01_02_60.PCK"},
    {"f01_02_70.mes", "f01_02_70.PCK"},
    {"f01_03_10.mes", "f01_03_10.PCK"},
    {"f01_03_20.mes", "f01_03_20.PCK"},
    {"f01_03_30.mes", "f01_03_30.PCK"},
    {"f01_03_40.mes", "f01_03_40.PCK"},
    {"f01_03_50.mes", "f01_03_50.PCK"},
    {"f01_03_60.mes", "f01_03_60.PCK"},
    {"f01_03_70.mes", "f01_03_70.PCK"},
    {"f01_03_80.mes", "f01_03_80.PCK"},
    {"f01_03_90A.mes", "f01_03_90A.PCK"},
    {"f01_03_90B.mes", "f01_03_90B.PCK"},
    {"f01_03_90C.mes", "f01_03_90C.PCK"},
    {"f01_03_90D.mes", "f01_03_90D.PCK"},
    {"f01_03_90E.mes", "f01_03_90E.PCK"},
    {"f01_03_90F.mes", "f01_03_90F.PCK"},
    {"f01_03_90G.mes", "f01_03_90G.PCK"},
    {"f02_02_10.mes", "f02_02_10.PCK"},
    {"f02_04_10.mes", "f02_04_10.PCK"},
    {"f02_04_20.mes", "f02_04_20.PCK"},
    {"f02_04_30.mes", "f02_04_30.PCK"},
    {"f02_04_40.mes", "f02_04_40.PCK"},
    {"f02_04_50.mes", "f02_04_50.PCK"},
    {"f02_05_10.mes", "f02_05_10.PCK"},
    {"f02_08_10.mes", "f02_08_10.PCK"},
    {"f02_09_10.mes", "f02_09_10.PCK"},
    {"f02_09_20.mes", "f02_09_20.PCK"},
    {"f02_09_30.mes", "f02_09_30.PCK"},
    {"f02_09_60.mes", "f02_09_60.PCK"},
    {"f02_09_70.mes", "f02_09_70.PCK"},
    {"f02_09_80.mes", "f02_09_80.PCK"},
    {"f03_09_10.mes", "f03_09_10.PCK"},
    {"f03_10_10.mes", "f03_10_10.PCK"},
    {"f03_11_70.mes", "f03_11_70.PCK"},
    {"f03_11_80.mes", "f03_11_80.PCK"},
    {"f03_11_90.mes", "f03_11_90.PCK"},
    {"f04_11_10.mes", "f04_11_10.PCK"},
    {"f04_11_20.mes", "f04_11_20.PCK"},
    {"f04_16_10.mes", "f04_16_10.PCK"},
    {"f04_16_20.mes", "f04_16_20.PCK"},
    {"f04_16_30.mes", "f04_16_30.PCK"},
    {"f04_16_40.mes", "f04_16_40.PCK"},
    {"f04_17_20.mes", "f04_17_20.PCK"},
    {"f04_17_30.mes", "f04_17_30.PCK"},
    {"f04_17_40B.mes", "f04_17_40B.PCK"},
    {"f04_17_40C.mes", "f04_17_40C.PCK"},
    {"f04_17_40D.mes", "f04_17_40D.PCK"},
    {"f05_18_10.mes", "f05_18_10.PCK"},
    {"f05_19_10.mes", "f05_19_10.PCK"},
    {"f05_19_40.mes", "f05_19_40.PCK"},
    {"f05_20_10.mes", "f05_20_10.PCK"},
    {"f05_20_40.mes", "f05_20_40.PCK"},
    {"f05_21_20.mes", "f05_21_20.PCK"},
    {"f05_21_30.mes", "f05_21_30.PCK"},
    {"f05_22_10.mes", "f05_22_10.PCK"},
    {"f05_22_20.mes", "f05_22_20.PCK"},
    {"f05_22_30.mes", "f05_22_30.PCK"},
    {"f05_25_20.mes", "f05_25_20.PCK"},
    {"f06_26_20.mes", "f06_26_20.PCK"},
    {"f06_26_40.mes", "f06_26_40.PCK"},
    {"f06_27_10.mes", "f06_27_10.PCK"},
    {"f06_27_20.mes", "f06_27_20.PCK"},
    {"f06_27_30.mes", "f06_27_30.PCK"},
    {"f06_27_35.mes", "f06_27_35.PCK"},
    {"f06_27_40.mes", "f06_27_40.PCK"},
    {"f06_28_10.mes", "f06_28_10.PCK"},
    {"f06_28_20a.mes", "f06_28_20a.PCK"},
    {"f06_28_20b.mes", "f06_28_20b.PCK"},
    {"f06_28_20c.mes", "f06_28_20c.PCK"},
    {"f07_28_10.mes", "f07_28_10.PCK"},
    {"f07_28_20.mes", "f07_28_20.PCK"},
    {"f07_29_10.mes", "f07_29_10.PCK"},
    {"f07_29_20.mes", "f07_29_20.PCK"},
    {"f08_29_30.mes", "f08_29_30.PCK"},
    {"f08_30_10B.mes", "f08_30_10B.PCK"},
    {"main.mes", "main.PCK"},
    {"msmode.mes", "msmode.PCK"},
    {"option.mes", "option.PCK"},
    {"scemode.mes", "scemode.PCK"},
    {"start.mes", "start.PCK"},
    {"stat_battle.mes", "stat_battle.PCK"},
    {"stat_char.mes", "stat_char.PCK"},
    {"stat_glossary.mes", "stat_glossary.PCK"},
    {"stat_bt_mom1.CRX", "stat_bt_mom1.PCK"},
    {"fog01.CRX", "fog01.PCK"},
    {"fog02.CRX", "fog02.PCK"},
};

// The data groups: the folder levels below InstallFolder, each created in
// turn before the group's files, and the rows written into the last level.
struct PlanGroup {
    const char* levels[3];
    int32_t levelCount;
    int32_t firstRow;
    int32_t rowCount;
};

enum { MES_FIRST_ROW = 1, MES_ROW_COUNT = 89, CRX_FIRST_ROW = 90, CRX_ROW_COUNT = 3 };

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
    return StartPath(path, &length, folder) && AppendToPath(path, &length, "\\") &&
           AppendToPath(path, &length, UpdatePlanRows[0].fileName);
}

int32_t ApplyUpdate(void)
{
    if (!ComposeExecutablePath(TargetPath, InstallFolder)) {
        int32_t length;
        StartPath(TargetPath, &length, InstallFolder);
        return EXTRACT_CANNOT_OPEN;
    }
    int32_t result = ExtractPayload(TargetPath, UpdatePlanRows[0].payloadName);
    if (result != EXTRACT_OK) return result;

    for (const struct PlanGroup& group : PlanGroups) {
        if (!ComposeGroupFolder(&group)) return EXTRACT_CANNOT_OPEN;
        for (int32_t row = group.firstRow; row < group.firstRow + group.rowCount; row++) {
            result = ExtractPayloadInto(TargetPath, UpdatePlanRows[row].fileName,
                                        UpdatePlanRows[row].payloadName);
            if (result != EXTRACT_OK) return result;
        }
    }
    return EXTRACT_OK;
}
