// The sets of the release that the benchmarks report on: all of it, and
// each kind of file by its extension, letter case aside.
#ifndef QUARENDALE_BENCH_RELEASE_SETS_H
#define QUARENDALE_BENCH_RELEASE_SETS_H

#include <algorithm>
#include <cctype>
#include <string>

inline const char* const kReleaseSets[] = {"all", "executable", "scripts", "images"};

// The set besides "all" that the file name belongs to; "other" for none.
inline const char* ReleaseSetOf(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext == ".exe") return "executable";
    if (ext == ".mes") return "scripts";
    if (ext == ".crx") return "images";
    return "other";
}

#endif
