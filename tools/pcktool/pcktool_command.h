// What every pcktool command shares: its entry in the command table
// (pcktool.cpp), which names the options it takes; the command line and the
// way it reports are the tools' own (cli/command_line.h). A command in a
// source file of its own declares its run function here and adds one row to
// the table.
#ifndef QUARENDALE_TOOLS_PCKTOOL_COMMAND_H
#define QUARENDALE_TOOLS_PCKTOOL_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace quarendale {

struct PcktoolCommand {
    const char* name;
    std::vector<ToolOption> options;  // the only ones it takes
    std::string help;                 // its lines of pcktool --help
    int (*run)(const ToolArguments& args);
};

// A StampTime as "YYYY-MM-DD hh:mm:ss UTC".
std::string UtcDate(int64_t seconds);

int RunPack(const ToolArguments& args);
int RunUnpack(const ToolArguments& args);
int RunInfo(const ToolArguments& args);
int RunStore(const ToolArguments& args);
int RunPlan(const ToolArguments& args);

}  // namespace quarendale

#endif
