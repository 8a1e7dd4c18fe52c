// The command line every release tool shares, after gzip and zstd: options
// from the tool's own table ("--name value", "--name=value", "-o value"),
// each at most once unless the table says it repeats, "--" ends them, and
// --help (or -h) anywhere before it prints the help to stdout, --version the
// version (tools/cli/tool_version.h). Each misuse
// is one line on stderr and exit status 2; each fault one line naming the
// file and exit status 1, and a failed write to stdout is such a fault.
#ifndef QUARENDALE_TOOLS_CLI_COMMAND_LINE_H
#define QUARENDALE_TOOLS_CLI_COMMAND_LINE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarendale {

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

struct ToolOption {
    enum Kind { Flag, Value, RepeatedValue };
    const char* name;       // "--output"
    const char* shortName;  // "-o", or nullptr
    Kind kind;
};

struct ToolArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;  // by long name; a flag holds ""

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    // The option's value; "" when it is not given.
    std::string Value(const std::string& name) const
    {
        auto at = options.find(name);
        return at == options.end() ? "" : at->second.front();
    }
    // Every value of a repeated option, in the order given.
    std::vector<std::string> Values(const std::string& name) const
    {
        auto at = options.find(name);
        return at == options.end() ? std::vector<std::string>{} : at->second;
    }
};

// Runs a tool's main under its name, which starts each of its lines on
// stderr; a failed write to stdout turns its exit status into 1, with one
// line saying so.
int RunTool(const char* name, int argc, char** argv, int (*run)(int argc, char** argv));

// --help or -h among argv[first...] where an option may stand, before any
// "--": the word after an option of the table that takes a value is that
// value, whatever it says ("-o --help" names an output).
bool AsksForHelp(const std::vector<ToolOption>& table, int first, int argc, char** argv);

// --version where an option may stand, read as AsksForHelp reads. Callers
// ask for the help first, which wins, as in gzip.
bool AsksForVersion(const std::vector<ToolOption>& table, int first, int argc, char** argv);

// The paragraph every tool's --help ends with: how its command line is read.
extern const char kCommandLineHelp[];

// Prints "TOOL (quarendale update tools) VERSION" and "commit COMMIT"; returns 0.
int PrintVersion();

// Reads argv[first...] against the table; returns "" or the misuse: "unknown
// option -x", or "pack takes no option -x" when command names a command.
std::string ParseOptions(const std::vector<ToolOption>& table, const char* command, int first, int argc,
                         char** argv, ToolArguments* args);

// What a tool with no commands does first: prints help or its version and
// returns 0 when asked for it, reports a misuse and returns 2, or returns nothing when the
// tool goes on with args.
std::optional<int> ReadCommandLine(const std::vector<ToolOption>& table, const std::string& help, int argc,
                                   char** argv, ToolArguments* args);

// One line on stderr, "TOOL: FILE: FAULT"; returns 1.
int Fault(const std::string& file, const std::string& fault);
// One line on stderr, "TOOL: LINE", for a line that names its file itself.
void PrintFault(const std::string& line);
// One line on stderr naming the misuse and pointing to --help; returns 2.
int Usage(const std::string& problem);
// One line on stdout, in order with the lines on stderr.
void PrintLine(const std::string& line);
// One line on stdout from a printf format.
__attribute__((format(printf, 1, 2))) void PrintF(const char* format, ...);
// Text on stdout as it is, ending in one line feed.
void PrintText(const std::string& text);

}  // namespace quarendale

#endif
