// pcktool run as a process, as the release engineer runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "record/payload_names.h"
#include "record/payload_record.h"
#include "support/fault_line.h"
#include "support/plan_picks.h"
#include "support/test_support.h"
#include "update/update_plan.h"

using namespace testsupport;

namespace {

const int32_t kStamp = 1285294963;  // 2010-09-24 02:22:43 UTC

// Runs the built tool as a separate process, so the tests see only what a caller sees: exit
// status, the two output streams and the files left behind.
ProcessResult Pcktool(const std::vector<std::string>& args) { return RunProcess(PCKTOOL_PATH, args); }

// Uses lstat, so a symbolic link is not regular even when its target is. Callers test this before
// reading an output, which also keeps them from opening a FIFO, where a read could wait for a
// writer that never comes.
bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for the mark that the tool's temporary names carry, anywhere in the name. If the tool's
// naming changes, this text must change with it, or the checks that use it pass without testing
// anything.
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
    // Ends the text with CR, LF, 0x1A and a zero byte, which text-mode handling or C string
    // functions would alter or stop at. The round trip must bring them back unchanged.
    original.insert(original.end(), {0x0D, 0x0A, 0x1A, 0x00});
    WriteBytes(dir / "f06_28_20a.mes", original);

    ProcessResult pack = Pcktool(
        {"pack", dir / "f06_28_20a.mes", "-o", dir / "F06_28_20A.PCK", "--stamp", std::to_string(kStamp)});
    ASSERT_EQ(pack.exitStatus, 0) << pack.err;
    Bytes record = ReadBytes(dir / "F06_28_20A.PCK");
    quarendale::ParsedRecord parsed = quarendale::ParseRecord(record.data(), record.size());
    ASSERT_EQ(parsed.fault, quarendale::RecordFault::None);
    EXPECT_EQ(parsed.header.stampTime, kStamp);
    // A stream made only of literals would also survive the round trip, so this requires that pack
    // really shortens the text, to under half its size.
    EXPECT_LT(record.size(), original.size() / 2);

    ProcessResult unpack = Pcktool({"unpack", dir / "F06_28_20A.PCK", "-o", dir / "out.mes"});
    ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
    // The times are read before the content, because reading the file may itself move its access
    // time.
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
    // Both packing modes must take the stamp from the file and unpack to the same bytes. The
    // second pass meets the outputs of the first, which is why pack has -f and unpack has --force.
    for (const char* mode : {"", "--fast"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"pack", dir / "fog02.CRX", "-o", dir / "FOG02.PCK", "-f"};
        // The empty mode stands for no option at all. Passed on as it is, it would reach the tool
        // as an extra, empty argument.
        if (*mode) args.push_back(mode);
        ASSERT_EQ(Pcktool(args).exitStatus, 0);
        Bytes record = ReadBytes(dir / "FOG02.PCK");
        EXPECT_EQ(quarendale::ParseRecord(record.data(), record.size()).header.stampTime, 1283326632);
        ASSERT_EQ(Pcktool({"unpack", dir / "FOG02.PCK", "-o", dir / "back.CRX", "--force"}).exitStatus, 0);
        EXPECT_EQ(ReadBytes(dir / "back.CRX"), ReadBytes(dir / "fog02.CRX"));
    }
}

// The same times as the store builder: from 1970 on, within 32 bits; an
// explicit --stamp is held to the same first time.
TEST(Pcktool, AFileTimeTheProgramCannotGiveIsRefused)
{
    ScratchDir dir;
    WriteBytes(dir / "fog02.CRX", NoiseBytes(181, 3));
    // A null fault marks a time that must be accepted. The cases sit on the edges: 0 is the first
    // time allowed, -1 is one second too early, and 2147483648 is 2^31, one more than a signed
    // 32-bit value holds.
    struct Case {
        int64_t time;
        const char* fault;
    } cases[] = {
        {0, nullptr},
        {-1, "modification time -1 (1969-12-31 23:59:59 UTC) lies before 1970-01-01 00:00:00 UTC"},
        {2147483648LL,
         "modification time 2147483648 (2038-01-19 03:14:08 UTC) does not fit a 32-bit StampTime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        SetTimes(dir / "fog02.CRX", c.time);
        // The first case leaves a FOG02.PCK behind, so -f keeps the later ones from being refused
        // for the existing output instead of for the time.
        ProcessResult run = Pcktool({"pack", dir / "fog02.CRX", "-o", dir / "FOG02.PCK", "-f", "--fast"});
        if (!c.fault) {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.exitStatus, 1);
        // rfind with position 0 matches only at the start of the string, so this is a prefix test;
        // the rest of the line is left open.
        EXPECT_EQ(run.err.rfind("pcktool: " + (dir / "fog02.CRX") + ": " + c.fault, 0), 0u) << run.err;
        // An explicit stamp takes the place of the file's own time, so the same file that was just
        // refused packs with --stamp 0.
        EXPECT_EQ(
            Pcktool({"pack", dir / "fog02.CRX", "-o", dir / "FOG02.PCK", "-f", "--stamp", "0"}).exitStatus,
            0);
    }
    ::unlink((dir / "FOG02.PCK").c_str());
    // A bad --stamp is a usage error with status 2, while a bad file time is a fault of the file
    // with status 1. The stamp -100 is 1 minute 40 seconds before 1970, hence 23:58:20. The
    // earlier record was removed first, so the check below shows that this run wrote nothing.
    ProcessResult before = Pcktool({"pack", dir / "fog02.CRX", "-o", dir / "FOG02.PCK", "--stamp", "-100"});
    EXPECT_EQ(before.exitStatus, 2);
    EXPECT_TRUE(
        IsOneFaultLine(before.err, "pcktool: --stamp -100 for " + (dir / "FOG02.PCK") + ": ",
                       "StampTime -100 (1969-12-31 23:58:20 UTC) lies before 1970-01-01 00:00:00 UTC, "
                       "which the update cannot give a file"));
    EXPECT_FALSE(Exists(dir / "FOG02.PCK"));
}

TEST(Pcktool, RawIsTheBareStreamAndSetsNoTimes)
{
    ScratchDir dir;
    const Bytes original = TextBytes(5000, 4);
    WriteBytes(dir / "in", original);
    ASSERT_EQ(Pcktool({"pack", dir / "in", "-o", dir / "with.PCK", "--stamp", "1000"}).exitStatus, 0);
    ASSERT_EQ(Pcktool({"pack", "--raw", dir / "in", "-o", dir / "bare"}).exitStatus, 0);
    Bytes record = ReadBytes(dir / "with.PCK");
    // A record is an 8-byte header followed by the stream, so the raw output must equal the record
    // from its ninth byte on. This also requires that packing the same input twice gives the same
    // stream.
    EXPECT_EQ(ReadBytes(dir / "bare"), Bytes(record.begin() + 8, record.end()));

    ASSERT_EQ(Pcktool({"unpack", dir / "bare", "-o", dir / "out", "--raw"}).exitStatus, 0);
    EXPECT_EQ(ReadBytes(dir / "out"), original);
    // A raw stream carries no stamp, so the output keeps the time at which it was written, far
    // later than the 1000 stamped into the other record.
    EXPECT_GT(ModificationTime(dir / "out"), 1000);
}

TEST(Pcktool, InfoGivesOneLinePerRecordWithDateRatioAndVerdict)
{
    ScratchDir dir;
    WriteBytes(dir / "GOOD.PCK", RecordOf(LiteralStream(TextBytes(16, 1)), kStamp));
    // The stream yields two bytes, 0x41 and 0x42, before its copy token goes wrong. That token,
    // 0xC4, is at index 3 of the stream counted from 0, the position the verdict reports.
    WriteBytes(dir / "BAD.PCK", RecordOf({0x03, 0x41, 0x42, 0xC4, 0x09}, 0));
    ProcessResult info = Pcktool({"info", dir / "GOOD.PCK", dir / "BAD.PCK"});
    std::vector<std::string> lines = Lines(info.out);
    ASSERT_EQ(lines.size(), 2u) << info.out;
    // The ratio is packed size over unpacked size, so data that does not shrink goes above 100%:
    // 16 literal bytes take 18 packed bytes, and 18 / 16 is 112.50%. For the damaged record below,
    // 5 packed bytes over the 2 produced before the fault give 250.00%.
    EXPECT_EQ(
        lines[0],
        dir / "GOOD.PCK" +
            ": packed 18 bytes, stamp 2010-09-24 02:22:43 UTC, unpacked 16 bytes, ratio 112.50%, sound");
    EXPECT_EQ(lines[1],
              dir / "BAD.PCK" +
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
    // One row for each fault: how to prepare a fresh folder, what to run, and which file and fault
    // the error line must name. The loop below applies the same checks to each row, so a new fault
    // needs only a new row.
    struct Case {
        const char* what;
        // Null when the case needs nothing in the folder, as for a missing input.
        std::function<void(const ScratchDir&)> setUp;
        std::vector<std::string> args;  // "@" prefixes a name inside the scratch folder
        // Relative to the scratch folder, without the "@". It is the input or the output,
        // whichever is at fault, so a message that blames the wrong file fails the case.
        const char* namedFile;
        // May be only part of the message: "already exists" below stands for the longer text that
        // another case spells out in full.
        const char* fault;
    } cases[] = {
        {"pack: missing input",
         nullptr,
         {"pack", "@absent", "-o", "@out"},
         "absent",
         "cannot read: No such file"},
        {"pack: a folder as input",
         [](const ScratchDir& d) { ::mkdir((d / "folder").c_str(), 0755); },
         {"pack", "@folder", "-o", "@out"},
         "folder",
         "is a folder"},
        {"pack: over 4,000,000 bytes",
         [](const ScratchDir& d) { WriteBytes(d / "big", Bytes(4000001, 'x')); },
         {"pack", "@big", "-o", "@out"},
         "big",
         "over 4,000,000 bytes"},
        {"pack: output folder missing",
         [](const ScratchDir& d) {
             // The input is readable, so only the missing output folder can be the cause.
             WriteBytes(d / "in", {1, 2, 3});
         },
         {"pack", "@in", "-o", "@no/out"},
         "no/out",
         "cannot write"},
        {"pack: output is a folder",
         [](const ScratchDir& d) {
             WriteBytes(d / "in", {1, 2, 3});
             ::mkdir((d / "out").c_str(), 0755);
         },
         {"pack", "@in", "-o", "@out"},
         "out",
         "cannot write"},
        {"unpack: missing record", nullptr, {"unpack", "@absent", "-o", "@out"}, "absent", "No such file"},
        {"unpack: under 8 bytes",
         [](const ScratchDir& d) {
             // Five bytes, so the header itself is incomplete and no PackedSize or stamp may be
             // relied on.
             WriteBytes(d / "r", {1, 0, 0, 0, 0});
         },
         {"unpack", "@r", "-o", "@out"},
         "r",
         "record is 5 bytes, under the 8-byte header"},
        {"unpack: PackedSize beyond the record",
         [](const ScratchDir& d) {
             // The first four bytes are PackedSize, lowest byte first, here 4. With the 8-byte
             // header the record should be 12 bytes long, but only 2 stream bytes follow, which
             // makes 10.
             WriteBytes(d / "r", {4, 0, 0, 0, 0, 0, 0, 0, 1, 'a'});
         },
         {"unpack", "@r", "-o", "@out"},
         "r",
         "record is 10 bytes, but its PackedSize 4 calls for 12"},
        {"unpack: copy token cut short",
         [](const ScratchDir& d) {
             // The header is right for this stream; the stream itself ends in the middle of a copy
             // token, after one good literal.
             WriteBytes(d / "r", RecordOf({0x01, 'a', 0x7F, 0x03}, 0));
         },
         {"unpack", "@r", "-o", "@out"},
         "r",
         "damaged stream: a copy token is cut short"},
        {"unpack: offset beyond the output",
         [](const ScratchDir& d) {
             // Only one byte, "a", has been produced when the copy token comes, so a copy that
             // reaches further back than 1 has no source.
             WriteBytes(d / "r", RecordOf({0x01, 'a', 0x01, 0x02, 0x00}, 0));
         },
         {"unpack", "@r", "-o", "@out"},
         "r",
         "damaged stream: a copy offset"},
        {"unpack: over 4,000,000 bytes",
         [](const ScratchDir& d) { WriteBytes(d / "r", RecordOf(RunStream(4000001), 0)); },
         {"unpack", "@r", "-o", "@out"},
         "r",
         "unpacked size over 4,000,000 bytes"},
        {"unpack --raw: damaged stream",
         [](const ScratchDir& d) {
             // With --raw the file has no header, so its first byte already belongs to the stream.
             WriteBytes(d / "s", {0x01, 'a', 0xC4, 0x05});
         },
         {"unpack", "--raw", "@s", "-o", "@out"},
         "s",
         "damaged stream"},
        {"unpack: output folder missing",
         [](const ScratchDir& d) {
             WriteBytes(d / "r", RecordOf({0x01, 'a'}, 0));
         },
         {"unpack", "@r", "-o", "@no/out"},
         "no/out",
         "cannot write"},
        // Existing outputs: refused without -f; never the input, a link or
        // anything but a regular file, even with it.
        {"pack: output exists",
         [](const ScratchDir& d) {
             WriteBytes(d / "in", {1, 2, 3});
             // These bytes are compared again after the run, so a refusal that had already
             // truncated or rewritten the output would show.
             WriteBytes(d / "out", {'o', 'l', 'd'});
         },
         {"pack", "@in", "-o", "@out"},
         "out",
         "cannot write: already exists (use -f to replace it)"},
        {"pack: output read-only",
         [](const ScratchDir& d) {
             WriteBytes(d / "in", {1, 2, 3});
             // Without -f an existing output is refused whatever its mode. The read-only case with
             // -f, which succeeds, is in ForceReplacesAnExistingOutputEvenReadOnly.
             WriteBytes(d / "out", {'o', 'l', 'd'});
             ::chmod((d / "out").c_str(), 0444);
         },
         {"pack", "@in", "-o", "@out"},
         "out",
         "already exists"},
        {"pack -f: output is the input",
         [](const ScratchDir& d) {
             WriteBytes(d / "in", {1, 2, 3});
         },
         {"pack", "@in", "-o", "@in", "-f"},
         "in",
         "cannot write: output is the input itself"},
        {"pack -f: output is the input under another name",
         [](const ScratchDir& d) {
             // The hard link gives one file two names, so comparing paths would not find that
             // input and output are the same; it takes the identity of the file.
             WriteBytes(d / "in", {1, 2, 3});
             ::link((d / "in").c_str(), (d / "out").c_str());
         },
         {"pack", "@in", "-o", "@out", "-f"},
         "out",
         "output is the input itself"},
        {"pack -f: output a symbolic link",
         [](const ScratchDir& d) {
             WriteBytes(d / "in", {1, 2, 3});
             // The link's target exists and is a regular file, so following the link would find
             // nothing to refuse. The link itself must be seen.
             WriteBytes(d / "target", {'t'});
             ::symlink("target", (d / "out").c_str());
         },
         {"pack", "@in", "-o", "@out", "-f"},
         "out",
         "output is a symbolic link"},
        {"pack -f: output a FIFO",
         [](const ScratchDir& d) {
             WriteBytes(d / "in", {1, 2, 3});
             ::mkfifo((d / "out").c_str(), 0644);
         },
         {"pack", "@in", "-o", "@out", "-f"},
         "out",
         "output not a regular file"},
        {"unpack: output exists",
         [](const ScratchDir& d) {
             WriteBytes(d / "r", RecordOf({0x01, 'a'}, 0));
             WriteBytes(d / "out", {'o', 'l', 'd'});
         },
         {"unpack", "@r", "-o", "@out"},
         "out",
         "already exists"},
        {"unpack -f: output is the input",
         [](const ScratchDir& d) {
             // The record is sound, so without the check unpack would replace its own input with
             // the unpacked bytes.
             WriteBytes(d / "r", RecordOf({0x01, 'a'}, 0));
         },
         {"unpack", "@r", "-o", "@r", "--force"},
         "r",
         "output is the input itself"},
        // A FIFO is refused at once, not waited on.
        {"pack: input a FIFO",
         [](const ScratchDir& d) { ::mkfifo((d / "fifo").c_str(), 0644); },
         {"pack", "@fifo", "-o", "@out"},
         "fifo",
         "cannot read: not a regular file"},
        {"unpack: input a FIFO",
         [](const ScratchDir& d) { ::mkfifo((d / "fifo").c_str(), 0644); },
         {"unpack", "@fifo", "-o", "@out"},
         "fifo",
         "cannot read: not a regular file"},
        {"info: input a FIFO",
         [](const ScratchDir& d) { ::mkfifo((d / "fifo").c_str(), 0644); },
         {"info", "@fifo"},
         "fifo",
         "cannot read: not a regular file"},
        {"info: PackedSize beyond the record",
         [](const ScratchDir& d) {
             // A bare header that promises 4 stream bytes: 8 + 4 is 12, but the file ends at 8.
             // Here info reports on stderr and prints no line for the record, unlike a damaged
             // stream, whose verdict goes to stdout.
             WriteBytes(d / "r", {4, 0, 0, 0, 0, 0, 0, 0});
         },
         {"info", "@r"},
         "r",
         "PackedSize 4 calls for 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so no file left by one case can decide the next.
        ScratchDir dir;
        if (c.setUp) c.setUp(dir);
        const bool outputExisted = Exists(dir / "out");
        std::vector<std::string> args;
        // Only a leading "@" is replaced by the folder, so "@no/out" becomes the path no/out
        // inside it, while commands and options pass through unchanged.
        for (const std::string& arg : c.args) args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
        // Listed after the set-up and before the run. The same list afterwards shows that no
        // output or temporary file was added and that nothing was removed.
        std::vector<std::string> before = ListFolder(dir.path());

        const Bytes outBefore = IsRegularFile(dir / "out") ? ReadBytes(dir / "out") : Bytes{};
        RunOptions quick;
        // Opening a FIFO that has no writer can block for ever. The limit turns such a hang into a
        // failed case.
        quick.timeoutSeconds = 20;
        ProcessResult run = RunProcess(PCKTOOL_PATH, args, quick);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(IsOneFaultLine(run.err, "pcktool: " + (dir / c.namedFile) + ": ", c.fault));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ListFolder(dir.path()), before);
        EXPECT_EQ(Exists(dir / "out"), outputExisted);
        if (IsRegularFile(dir / "out")) {
            EXPECT_EQ(ReadBytes(dir / "out"), outBefore);
        }
    }
}

TEST(Pcktool, ForceReplacesAnExistingOutputEvenReadOnly)
{
    ScratchDir dir;
    WriteBytes(dir / "in", TextBytes(3000, 5));
    WriteBytes(dir / "out", {'o', 'l', 'd'});
    ::chmod((dir / "out").c_str(), 0444);
    ProcessResult run = Pcktool({"pack", dir / "in", "-o", dir / "out", "-f", "--stamp", "7"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Unpacking the result shows that the new record is whole and that none of the old bytes are
    // left in it.
    ASSERT_EQ(Pcktool({"unpack", dir / "out", "-o", dir / "back"}).exitStatus, 0);
    EXPECT_EQ(ReadBytes(dir / "back"), ReadBytes(dir / "in"));
    EXPECT_FALSE(HasTemporaryLeftovers(dir.path()));
}

TEST(Pcktool, DeviceIsNeverAnOutput)
{
    ScratchDir dir;
    WriteBytes(dir / "in", {1, 2, 3});
    // --force lifts only the refusal to replace a regular file. Were it to cover devices, a run
    // with enough rights could put a plain file in the place of /dev/null.
    ProcessResult run = Pcktool({"pack", dir / "in", "-o", "/dev/null", "--force"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "pcktool: /dev/null: cannot write: output not a regular file\n");
}

// Names up to the system's limit of 255 bytes, whatever the temporary name.
TEST(Pcktool, EveryNameTheSystemTakesWorks)
{
    ScratchDir dir;
    WriteBytes(dir / "in", TextBytes(2000, 6));
    // 255 bytes is the longest name, so nothing can be added to it to make a temporary one; the
    // shorter lengths leave room for 11, 10 or 5 more bytes.
    for (size_t length : {244u, 245u, 250u, 255u}) {
        SCOPED_TRACE(length);
        // The name is length - 4 letters plus the four of ".PCK", so it has exactly the length
        // under test. Each round uses new names, so no run needs -f.
        const std::string record = dir / std::string(length - 4, 'r') + ".PCK";
        const std::string file = dir / std::string(length, 'f');
        ProcessResult pack = Pcktool({"pack", dir / "in", "-o", record});
        ASSERT_EQ(pack.exitStatus, 0) << pack.err;
        ProcessResult unpack = Pcktool({"unpack", record, "-o", file});
        ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
        EXPECT_EQ(ReadBytes(file), ReadBytes(dir / "in"));
    }
}

// Files under /proc claim a size of 0 and give their content when read.
TEST(Pcktool, PacksAFileWhoseSizeSaysZeroToItsEnd)
{
    struct stat st;
    // The test means something only where the file exists and reports size 0, so it is skipped on
    // any other system.
    if (::stat("/proc/version", &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no /proc/version of size 0";
    ScratchDir dir;
    ASSERT_EQ(Pcktool({"pack", "/proc/version", "-o", dir / "v.PCK", "--stamp", "0"}).exitStatus, 0);
    ASSERT_EQ(Pcktool({"unpack", dir / "v.PCK", "-o", dir / "v"}).exitStatus, 0);
    const Bytes back = ReadBytes(dir / "v");
    // Checked on its own, because a pack that trusted the size would give an empty file, and the
    // comparison below would miss that if ReadBytes did the same.
    EXPECT_GT(back.size(), 0u);
    EXPECT_EQ(back, ReadBytes("/proc/version"));
}

TEST(Pcktool, InfoWritesOneOutputInArgumentOrder)
{
    ScratchDir dir;
    WriteBytes(dir / "GOOD.PCK", RecordOf(LiteralStream(TextBytes(16, 1)), kStamp));
    WriteBytes(dir / "BAD.PCK", {1, 0});
    RunOptions together;
    together.stdoutPath = dir / "all.txt";
    // Both streams go to one file, so the file shows the order in which they were written. If the
    // tool held back its standard output while errors went straight out, the fault line would come
    // first.
    together.errorsToOut = true;
    ProcessResult run =
        RunProcess(PCKTOOL_PATH, {"info", dir / "GOOD.PCK", dir / "BAD.PCK", dir / "GOOD.PCK"}, together);
    EXPECT_EQ(run.exitStatus, 1);
    const Bytes all = ReadBytes(dir / "all.txt");
    std::vector<std::string> lines = Lines(std::string(all.begin(), all.end()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(dir / "GOOD.PCK: packed", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("pcktool: " + (dir / "BAD.PCK") + ": record is 2 bytes", 0), 0u) << lines[1];
    // The same record is named again after the bad one: the run goes on past a fault, and the
    // repeat gives the same line.
    EXPECT_EQ(lines[2], lines[0]);
}

TEST(Pcktool, AFailedWriteToStandardOutputIsAFault)
{
    ScratchDir dir;
    WriteBytes(dir / "GOOD.PCK", RecordOf(LiteralStream(TextBytes(16, 1)), kStamp));
    RunOptions full;
    // On Linux every write to /dev/full fails with "No space left on device". Buffered output may
    // meet that error only when it is flushed, so the tool must check the flush as well, for help
    // as much as for info.
    full.stdoutPath = "/dev/full";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"info", dir / "GOOD.PCK"}, std::vector<std::string>{"--help"}}) {
        ProcessResult run = RunProcess(PCKTOOL_PATH, args, full);
        EXPECT_EQ(run.exitStatus, 1) << args[0];
        EXPECT_EQ(run.err, "pcktool: standard output: cannot write: No space left on device\n") << args[0];
    }
}

TEST(Pcktool, DoubleDashEndsTheOptions)
{
    ScratchDir dir;
    WriteBytes(dir / "-in", TextBytes(100, 2));
    // The names must begin with "-" as the tool sees them, which a full path would hide, so the
    // tool runs inside the folder. The folder is left again before the checks, so that a failing
    // one cannot leave later tests in it.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // "-r.PCK" needs no "--" because it is the value of -o; "-in" stands alone and would be read
    // as an option without it.
    ProcessResult run = Pcktool({"pack", "-o", "-r.PCK", "--stamp", "5", "--", "-in"});
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Exists(dir / "-r.PCK"));
}

// The word after an option that takes a value is that value, whatever it
// says; "=value" goes with a long name only.
TEST(Pcktool, AnOptionsValueIsTheNextWordAndOnlyALongNameTakesEquals)
{
    ScratchDir dir;
    WriteBytes(dir / "in", TextBytes(100, 2));
    // The whole word is taken as the name of an unknown option, so this is a usage error and no
    // file is written, neither out.PCK nor one whose name starts with "=".
    ProcessResult equals = Pcktool({"pack", dir / "in", "-o=" + (dir / "out.PCK")});
    EXPECT_EQ(equals.exitStatus, 2);
    EXPECT_TRUE(IsOneFaultLine(equals.err, "pcktool: ", "pack takes no option -o=" + (dir / "out.PCK")));
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"in"});

    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // Here --help is the value of -o, so the tool must write a record with that name and not print
    // its help.
    ProcessResult longHelp = Pcktool({"pack", "in", "-o", "--help", "--stamp", "5"});
    ProcessResult shortHelp = Pcktool({"pack", "in", "--output", "-h", "--stamp", "5"});
    ASSERT_EQ(::chdir("/"), 0);
    for (const ProcessResult& run : {longHelp, shortHelp}) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // Printing help also ends with status 0, so the empty output is what tells the two apart.
        EXPECT_EQ(run.out, "");
    }
    for (const char* record : {"--help", "-h"}) {
        Bytes bytes = ReadBytes(dir / record);
        // Stamp 5 shows that the options after the odd file name were still read as options.
        EXPECT_EQ(quarendale::ParseRecord(bytes.data(), bytes.size()).header.stampTime, 5) << record;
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
                             "--names FILE", "pcktool plan"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    // Status 2 is for a command line that cannot be understood, status 1 for a fault in a file.
    // The files named here are not set up, so the words must be judged before any file is opened.
    // The first row is an empty command line. 2147483648 is one too many for 32 bits, and "12 ", "
    // 12" and "+12" are refused although C's number parsers would read 12 from each. After "--",
    // the words -o and x are plain arguments, which leaves pack without an output.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {"squash"},
                                               {"pack", "in"},
                                               {"pack", "in", "-o"},
                                               {"pack", "in", "-o", "x", "--stamp", "soon"},
                                               {"pack", "in", "-o", "x", "--stamp", "2147483648"},
                                               {"unpack", "a", "b", "-o", "x"},
                                               {"info"},
                                               {"pack", "in", "-o", "x", "--level", "9"},
                                               // Each command takes only its own options, each at most once.
                                               {"unpack", "r", "-o", "x", "--fast"},
                                               {"unpack", "r", "-o", "x", "--stamp", "5"},
                                               {"pack", "in", "-o", "x", "--names", "n"},
                                               {"info", "r", "-o", "x"},
                                               {"info", "r", "--raw"},
                                               {"store", "d", "-f"},
                                               {"plan", "x"},
                                               {"plan", "--names", "n"},
                                               {"pack", "in", "-o", "x", "-o", "y"},
                                               {"pack", "in", "-o", "x", "--output", "y"},
                                               {"pack", "in", "-o", "x", "--fast", "--fast"},
                                               {"pack", "in", "-o", "x", "--stamp", "12 "},
                                               {"pack", "in", "-o", "x", "--stamp", " 12"},
                                               {"pack", "in", "-o", "x", "--stamp", "+12"},
                                               {"pack", "in", "-o", "x", "--stamp", ""},
                                               {"pack", "--", "in", "-o", "x"},
                                               {"pack", "in", "-o", ""},
                                               {"pack", "in", "--output=x", "--fast=yes"}}) {
        ProcessResult run = Pcktool(args);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_TRUE(IsOneFaultLine(run.err, "pcktool: ", "(see pcktool --help)"));
    }
}

TEST(Pcktool, StoreChecksAFolderAgainstTheList)
{
    ScratchDir dir;
    WriteBytes(dir / "names.txt", Bytes{'A', '.', 'P', 'C', 'K', '\n', 'B', '.', 'P', 'C', 'K', '\n'});
    ::mkdir((dir / "store").c_str(), 0755);
    WriteBytes(dir / "store/A.PCK", RecordOf(LiteralStream({'a'}), kStamp));
    // The list says B.PCK and the file is b.pck: names match without regard to letter case, so
    // this store is complete.
    WriteBytes(dir / "store/b.pck", RecordOf(LiteralStream({'b', 'b'}), kStamp));

    ProcessResult good = Pcktool({"store", dir / "store", "--names", dir / "names.txt"});
    EXPECT_EQ(good.exitStatus, 0) << good.err;
    EXPECT_NE(good.out.find("2 records"), std::string::npos) << good.out;

    // Each fault its own line: a sound stream with a time no file can be
    // given is one.
    WriteBytes(dir / "store/A.PCK", RecordOf(LiteralStream({'a'}), -100));
    WriteBytes(dir / "store/b.pck", {0x01});
    // Its contents are a header with an empty stream, yet the fault expected for it concerns the
    // name alone.
    WriteBytes(dir / "store/C.PCK", RecordOf({}, 0));
    ProcessResult bad = Pcktool({"store", dir / "store", "--names", dir / "names.txt"});
    EXPECT_EQ(bad.exitStatus, 1);
    // The full comparison fixes the order too: unlisted files first, then the listed ones in the
    // order of the list. b.pck is reported as the folder spells it, not as the list does.
    EXPECT_EQ(
        Lines(bad.err),
        (std::vector<std::string>{
            "pcktool: " + (dir / "store/C.PCK") + ": not in the payload list (C.PCK is not a listed name)",
            "pcktool: " + (dir / "store/A.PCK") +
                ": StampTime -100 (1969-12-31 23:58:20 UTC) lies before 1970-01-01 00:00:00 UTC, which the "
                "update cannot give a file",
            "pcktool: " + (dir / "store/b.pck") + ": record is 1 bytes, under the 8-byte header"}));
}

// The plan's payloads, which the tool carries: no path of the tree it was
// built in.
TEST(Pcktool, StoreDefaultsToThePlansPayloads)
{
    ScratchDir dir;
    ProcessResult run = Pcktool({"store", dir.path()});
    EXPECT_EQ(run.exitStatus, 1);
    std::vector<std::string> lines = Lines(run.err);
    EXPECT_EQ(lines.size(), 93u);
    // The first row's and the last row's records among them.
    for (int row : {planpick::Executable(), planpick::Last()})
        EXPECT_NE(run.err.find(dir / planpick::StoredName(row) + ": missing"), std::string::npos) << row;
}

// The kinds of file the help of pcktool plan names, "(executable, scripts,
// images)" as it reads with its line breaks taken out.
std::vector<std::string> KindsTheHelpNames()
{
    std::string help;
    for (char c : Pcktool({"plan", "--help"}).out) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            help += c;
        else if (!help.empty() && help.back() != ' ')
            help += ' ';
    }
    const std::string lead = "the kind of file (";
    const size_t begin = help.find(lead);
    if (begin == std::string::npos) return {};
    const std::string list = help.substr(begin + lead.size(), help.find(')', begin) - begin - lead.size());
    std::vector<std::string> kinds;
    for (size_t at = 0; at <= list.size();) {
        size_t comma = std::min(list.find(", ", at), list.size());
        kinds.push_back(list.substr(at, comma - at));
        at = comma + 2;
    }
    return kinds;
}

// The plan as the build, the scripts and the tests read it: one row a line.
TEST(Pcktool, PlanPrintsEveryRowWithItsKindFolderAndNames)
{
    ProcessResult run = Pcktool({"plan"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(PLAN_ROW_COUNT));
    // The kinds printed, in the order they first appear, are the ones the
    // help names, in its order.
    std::vector<std::string> printedKinds;
    for (const std::string& line : lines) {
        const size_t begin = line.find(' ') + 1;
        const std::string kind = line.substr(begin, line.find(' ', begin) - begin);
        if (std::find(printedKinds.begin(), printedKinds.end(), kind) == printedKinds.end())
            printedKinds.push_back(kind);
    }
    EXPECT_EQ(printedKinds, KindsTheHelpNames());
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
        char folder[PATH_BUFFER_SIZE];
        PlanRowFolder(index, '/', folder);
        const PlanNames names = PlanRowNames(index);
        EXPECT_EQ(lines[index], std::to_string(index + 1) + " " + PlanRowGroup(index)->kind + " " +
                                    (folder[0] ? folder : ".") + " " + names.fileName + " " +
                                    quarendale::UpperAscii(names.payloadName));
    }
    EXPECT_EQ(lines.front().substr(0, 15), "1 executable . ");
    // The first script's line, its payload name in upper case.
    const std::string firstScript = planpick::FileName(planpick::FirstOf(planpick::Scripts()));
    std::string stored = firstScript.substr(0, firstScript.rfind('.')) + ".PCK";
    for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lines[1], "2 scripts AdvData/MES " + firstScript + " " + stored);
    EXPECT_EQ(lines.back().substr(0, 28), "93 images AdvData/GRP/SYSTEM");
}

}  // namespace
