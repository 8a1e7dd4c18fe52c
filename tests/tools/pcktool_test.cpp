// pcktool run as a process, as the release engineer runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "record/payload_record.h"
#include "tools/tool_test_support.h"

using namespace tooltest;

namespace {

const int32_t kStamp = 1285294963;  // 2010-09-24 02:22:43 UTC

ProcessResult Pcktool(const std::vector<std::string>& args) { return RunProcess(PCKTOOL_PATH, args); }

bool HasTemporaryLeftovers(const std::string& dir)
{
    for (const std::string& name : ListFolder(dir))
        if (name.find(".tmp-") != std::string::npos) return true;
    return false;
}

TEST(Pcktool, PackThenUnpackRestoresBytesAndStampsBothTimes)
{
    ScratchDir dir;
    Bytes original = TextBytes(70365, 7);
    original.insert(original.end(), {0x0D, 0x0A, 0x1A, 0x00});
    WriteBytes(dir / "f06_28_20a.mes", original);

    ProcessResult pack = Pcktool({"pack", dir / "f06_28_20a.mes", "-o", dir / "F06_28_20A.PCK", "--stamp",
                                  std::to_string(kStamp)});
    ASSERT_EQ(pack.exitStatus, 0) << pack.err;
    Bytes record = ReadBytes(dir / "F06_28_20A.PCK");
    quarendale::ParsedRecord parsed = quarendale::ParseRecord(record.data(), record.size());
    ASSERT_EQ(parsed.fault, quarendale::RecordFault::None);
    EXPECT_EQ(parsed.header.stampTime, kStamp);
    EXPECT_LT(record.size(), original.size() / 2);

    ProcessResult unpack = Pcktool({"unpack", dir / "F06_28_20A.PCK", "-o", dir / "out.mes"});
    ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
    EXPECT_EQ(AccessTime(dir / "out.mes"), kStamp);
    EXPECT_EQ(ModificationTime(dir / "out.mes"), kStamp);
    EXPECT_EQ(ReadBytes(dir / "out.mes"), original);
    EXPECT_FALSE(HasTemporaryLeftovers(dir.path()));
}

TEST(Pcktool, StampDefaultsToTheFilesModificationTime)
{
    ScratchDir dir;
    WriteBytes(dir / "fog02.CRX", NoiseBytes(181, 3));
    SetTimes(dir / "fog02.CRX", 1283326632);
    for (const char* mode : {"", "--fast"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"pack", dir / "fog02.CRX", "-o", dir / "FOG02.PCK", "-f"};
        if (*mode) args.push_back(mode);
        ASSERT_EQ(Pcktool(args).exitStatus, 0);
        Bytes record = ReadBytes(dir / "FOG02.PCK");
        EXPECT_EQ(quarendale::ParseRecord(record.data(), record.size()).header.stampTime, 1283326632);
        ASSERT_EQ(Pcktool({"unpack", dir / "FOG02.PCK", "-o", dir / "back.CRX", "--force"}).exitStatus, 0);
        EXPECT_EQ(ReadBytes(dir / "back.CRX"), ReadBytes(dir / "fog02.CRX"));
    }
}

TEST(Pcktool, RawIsTheBareStreamAndSetsNoTimes)
{
    ScratchDir dir;
    const Bytes original = TextBytes(5000, 4);
    WriteBytes(dir / "in", original);
    ASSERT_EQ(Pcktool({"pack", dir / "in", "-o", dir / "with.PCK", "--stamp", "1000"}).exitStatus, 0);
    ASSERT_EQ(Pcktool({"pack", "--raw", dir / "in", "-o", dir / "bare"}).exitStatus, 0);
    Bytes record = ReadBytes(dir / "with.PCK");
    EXPECT_EQ(ReadBytes(dir / "bare"), Bytes(record.begin() + 8, record.end()));

    ASSERT_EQ(Pcktool({"unpack", dir / "bare", "-o", dir / "out", "--raw"}).exitStatus, 0);
    EXPECT_EQ(ReadBytes(dir / "out"), original);
    EXPECT_GT(ModificationTime(dir / "out"), 1000);
}

TEST(Pcktool, InfoGivesOneLinePerRecordWithDateRatioAndVerdict)
{
    ScratchDir dir;
    WriteBytes(dir / "GOOD.PCK", RecordOf(LiteralStream(TextBytes(16, 1)), kStamp));
    WriteBytes(dir / "BAD.PCK", RecordOf({0x03, 0x41, 0x42, 0xC4, 0x09}, 0));
    ProcessResult info = Pcktool({"info", dir / "GOOD.PCK", dir / "BAD.PCK"});
    std::vector<std::string> lines = Lines(info.out);
    ASSERT_EQ(lines.size(), 2u) << info.out;
    EXPECT_EQ(lines[0], dir / "GOOD.PCK" +
                            ": packed 18 bytes, stamp 2010-09-24 02:22:43 UTC, unpacked 16 bytes, ratio 112.50%, sound");
    EXPECT_EQ(lines[1], dir / "BAD.PCK" +
                            ": packed 5 bytes, stamp 1970-01-01 00:00:00 UTC, unpacked 2 bytes before the fault, "
                            "ratio 250.00%, damaged stream: a copy offset is 0 or beyond the bytes produced so far, "
                            "at packed byte 3");
    EXPECT_EQ(info.exitStatus, 1);  // not every record is sound
}

// Every fault: exit status 1, one line on stderr naming the file and the
// fault, and no output, not even a temporary one; an existing output keeps
// its bytes.
TEST(Pcktool, EachFaultIsOneLineAndLeavesNoOutput)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> setUp;
        std::vector<std::string> args;  // "@" prefixes a name inside the scratch folder
        const char* namedFile;
        const char* fault;
    } cases[] = {
        {"pack: missing input", nullptr, {"pack", "@absent", "-o", "@out"}, "absent", "cannot read: No such file"},
        {"pack: a folder as input", [](const ScratchDir& d) { ::mkdir((d / "folder").c_str(), 0755); },
         {"pack", "@folder", "-o", "@out"}, "folder", "is a folder"},
        {"pack: over 4,000,000 bytes", [](const ScratchDir& d) { WriteBytes(d / "big", Bytes(4000001, 'x')); },
         {"pack", "@big", "-o", "@out"}, "big", "over 4,000,000 bytes"},
        {"pack: output folder missing", [](const ScratchDir& d) { WriteBytes(d / "in", {1, 2, 3}); },
         {"pack", "@in", "-o", "@no/out"}, "no/out", "cannot write"},
        {"pack: output is a folder",
         [](const ScratchDir& d) {
             WriteBytes(d / "in", {1, 2, 3});
             ::mkdir((d / "out").c_str(), 0755);
         },
         {"pack", "@in", "-o", "@out"}, "out", "cannot write"},
        {"unpack: missing record", nullptr, {"unpack", "@absent", "-o", "@out"}, "absent", "No such file"},
        {"unpack: under 8 bytes", [](const ScratchDir& d) { WriteBytes(d / "r", {1, 0, 0, 0, 0}); },
         {"unpack", "@r", "-o", "@out"}, "r", "record is 5 bytes, under the 8-byte header"},
        {"unpack: PackedSize beyond the record", [](const ScratchDir& d) { WriteBytes(d / "r", {4, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}); },
         {"unpack", "@r", "-o", "@out"}, "r", "record is 10 bytes, but its PackedSize 4 calls for 12"},
        {"unpack: copy token cut short", [](const ScratchDir& d) { WriteBytes(d / "r", RecordOf({0x01, 'a', 0x7F, 0x03}, 0)); },
         {"unpack", "@r", "-o", "@out"}, "r", "damaged stream: a copy token is cut short"},
        {"unpack: offset beyond the output", [](const ScratchDir& d) { WriteBytes(d / "r", RecordOf({0x01, 'a', 0x01, 0x02, 0x00}, 0)); },
         {"unpack", "@r", "-o", "@out"}, "r", "damaged stream: a copy offset"},
        {"unpack: over 4,000,000 bytes", [](const ScratchDir& d) { WriteBytes(d / "r", RecordOf(RunStream(4000001), 0)); },
         {"unpack", "@r", "-o", "@out"}, "r", "unpacked size over 4,000,000 bytes"},
        {"unpack --raw: damaged stream", [](const ScratchDir& d) { WriteBytes(d / "s", {0x01, 'a', 0xC4, 0x05}); },
         {"unpack", "--raw", "@s", "-o", "@out"}, "s", "damaged stream"},
        {"unpack: output folder missing", [](const ScratchDir& d) { WriteBytes(d / "r", RecordOf({0x01, 'a'}, 0)); },
         {"unpack", "@r", "-o", "@no/out"}, "no/out", "cannot write"},
        {"info: PackedSize beyond the record", [](const ScratchDir& d) { WriteBytes(d / "r", {4, 0, 0, 0, 0, 0, 0, 0}); },
         {"info", "@r"}, "r", "PackedSize 4 calls for 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.setUp) c.setUp(dir);
        const bool outputExisted = Exists(dir / "out");
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
        std::vector<std::string> before = ListFolder(dir.path());

        ProcessResult run = Pcktool(args);
        EXPECT_EQ(run.exitStatus, 1);
        std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("pcktool: " + (dir / c.namedFile) + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.fault), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ListFolder(dir.path()), before);
        EXPECT_EQ(Exists(dir / "out"), outputExisted);
    }
}

TEST(Pcktool, FailedUnpackKeepsAnExistingOutput)
{
    ScratchDir dir;
    WriteBytes(dir / "out", {'o', 'l', 'd'});
    WriteBytes(dir / "r", RecordOf({0x01, 'a', 0xC4, 0x05}, 0));
    EXPECT_EQ(Pcktool({"unpack", dir / "r", "-o", dir / "out"}).exitStatus, 1);
    EXPECT_EQ(ReadBytes(dir / "out"), (Bytes{'o', 'l', 'd'}));
}

TEST(Pcktool, UsageErrorsExitTwoAndHelpDescribesEveryCommand)
{
    ProcessResult help = Pcktool({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* word : {"pcktool pack FILE -o RECORD", "--stamp SECONDS", "--fast", "--raw",
                             "pcktool unpack RECORD -o FILE", "pcktool info RECORD...", "pcktool store DIR",
                             "--names FILE"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"squash"}, {"pack", "in"}, {"pack", "in", "-o"}, {"pack", "in", "-o", "x", "--stamp", "soon"},
             {"pack", "in", "-o", "x", "--stamp", "2147483648"}, {"unpack", "a", "b", "-o", "x"}, {"info"},
             {"pack", "in", "-o", "x", "--level", "9"}}) {
        ProcessResult run = Pcktool(args);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
}

TEST(Pcktool, StoreChecksAFolderAgainstTheList)
{
    ScratchDir dir;
    WriteBytes(dir / "names.txt", Bytes{'A', '.', 'P', 'C', 'K', '\n', 'B', '.', 'P', 'C', 'K', '\n'});
    ::mkdir((dir / "store").c_str(), 0755);
    WriteBytes(dir / "store/A.PCK", RecordOf(LiteralStream({'a'}), kStamp));
    WriteBytes(dir / "store/b.pck", RecordOf(LiteralStream({'b', 'b'}), kStamp));

    ProcessResult good = Pcktool({"store", dir / "store", "--names", dir / "names.txt"});
    EXPECT_EQ(good.exitStatus, 0) << good.err;
    EXPECT_NE(good.out.find("2 records"), std::string::npos) << good.out;

    WriteBytes(dir / "store/b.pck", {0x01});
    WriteBytes(dir / "store/C.PCK", RecordOf({}, 0));
    ProcessResult bad = Pcktool({"store", dir / "store", "--names", dir / "names.txt"});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_EQ(Lines(bad.err), (std::vector<std::string>{
                                  "pcktool: " + (dir / "store/C.PCK") + ": not in the payload list (C.PCK is not a listed name)",
                                  "pcktool: " + (dir / "store/b.pck") + ": record is 1 bytes, under the 8-byte header"}));
}

TEST(Pcktool, StoreDefaultsToTheBuildsPayloadList)
{
    ScratchDir dir;
    ProcessResult run = Pcktool({"store", dir.path()});
    EXPECT_EQ(run.exitStatus, 1);
    std::vector<std::string> lines = Lines(run.err);
    EXPECT_EQ(lines.size(), 93u);
    EXPECT_NE(run.err.find(dir / "QUARENDALE.PCK" + ": missing"), std::string::npos);
    EXPECT_NE(run.err.find(dir / "FOG02.PCK" + ": missing"), std::string::npos);
}

}  // namespace
