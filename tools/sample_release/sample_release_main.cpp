// sample-release-gen [-f] OUTDIR: writes the built-in sample release, the 93
// files of version 1.01 under their plan names, into OUTDIR.
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "sample_release/sample_release.h"
#include "update/update_plan.h"

namespace quarendale {
namespace {

// Adjacent literals join before any + is applied, so each + has the std::string from
// std::to_string, or a result built from it, on one side. The file count follows the plan.
const std::string kUsage =
    "usage: sample-release-gen [-f] OUTDIR\n"
    "\n"
    "Writes the built-in sample release, the " +
    std::to_string(PLAN_ROW_COUNT) +
    " files of version 1.01 under\n"
    "their names in the update with their sizes and times, into OUTDIR\n"
    "(created if missing). An existing file of the release is replaced only\n"
    "with -f (--force); other files are left alone. -- ends the options.\n"
    "Exit status: 0 on success, 1 when a file is at fault, 2 on a usage error.\n";

const std::vector<ToolOption> kOptions = {{"--force", "-f", ToolOption::Flag}};

int Run(int argc, char** argv)
{
    ToolArguments args;
    if (std::optional<int> status = ReadCommandLine(kOptions, kUsage, argc, argv, &args)) return *status;
    // The count is tested first, so positional[0] is read only when it exists. An empty name is
    // refused as well as none or two.
    if (args.positional.size() != 1 || args.positional[0].empty()) return Usage("give one output folder");
    std::string error;
    // Each path that returns false fills error first, so there is a message to print.
    if (!WriteSampleRelease(args.positional[0], args.Has("--force"), &error)) {
        PrintFault(error);
        return kExitFault;
    }
    return 0;
}

}  // namespace
}  // namespace quarendale

int main(int argc, char** argv)
{
    // Run is passed as a callback, and its return value carries the exit status.
    return quarendale::RunTool("sample-release-gen", argc, argv, quarendale::Run);
}
