// Runs the built program against a scratch installation and compares what it
// wrote with the release it was built from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadText;

// Where a release file lands below the install folder.
fs::path InstalledPath(const fs::path& install, const std::string& name)
{
    std::string ext = fs::path(name).extension().string();
    if (ext == ".mes") return install / "AdvData" / "MES" / name;
    if (ext == ".CRX") return install / "AdvData" / "GRP" / "SYSTEM" / name;
    return install / name;
}

struct Outcome {
    int status;
    std::string output;
};

// Runs the program with the registry file and one line on standard input:
// the answer; with no answer, standard input is empty.
Outcome RunProgram(const fs::path& registry, const char* answer)
{
    std::string command =
        "QUARENDALE_REGISTRY='" + registry.string() + "' '" QUARENDALE_UPDATE_PROGRAM "' " +
        (answer ? "<<'EOF'\n" + std::string(answer) + "\nEOF\n" : std::string("</dev/null"));
    FILE* p = popen(command.c_str(), "r");
    Outcome outcome{-1, ""};
    if (!p) return outcome;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) outcome.output.append(buffer, n);
    int status = pclose(p);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

class UpdateProgram : public testing::Test {
protected:
    void SetUp() override
    {
        install = root / "quarendale";
        fs::create_directories(install);
        std::ofstream(install / "quarendale.exe") << "version 1.00";
        registry = root / "user.reg";
        std::ofstream(registry)
            << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]\n\"DataDir\"=\""
            << install.string() << "\"\n";
    }

    testsupport::ScratchDir scratch;
    const fs::path root{scratch.path()};
    fs::path install, registry;
};

TEST_F(UpdateProgram, WritesTheWholeReleaseWithItsTimes)
{
    Outcome run = RunProgram(registry, "OK");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("[quarendale 1.01]\nプログラムの更新が終了しました。"), std::string::npos)
        << run.output;

    int files = 0;
    for (const auto& entry : fs::directory_iterator(QUARENDALE_SAMPLE_RELEASE)) {
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        fs::path written = InstalledPath(install, name);
        struct stat want {
        }, got{};
        ASSERT_EQ(stat(entry.path().c_str(), &want), 0);
        ASSERT_EQ(stat(written.c_str(), &got), 0) << written;
        EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
        EXPECT_EQ(got.st_mtim.tv_nsec, 0);
        EXPECT_EQ(got.st_atim.tv_sec, want.st_mtim.tv_sec);
        EXPECT_EQ(ReadText(written), ReadText(entry.path()));
        files++;
    }
    EXPECT_EQ(files, 93);
}

TEST_F(UpdateProgram, EnterPressesTheDefaultButtonOk)
{
    Outcome run = RunProgram(registry, "");
    EXPECT_NE(run.output.find("[OK] [Cancel] > OK\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("プログラムの更新が終了しました。"), std::string::npos) << run.output;
    EXPECT_EQ(fs::file_size(install / "quarendale.exe"),
              fs::file_size(fs::path(QUARENDALE_SAMPLE_RELEASE) / "quarendale.exe"));
}

TEST_F(UpdateProgram, DecliningOrNoAnswerWritesNothing)
{
    for (const char* answer : {"Cancel", "yes", " ", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(answer ? answer : "end of input");
        Outcome run = RunProgram(registry, answer);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(ReadText(install / "quarendale.exe"), "version 1.00");
        EXPECT_FALSE(fs::exists(install / "AdvData"));
        EXPECT_EQ(run.output.find("更新が終了"), std::string::npos);
    }
}

}  // namespace
