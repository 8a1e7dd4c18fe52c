#include "cli/command_line.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cli/tool_version.h"

namespace quarendale {
namespace {

const char* toolName = "tool";
int stdoutErrno = 0;  // the first failed write to stdout

// The option *arg names, once its "=value" (long names only) is cut off into
// *inlineValue; null when the table has none.
const ToolOption* FindOption(const std::vector<ToolOption>& table, std::string* arg,
                             std::optional<std::string>* inlineValue)
{
    // Cuts at the first equals sign: "--output=a=b" gives the name "--output" and the value "a=b".
    size_t equals = arg->find('=');
    if (arg->rfind("--", 0) == 0 && equals != std::string::npos) {
        *inlineValue = arg->substr(equals + 1);
        // The name is shortened even when the table lacks it, so a misuse message names the option
        // without its value. "-o=x" is not cut and matches nothing.
        arg->resize(equals);
    }
    for (const ToolOption& o : table)
        if (*arg == o.name || (o.shortName && *arg == o.shortName)) return &o;
    return nullptr;
}

// Whether one of words stands where an option may, in argv from first up to
// "--": the word after an option that takes a value is that value, whatever
// it says.
bool StandsAsOption(const std::vector<ToolOption>& table, int first, int argc, char** argv,
                    std::initializer_list<const char*> words)
{
    for (int i = first; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        // Tested before the table lookup, so the words need no entry in the table. The whole
        // argument must match: "--help=x" does not ask for help.
        for (const char* word : words)
            if (std::strcmp(argv[i], word) == 0) return true;
        std::optional<std::string> inlineValue;
        std::string arg = argv[i];
        const ToolOption* option = FindOption(table, &arg, &inlineValue);
        // Steps over the option's value, as ParseOptions does; the two must agree on which words
        // are values. At the end of argv this only carries i past argc, where the loop stops.
        if (option && option->kind != ToolOption::Flag && !inlineValue) i++;
    }
    return false;
}

}  // namespace

int RunTool(const char* name, int argc, char** argv, int (*run)(int argc, char** argv))
{
    toolName = name;
    int status = run(argc, argv);
    // Writes out what is still buffered, where a full disk may show only now.
    if (std::fflush(stdout) != 0 && stdoutErrno == 0) stdoutErrno = errno;
    if (std::ferror(stdout) && stdoutErrno == 0) stdoutErrno = EIO;  // a plain printf failed earlier
    // Overrides whatever run returned, so even a usage error's 2 becomes 1.
    if (stdoutErrno != 0) {
        std::fprintf(stderr, "%s: standard output: cannot write: %s\n", toolName, std::strerror(stdoutErrno));
        return kExitFault;
    }
    return status;
}

bool AsksForHelp(const std::vector<ToolOption>& table, int first, int argc, char** argv)
{
    return StandsAsOption(table, first, argc, argv, {"--help", "-h"});
}

bool AsksForVersion(const std::vector<ToolOption>& table, int first, int argc, char** argv)
{
    return StandsAsOption(table, first, argc, argv, {"--version"});
}

int PrintVersion()
{
    PrintF("%s (quarendale update tools) %s\ncommit %s", toolName, ToolVersion, ToolCommit);
    return 0;
}

std::string ParseOptions(const std::vector<ToolOption>& table, const char* command, int first, int argc,
                         char** argv, ToolArguments* args)
{
    bool optionsEnded = false;
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument are positional, as is everything after "--", a second
        // "--" included.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            args->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        const ToolOption* option = FindOption(table, &arg, &inlineValue);
        if (!option)
            return command ? std::string(command) + " takes no option " + arg : "unknown option " + arg;
        // Options are stored by long name, so "-o a --output b" counts as twice. A flag may not be
        // repeated either.
        if (option->kind != ToolOption::RepeatedValue && args->Has(option->name))
            return std::string(option->name) + " is given twice";
        std::string value;
        if (option->kind != ToolOption::Flag) {
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return arg + " needs a value";
            // Refuses both "--output=" and an empty next word, so a stored value is never empty
            // except a flag's.
            if (value.empty()) return arg + " needs a value";
        } else if (inlineValue) {
            return arg + " takes no value";
        }
        // A flag stores the empty string, which is enough for Has to find it.
        args->options[option->name].push_back(value);
    }
    return "";
}

const char kCommandLineHelp[] =
    "Options are read alike by every tool of the release: --name value or\n"
    "--name=value (a short name takes only \"-o value\"); the word after an\n"
    "option that takes a value is that value, whatever it says (\"-o --help\"\n"
    "names an output); each option at most once unless it says it repeats;\n"
    "\"--\" ends the options. --help prints this text and --version the\n"
    "version and the commit the tool was built from, both with exit status 0.\n"
    "A misuse is one line on stderr and exit status 2; a fault, a standard\n"
    "output that cannot be written among them, one line naming the file and\n"
    "exit status 1.\n";

std::optional<int> ReadCommandLine(const std::vector<ToolOption>& table, const std::string& help, int argc,
                                   char** argv, ToolArguments* args)
{
    if (AsksForHelp(table, 1, argc, argv)) {
        PrintText(help + "\n" + kCommandLineHelp);
        return 0;
    }
    if (AsksForVersion(table, 1, argc, argv)) return PrintVersion();
    std::string problem = ParseOptions(table, nullptr, 1, argc, argv, args);
    if (!problem.empty()) return Usage(problem);
    return std::nullopt;
}

int Fault(const std::string& file, const std::string& fault)
{
    PrintFault(file + ": " + fault);
    return kExitFault;
}

void PrintFault(const std::string& line)
{
    // Sends earlier output first, so the two streams keep their order when they share a terminal
    // or file.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", toolName, line.c_str());
}

int Usage(const std::string& problem)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s (see %s --help)\n", toolName, problem.c_str(), toolName);
    return kExitUsage;
}

void PrintLine(const std::string& line)
{
    // Flushing each line keeps it ahead of later lines on stderr and shows a failed write at once.
    // EIO stands in when the library left errno at 0.
    if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
        if (stdoutErrno == 0) stdoutErrno = errno ? errno : EIO;
}

void PrintF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[512];
    // Returns the length the whole text needs, without its terminator: 511 still fits, 512 takes
    // the second pass.
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if (size_t(n) < sizeof small) return PrintLine(small);
    std::string text(size_t(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(args, format);
    std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(size_t(n));
    PrintLine(text);
}

void PrintText(const std::string& text)
{
    // Drops one line feed because PrintLine adds one; empty text prints a bare line feed.
    PrintLine(!text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text);
}

}  // namespace quarendale
