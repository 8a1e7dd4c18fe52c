// Rows of the plan picked by what a test needs of them: the executable, a
// group's first or last row, a row at a set position, the row with the
// longest path. No test but the plan's own table names a row by its stem,
// so that a row renamed or changed in the plan fails that one test, naming
// the row, and the others take whatever the plan now holds.
#ifndef QUARENDALE_TESTS_SUPPORT_PLAN_PICKS_H
#define QUARENDALE_TESTS_SUPPORT_PLAN_PICKS_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "update/update_plan.h"

namespace planpick {

// The data groups: the scripts, written first, then the images.
inline const PlanGroup& Scripts() { return PlanGroups[0]; }
inline const PlanGroup& Images() { return PlanGroups[PLAN_GROUP_COUNT - 1]; }

inline int Executable() { return PlanExecutable.firstRow; }
inline int FirstOf(const PlanGroup& group) { return group.firstRow; }
inline int LastOf(const PlanGroup& group) { return group.firstRow + group.rowCount - 1; }
// The last row of the plan, the last one written.
inline int Last() { return PLAN_ROW_COUNT - 1; }

inline std::string FileName(int row) { return PlanRowNames(row).fileName; }
inline std::string PayloadName(int row) { return PlanRowNames(row).payloadName; }
// The payload name as the store holds it: upper case.
inline std::string StoredName(int row)
{
    std::string name = PayloadName(row);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// The files of a group, in the plan's order.
inline std::vector<std::string> FileNames(const PlanGroup& group)
{
    std::vector<std::string> names;
    for (int row = FirstOf(group); row <= LastOf(group); row++) names.push_back(FileName(row));
    return names;
}

// What the program appends to the install folder for the row's file: the
// folder's levels and the file name, each after a backslash.
inline size_t PathTail(int row)
{
    char folder[PATH_BUFFER_SIZE];
    PlanRowFolder(row, '\\', folder);
    const size_t levels = std::strlen(folder);
    return (levels ? levels + 1 : 0) + 1 + std::strlen(PlanRowNames(row).fileName);
}

// The first row, in the plan's order, among first to last, whose path is the
// longest of them.
inline int LongestPath(int first = 0, int last = PLAN_ROW_COUNT - 1)
{
    int longest = first;
    for (int row = first; row <= last; row++)
        if (PathTail(row) > PathTail(longest)) longest = row;
    return longest;
}
inline int LongestPathOf(const PlanGroup& group) { return LongestPath(FirstOf(group), LastOf(group)); }

// The first row, in the plan's order, whose path does not fit a 260-byte
// buffer with its terminator when the install folder is installLength
// bytes long; PLAN_ROW_COUNT when every one fits.
inline int FirstThatCannotFit(size_t installLength)
{
    for (int row = 0; row < PLAN_ROW_COUNT; row++)
        if (installLength + PathTail(row) > 259) return row;
    return PLAN_ROW_COUNT;
}

}  // namespace planpick

#endif
