// The whole update in one process over the store this build links in, with
// the check of every record before the first write (ApplyUpdate) and without
// it (WritePlanFiles), in turns, each into a fresh installation holding only
// an old executable; and the check alone (CheckPlanRecords). One line a run:
// "with NS", "without NS" or "check NS", wall time in nanoseconds.
//
//   update_bench FOLDER REPETITIONS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/apply_update.h"
#include "update/update_plan.h"

namespace fs = std::filesystem;

namespace {

long long Nanoseconds(int32_t (*run)(void), const char* what)
{
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = run();
    const auto end = std::chrono::steady_clock::now();
    if (result != EXTRACT_OK) {
        std::fprintf(stderr, "update_bench: %s gave %d\n", what, result);
        std::exit(1);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

void FreshInstallation(const fs::path& install)
{
    fs::remove_all(install);
    fs::create_directories(install);
    std::ofstream(install / PlanRowNames(0).fileName) << "quarendale 1.00\n";
    std::snprintf(InstallFolder, sizeof InstallFolder, "%s", install.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: update_bench FOLDER REPETITIONS\n");
        return 2;
    }
    const fs::path install = fs::absolute(argv[1]) / "quarendale";
    const int repetitions = std::atoi(argv[2]);
    FreshInstallation(install);
    Nanoseconds(ApplyUpdate, "a first update");  // brings the store and the program's pages in
    for (int i = 0; i < repetitions; i++) {
        // Which goes first alternates, so that neither always follows the other.
        for (int turn = 0; turn < 2; turn++) {
            const bool checked = (turn == 0) == (i % 2 == 0);
            FreshInstallation(install);
            const long long ns = checked ? Nanoseconds(ApplyUpdate, "ApplyUpdate")
                                         : Nanoseconds(WritePlanFiles, "WritePlanFiles");
            std::printf("%s %lld\n", checked ? "with" : "without", ns);
        }
        std::printf("check %lld\n", Nanoseconds(CheckPlanRecords, "CheckPlanRecords"));
    }
    return 0;
}
