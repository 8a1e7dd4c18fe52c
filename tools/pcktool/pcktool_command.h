// What every pcktool command shares: its parsed command line, the way it
// reports, and its entry in the command table (pcktool.cpp). A command in a
// source file of its own declares its run function here and adds one row to
// the table.
#ifndef QUARENDALE_TOOLS_PCKTOOL_COMMAND_H
#define QUARENDALE_TOOLS_PCKTOOL_COMMAND_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarendale {

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

struct PcktoolOption {
    const char* name;       // "--output"
    const char* shortName;  // "-o", or nullptr
    bool takesValue;
};

struct PcktoolArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // by long name; "" for a flag

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Value(const std::string& name) const
    {
        auto at = options.find(name);
        return at == options.end() ? "" : at->second;
    }
};

struct PcktoolCommand {
    const char* name;
    std::vector<PcktoolOption> options;  // the only ones it takes
    const char* help;                    // its lines of pcktool --help
    int (*run)(const PcktoolArguments& args);
};

// One line on stderr, "pcktool: FILE: FAULT"; returns kExitFault.
int Fault(const std::string& file, const std::string& fault);
// One line on stderr naming the misuse; returns kExitUsage.
int Usage(const std::string& problem);
// One line on stdout, in order with the lines on stderr.
void PrintLine(const std::string& line);
// A StampTime as "YYYY-MM-DD hh:mm:ss UTC".
std::string UtcDate(int64_t seconds);

int RunPack(const PcktoolArguments& args);
int RunUnpack(const PcktoolArguments& args);
int RunInfo(const PcktoolArguments& args);
int RunStore(const PcktoolArguments& args);

}  // namespace quarendale

#endif
