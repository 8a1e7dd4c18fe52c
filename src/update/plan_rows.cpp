// The plan's rows as stems alone, each spelled once: the file name and the
// payload name are composed from it when a row is written (no pointers, so
// the table needs no relocations); and the groups' folders. The release
// tools link this file alone.
#include "update/update_plan.h"

static const char PlanStems[PLAN_ROW_COUNT][PLAN_STEM_SIZE] = {
    "quarendale", "f00_00_10",  "f01_01_10",  "f01_01_20",   "f01_02_10",  "f01_02_30",     "f01_02_40",
    "f01_02_60",  "f01_02_70",  "f01_03_10",  "f01_03_20",   "f01_03_30",  "f01_03_40",     "f01_03_50",
    "f01_03_60",  "f01_03_70",  "f01_03_80",  "f01_03_90A",  "f01_03_90B", "f01_03_90C",    "f01_03_90D",
    "f01_03_90E", "f01_03_90F", "f01_03_90G", "f02_02_10",   "f02_04_10",  "f02_04_20",     "f02_04_30",
    "f02_04_40",  "f02_04_50",  "f02_05_10",  "f02_08_10",   "f02_09_10",  "f02_09_20",     "f02_09_30",
    "f02_09_60",  "f02_09_70",  "f02_09_80",  "f03_09_10",   "f03_10_10",  "f03_11_70",     "f03_11_80",
    "f03_11_90",  "f04_11_10",  "f04_11_20",  "f04_16_10",   "f04_16_20",  "f04_16_30",     "f04_16_40",
    "f04_17_20",  "f04_17_30",  "f04_17_40B", "f04_17_40C",  "f04_17_40D", "f05_18_10",     "f05_19_10",
    "f05_19_40",  "f05_20_10",  "f05_20_40",  "f05_21_20",   "f05_21_30",  "f05_22_10",     "f05_22_20",
    "f05_22_30",  "f05_25_20",  "f06_26_20",  "f06_26_40",   "f06_27_10",  "f06_27_20",     "f06_27_30",
    "f06_27_35",  "f06_27_40",  "f06_28_10",  "f06_28_20a",  "f06_28_20b", "f06_28_20c",    "f07_28_10",
    "f07_28_20",  "f07_29_10",  "f07_29_20",  "f08_29_30",   "f08_30_10B", "main",          "msmode",
    "option",     "scemode",    "start",      "stat_battle", "stat_char",  "stat_glossary", "stat_bt_mom1",
    "fog01",      "fog02",
};

const struct PlanGroup PlanGroups[PLAN_GROUP_COUNT] = {
    {{"\\AdvData", "\\MES"}, 2, MES_FIRST_ROW, MES_ROW_COUNT},
    {{"\\AdvData", "\\GRP", "\\SYSTEM"}, 3, CRX_FIRST_ROW, CRX_ROW_COUNT},
};

// Writes stem, then extension and its terminator, at to.
static void JoinName(char* to, const char* stem, const char* extension)
{
    while (*stem) *to++ = *stem++;
    while ((*to++ = *extension++) != 0) {
    }
}

struct PlanNames PlanRowNames(int32_t index)
{
    struct PlanNames names;
    const char* extension = index == 0 ? ".exe" : index < CRX_FIRST_ROW ? ".mes" : ".CRX";
    JoinName(names.fileName, PlanStems[index], extension);
    JoinName(names.payloadName, PlanStems[index], ".PCK");
    return names;
}

void PlanRowFolder(int32_t index, char separator, char* folder)
{
    for (const struct PlanGroup& group : PlanGroups)
        if (index >= group.firstRow && index < group.firstRow + group.rowCount)
            for (int32_t i = 0; i < group.levelCount; i++) {
                if (i > 0) *folder++ = separator;
                for (const char* level = group.levels[i] + 1; *level;) *folder++ = *level++;
            }
    *folder = 0;
}
