// sample-release-gen OUTDIR: writes the built-in sample release, the 93
// files of version 1.01 under their plan names, into OUTDIR.
#include <cstdio>
#include <string>

#include "sample_release/sample_release.h"

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: sample-release-gen OUTDIR\n");
        return 2;
    }
    std::string error;
    if (!WriteSampleRelease(argv[1], &error)) {
        std::fprintf(stderr, "sample-release-gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
