// Runs the built program against a scratch installation and compares what it
// wrote with the release it was built from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/update_plan.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ProcessResult;
using testsupport::ReadText;

// Runs the program with the registry file and one line on standard input:
// the answer; with no answer, standard input is empty.
ProcessResult RunProgram(const fs::path& registry, const char* answer)
{
    testsupport::RunOptions options;
    // Null and "" differ: null gives end of input at once, "" a lone newline, as when Enter is
    // pressed.
    options.input = answer ? std::string(answer) + "\n" : "";
    options.environment = {"QUARENDALE_REGISTRY=" + registry.string()};
    return testsupport::RunProcess(QUARENDALE_UPDATE_PROGRAM, {}, options);
}

class UpdateProgram : public testing::Test {
protected:
    void SetUp() override
    {
        install = root / "quarendale";
        fs::create_directories(install);
        std::ofstream(install / "quarendale.exe") << "version 1.00";
        registry = root / "user.reg";
        std::ofstream(registry) << "REGEDIT4\n\n" << RegistryKeyLine << RegistryStringLine(install.string());
    }

    testsupport::ScratchDir scratch;
    // Initialised from scratch, so it must stay declared after it.
    const fs::path root{scratch.path()};
    fs::path install, registry;
};

TEST_F(UpdateProgram, WritesTheWholeReleaseWithItsTimes)
{
    ProcessResult run = RunProgram(registry, "OK");
    EXPECT_EQ(run.exitStatus, 0);
    // The stand-in shows a box on the terminal, in UTF-8: "[caption]", then the text.
    const std::string finished = "[" + Recode(Message::Caption(), "CP932", "UTF-8") + "]\n" +
                                 Recode(Message::Finished(), "CP932", "UTF-8");
    EXPECT_NE(run.out.find(finished), std::string::npos) << run.out;

    for (int index = 0; index < PLAN_ROW_COUNT; index++) {
        const fs::path release = fs::path(QUARENDALE_SAMPLE_RELEASE) / PlanRowNames(index).fileName;
        SCOPED_TRACE(release.filename().string());
        const fs::path written = RowFile(install, index);
        struct stat want {
        }, got{};
        ASSERT_EQ(stat(release.c_str(), &want), 0);
        ASSERT_EQ(stat(written.c_str(), &got), 0) << written;
        EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
        EXPECT_EQ(got.st_mtim.tv_nsec, 0);
        EXPECT_EQ(got.st_atim.tv_sec, want.st_mtim.tv_sec);
        EXPECT_EQ(ReadText(written), ReadText(release));
    }
    // The release holds the plan's files and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(QUARENDALE_SAMPLE_RELEASE), fs::directory_iterator()),
              PLAN_ROW_COUNT);
}

TEST_F(UpdateProgram, EnterPressesTheDefaultButtonOk)
{
    ProcessResult run = RunProgram(registry, "");
    EXPECT_NE(run.out.find("[OK] [Cancel] > OK\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("プログラムの更新が終了しました。"), std::string::npos) << run.out;
    EXPECT_EQ(fs::file_size(install / "quarendale.exe"),
              fs::file_size(fs::path(QUARENDALE_SAMPLE_RELEASE) / "quarendale.exe"));
}

TEST_F(UpdateProgram, DecliningOrNoAnswerWritesNothing)
{
    // The cast gives the list a single element type; a bare nullptr would not deduce. A space is
    // not the empty line that means OK.
    for (const char* answer : {"Cancel", "yes", " ", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(answer ? answer : "end of input");
        ProcessResult run = RunProgram(registry, answer);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(ReadText(install / "quarendale.exe"), "version 1.00");
        // The folders are made only after the executable is written, so this would catch a run
        // that got past it.
        EXPECT_FALSE(fs::exists(install / "AdvData"));
        EXPECT_EQ(run.out.find("更新が終了"), std::string::npos);
    }
}

}  // namespace
