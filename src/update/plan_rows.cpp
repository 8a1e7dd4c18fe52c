// The plan of the update, stated here and nowhere else: each row's stem, in
// the order the update writes the rows, and the groups the rows fall into,
// each with its folders, its files' extension and its kind. A row's file
// name and payload name are composed from its stem when it is written (no
// pointers, so the table needs no relocations). The program and every
// release tool link this file; `pcktool plan` prints it for the build, the
// scripts and the tests.
#include "update/update_plan.h"

static const char PlanStems[][PLAN_STEM_SIZE] = {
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

static_assert(sizeof PlanStems / sizeof PlanStems[0] == PLAN_ROW_COUNT, "one stem for each row, and no more");

constexpr struct PlanGroup PlanExecutable = {{}, 0, 0, 1, ".exe", "executable"};

constexpr struct PlanGroup PlanGroups[PLAN_GROUP_COUNT] = {
    {{"\\AdvData", "\\MES"}, 2, 1, PLAN_SCRIPT_ROW_COUNT, ".mes", "scripts"},
    {{"\\AdvData", "\\GRP", "\\SYSTEM"},
     3,
     1 + PLAN_SCRIPT_ROW_COUNT,
     PLAN_IMAGE_ROW_COUNT,
     ".CRX",
     "images"},
};

// True when the group names exactly levelCount levels, each a "\" and a
// name.
static constexpr bool LevelsAreCounted(const struct PlanGroup& group)
{
    int32_t i = 0;
    for (const char* level : group.levels) {
        if ((level != nullptr) != (i++ < group.levelCount)) return false;
        if (level != nullptr && (level[0] != '\\' || level[1] == 0)) return false;
    }
    return true;
}

// True when the executable and the groups after it, in their order, take the
// rows one after another from the first to the last.
static constexpr bool GroupsCoverThePlan(void)
{
    int32_t next = PlanExecutable.firstRow + PlanExecutable.rowCount;
    if (PlanExecutable.firstRow != 0 || !LevelsAreCounted(PlanExecutable)) return false;
    for (const struct PlanGroup& group : PlanGroups) {
        if (group.firstRow != next || !LevelsAreCounted(group)) return false;
        next += group.rowCount;
    }
    return next == PLAN_ROW_COUNT;
}

static_assert(GroupsCoverThePlan(), "the groups take every row once, in order, each level it counts");

const struct PlanGroup* PlanRowGroup(int32_t index)
{
    for (const struct PlanGroup& group : PlanGroups)
        if (index >= group.firstRow && index < group.firstRow + group.rowCount) return &group;
    return &PlanExecutable;
}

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
    JoinName(names.fileName, PlanStems[index], PlanRowGroup(index)->extension);
    JoinName(names.payloadName, PlanStems[index], ".PCK");
    return names;
}

void PlanRowFolder(int32_t index, char separator, char* folder)
{
    const struct PlanGroup* group = PlanRowGroup(index);
    for (int32_t i = 0; i < group->levelCount; i++) {
        if (i > 0) *folder++ = separator;
        for (const char* level = group->levels[i] + 1; *level;) *folder++ = *level++;
    }
    *folder = 0;
}
