// The same mistakes made with each release tool, run as a process: every
// tool answers the same mistake the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fault_line.h"
#include "support/plan_picks.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

struct Tool {
    const char* name;
    const char* path;
    std::vector<std::string> command;   // what comes before the options: pcktool's command
    std::string flag;                   // an option that takes no value
    std::string valued;                 // one that takes a value; "" when the tool has none
    std::vector<std::string> printing;  // a sound run that writes to stdout; "@" names a fixture file
};

const Tool kTools[] = {
    {"pcktool", PCKTOOL_PATH, {"pack"}, "--fast", "--output", {"info", "@A.PCK"}},
    {"payload-store-builder",
     STORE_BUILDER_PATH,
     {},
     "--fast",
     "--out",
     {"--names", "@names.txt", "--payloads", "@records", "--out", "@store"}},
    {"sample-release-gen", SAMPLE_RELEASE_GEN_PATH, {}, "--force", "", {}},
    {"pack_speed", PACK_SPEED_PATH, {}, "--fast", "", {"@plain"}},
};

// The files a printing run reads: a record, a folder holding one of the
// plan's records and the list of its name, and a plain file.
void WriteFixtures(const ScratchDir& dir)
{
    WriteBytes(dir / "A.PCK", LiteralRecord("abc", 0));
    ::mkdir((dir / "records").c_str(), 0755);
    const std::string record = planpick::StoredName(planpick::Last());
    WriteBytes(dir / ("records/" + record), LiteralRecord("abc", 0));
    WriteText(dir / "names.txt", record + "\n");
    WriteText(dir / "plain", "the gate of fog");
}

std::vector<std::string> InScratch(const ScratchDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (const std::string& arg : args) out.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
    return out;
}

// A misuse: exit status 2, no output, and one line on stderr naming it.
TEST(ToolCommandLine, EachToolRefusesTheSameMistakeInOneLine)
{
    struct Mistake {
        const char* what;
        std::vector<std::string> (*options)(const Tool& tool);  // after the command; empty: not for it
        const char* says;
    } mistakes[] = {
        {"an unknown option", [](const Tool&) { return std::vector<std::string>{"--bogus"}; }, "--bogus"},
        {"an unknown short option", [](const Tool&) { return std::vector<std::string>{"-q"}; }, "-q"},
        {"a flag given twice",
         [](const Tool& t) {
             return std::vector<std::string>{t.flag, t.flag};
         },
         "is given twice"},
        {"a flag given a value", [](const Tool& t) { return std::vector<std::string>{t.flag + "=1"}; },
         "takes no value"},
        {"an option with its value missing at the end",
         [](const Tool& t) {
             return t.valued.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.valued};
         },
         "needs a value"},
        {"an option with an empty value",
         [](const Tool& t) {
             return t.valued.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.valued + "="};
         },
         "needs a value"},
        // Its value, not a request for the help.
        {"an option whose value is --help",
         [](const Tool& t) {
             return t.valued.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{t.valued, "--help"};
         },
         "(see "},
        {"an option given twice",
         [](const Tool& t) {
             return t.valued.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{t.valued, "a", t.valued, "b"};
         },
         "is given twice"},
    };
    for (const Tool& tool : kTools) {
        for (const Mistake& mistake : mistakes) {
            std::vector<std::string> args = tool.command;
            const std::vector<std::string> options = mistake.options(tool);
            if (options.empty()) continue;
            args.insert(args.end(), options.begin(), options.end());
            SCOPED_TRACE(std::string(tool.name) + ": " + mistake.what);
            ScratchDir dir;
            RunOptions inScratch;
            inScratch.timeoutSeconds = 20;
            ProcessResult run = RunProcess(tool.path, args, inScratch);
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_TRUE(IsOneFaultLine(run.err, std::string(tool.name) + ": ", mistake.says));
            EXPECT_NE(run.err.find("(see " + std::string(tool.name) + " --help)"), std::string::npos);
            EXPECT_EQ(run.out, "");
        }
        SCOPED_TRACE(tool.name);
        ProcessResult bare = RunProcess(tool.path, {});
        EXPECT_EQ(bare.exitStatus, 2);
        EXPECT_TRUE(IsOneFaultLine(bare.err, std::string(tool.name) + ": ",
                                   "(see " + std::string(tool.name) + " --help)"));
        EXPECT_EQ(bare.out, "");
    }
}

// The help wins over everything after the command, --version among them.
TEST(ToolCommandLine, EachToolGivesItsHelpOnStdoutWhereverAsked)
{
    for (const Tool& tool : kTools) {
        std::vector<std::vector<std::string>> askings = {{"--help"},
                                                         {"-h"},
                                                         {tool.flag, "--help", "--bogus"},
                                                         {"--help", "--version"},
                                                         {"--version", "--help"}};
        // A value given inline takes no word after it.
        if (!tool.valued.empty()) askings.push_back({tool.valued + "=x.PCK", "--help"});
        for (const std::vector<std::string>& asking : askings) {
            std::vector<std::string> args = tool.command;
            args.insert(args.end(), asking.begin(), asking.end());
            std::string line = tool.name;
            for (const std::string& arg : args) line += " " + arg;
            SCOPED_TRACE(line);
            ProcessResult run = RunProcess(tool.path, args);
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(run.out.rfind("usage: " + std::string(tool.name), 0), 0u) << run.out;
            EXPECT_NE(run.out.find("Exit status: 0 on success, 1 when a file is at fault"), std::string::npos)
                << run.out;
            EXPECT_EQ(run.err, "");
        }
    }
}

// A full disk behind stdout is a fault like any other: exit status 1 and
// one line, for the help and for a run's own lines alike.
TEST(ToolCommandLine, EachToolReportsAFullStdoutInOneLine)
{
    for (const Tool& tool : kTools) {
        std::vector<std::vector<std::string>> runs = {{"--help"}};
        if (!tool.printing.empty()) runs.push_back(tool.printing);
        for (const std::vector<std::string>& args : runs) {
            SCOPED_TRACE(std::string(tool.name) + " " + args[0]);
            ScratchDir dir;
            WriteFixtures(dir);
            RunOptions full;
            full.stdoutPath = "/dev/full";
            ProcessResult run = RunProcess(tool.path, InScratch(dir, args), full);
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.err,
                      std::string(tool.name) + ": standard output: cannot write: No space left on device\n");

            ProcessResult sound = RunProcess(tool.path, InScratch(dir, args));
            EXPECT_EQ(sound.exitStatus, 0) << sound.err;
            EXPECT_NE(sound.out, "");
        }
    }
}

}  // namespace
