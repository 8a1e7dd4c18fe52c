// sample-release-gen [-f] OUTDIR: writes the built-in sample release, the 93
// files of version 1.01 under their plan names, into OUTDIR.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sample_release/sample_release.h"

namespace {

const char kUsage[] =
    "usage: sample-release-gen [-f] OUTDIR\n"
    "\n"
    "Writes the built-in sample release, the 93 files of version 1.01 under\n"
    "their names in the update with their sizes and times, into OUTDIR\n"
    "(created if missing). An existing file of the release is replaced only\n"
    "with -f (--force); other files are left alone. -- ends the options.\n"
    "Exit status: 0 on success, 1 when a file is at fault, 2 on a usage error.\n";

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "sample-release-gen: %s (see sample-release-gen --help)\n", problem.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    bool force = false, optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (arg == "-f" || arg == "--force") {
            if (force) return Usage(arg + " is given twice");
            force = true;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (positional.size() != 1 || positional[0].empty()) return Usage("give one output folder");
    std::string error;
    if (!WriteSampleRelease(positional[0], force, &error)) {
        std::fprintf(stderr, "sample-release-gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
