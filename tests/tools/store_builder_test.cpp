// payload-store-builder run as a process over small release folders and
// folders of records, with a names list of three.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "payload/crc32.h"
#include "record/payload_record.h"
#include "support/fault_line.h"
#include "support/plan_picks.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// Runs the builder to its end and hands back its exit status and both output streams. Nothing is
// checked here, since many tests want a failure, so each caller has to look at exitStatus itself.
ProcessResult Builder(const std::vector<std::string>& args) { return RunProcess(STORE_BUILDER_PATH, args); }

std::string Upper(std::string text)
{
    // The cast to unsigned char comes first because toupper is undefined for a negative value,
    // which a plain char above 0x7F can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
// A stored payload name with the last letter of its stem in lower case.
std::string LastLetterLowered(std::string name)
{
    // The test compares before it decrements, so the body first sees the character in front of the
    // dot and can still reach index 0. For "AB12.PCK" the dot is at 4, the loop passes '2' and '1'
    // and lowers the 'B' at 1, giving "Ab12.PCK". The name must hold a dot, as the search starts
    // from its position. A stem without letters comes back unchanged.
    for (size_t at = name.rfind('.'); at-- > 0;)
        if (std::isalpha(static_cast<unsigned char>(name[at]))) {
            name[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[at])));
            break;
        }
    return name;
}

// The list's three rows, taken from the plan: the executable, a script late
// in its group and the last image; each as its release file and its record.
const int ScriptRow = planpick::LastOf(planpick::Scripts()) - 16;
// These constants are set up before main in the order they are written, so each stem has to stay
// below the file name it is cut from, and the script's names below ScriptRow.
const std::string ExeFile = planpick::FileName(planpick::Executable());
const std::string ExeRecord = planpick::StoredName(planpick::Executable());
// Cut at the last dot, so a stem with a dot of its own would keep it. The fault cases join other
// extensions to these stems to make near misses of the listed names.
const std::string ExeStem = ExeFile.substr(0, ExeFile.rfind('.'));
const std::string ScriptFile = planpick::FileName(ScriptRow);
const std::string ScriptRecord = planpick::StoredName(ScriptRow);
const std::string ScriptStem = ScriptFile.substr(0, ScriptFile.rfind('.'));
const std::string ImageFile = planpick::FileName(planpick::Last());
const std::string ImageRecord = planpick::StoredName(planpick::Last());
const std::string ImageStem = ImageFile.substr(0, ImageFile.rfind('.'));
// A payload name no plan can hold: its stem is longer than any row's.
const std::string NoPlanPayload = "NOT_IN_THE_PLAN.PCK";
// sizeof counts the closing NUL, so the 15 letters and underscores make 16. Should PLAN_STEM_SIZE
// grow to 16 or more, the build stops here instead of the tests resting on a name that a plan row
// might hold.
static_assert(sizeof "NOT_IN_THE_PLAN" > PLAN_STEM_SIZE, "a stem no row can have");

// The names in sorted order, as a folder lists them.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    // Works on its own copy, so the caller's order is kept. The expected names are written in plan
    // order, which need not be the order of their letters, and they have to be sorted before they
    // are compared with a folder's listing.
    std::sort(names.begin(), names.end());
    return names;
}

// A release of three files under their plan names, each with its own time.
class StoreBuilder : public ::testing::Test {
protected:
    // Stays the first member: the paths below are built from it, and members are initialised in
    // the order they are declared. GoogleTest makes a new fixture object for each test, so no test
    // sees another's files.
    ScratchDir dir;
    const std::string names = dir / "payloads.txt";
    const std::string files = dir / "release_files.txt";
    const std::string release = dir / "release";
    // SetUp does not create this folder. Tests of a refused build rely on that when they expect it
    // to be absent afterwards.
    const std::string out = dir / "store";
    // Keyed by record name, so a loop over it goes in the order of the names and not of the plan.
    // The three names have to differ, or the map would hold fewer than three pairs.
    const std::map<std::string, std::string> fileOfPayload{
        {ExeRecord, ExeFile}, {ScriptRecord, ScriptFile}, {ImageRecord, ImageFile}};
    // Needs the same keys as fileOfPayload, because SetUp looks each one up with at(), which
    // throws on a missing key. The three times differ, so a stamp given to the wrong record shows.
    const std::map<std::string, int64_t> timeOfPayload{
        {ExeRecord, 1285294963}, {ScriptRecord, 1283326632}, {ImageRecord, 1285655901}};

    void SetUp() override
    {
        // The names stand in plan order, which makes the executable record 0, the script record 1
        // and the image record 2 in the generated sources. The first line is there to show that a
        // list may carry a comment.
        const std::string list =
            "# test store\n" + ExeRecord + "\n" + ScriptRecord + "\n" + ImageRecord + "\n";
        WriteBytes(names, Bytes(list.begin(), list.end()));
        const std::string fileList = ExeFile + "\n" + ScriptFile + "\n" + ImageFile + "\n";
        WriteBytes(files, Bytes(fileList.begin(), fileList.end()));
        ::mkdir(release.c_str(), 0755);
        // 3000 bytes of noise and then 37,000 zeros give the packer both data with little to gain
        // and one long run, so the round trip covers both in a single file.
        Bytes exe = NoiseBytes(3000, 1);
        exe.resize(40000, 0);  // zero padding, as executables have
        WriteBytes(release + "/" + ExeFile, exe);
        WriteBytes(release + "/" + ScriptFile, TextBytes(20000, 2));
        // The 181 bytes are spelled out in the lines that the listing tests expect, so a change of
        // this size has to be made there too.
        WriteBytes(release + "/" + ImageFile, NoiseBytes(181, 3));
        // The times are set after the files are written, since each write moves a file's
        // modification time to the present.
        for (const auto& [payload, file] : fileOfPayload)
            SetTimes(release + "/" + file, timeOfPayload.at(payload));
    }

    ProcessResult BuildFromRelease(std::vector<std::string> extra = {})
    {
        // Extra options go after the standard ones. The result is returned unchecked, as in
        // Builder, because several tests call this to see the build fail.
        std::vector<std::string> args = {"--names", names, "--release", release,
                                         "--files", files, "--out",     out};
        args.insert(args.end(), extra.begin(), extra.end());
        return Builder(args);
    }

    // Mounts a tmpfs of size (mount's form, "4m") on a new folder at, which
    // TearDown unmounts however the test ended; false when it cannot.
    bool MountTmpfs(const std::string& at, const char* size)
    {
        ::mkdir(at.c_str(), 0755);
        // Mounting needs privileges that a test run may lack, so a failure is an answer and not a
        // test failure: the callers skip on false.
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            return false;
        // Noted after the mount has succeeded, so TearDown does not try to unmount a folder where
        // nothing was mounted.
        mounted.push_back(at);
        return true;
    }
    // Before dir is removed, so that nothing stays mounted in it.
    void TearDown() override
    {
        // MNT_DETACH takes the mount out of the tree at once even if something still has a file
        // open in it, where a plain unmount would fail as busy. GoogleTest calls TearDown after a
        // failed assertion or a skip in the test body as well.
        for (const std::string& at : mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    // Stays empty in tests that mount nothing, and TearDown then has nothing to do.
    std::vector<std::string> mounted;
};

// The round trip: each record is parsed and decoded again and must give back the bytes of its
// release file, with that file's time in the header. A leftover work folder beside the store must
// be cleared away by the next build and must not stop it.
TEST_F(StoreBuilder, ReleaseBecomesRecordsThatRestoreEachFileWithItsTime)
{
    ::mkdir((out + ".new-Ab12Cd").c_str(), 0755);  // left by a build that was killed
    ProcessResult run = BuildFromRelease();
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_FALSE(Exists(out + ".new-Ab12Cd"));
    // The comparison is of the whole folder, so a stray extra file fails it just as a missing
    // record does.
    EXPECT_EQ(ListFolder(out + "/records"), Sorted({ExeRecord, ScriptRecord, ImageRecord}));
    for (const auto& [payload, file] : fileOfPayload) {
        SCOPED_TRACE(payload);
        Bytes record = ReadBytes(out + "/records/" + payload);
        quarendale::ParsedRecord parsed = quarendale::ParseRecord(record.data(), record.size());
        // Ends the test if the record does not parse, because the checks below read its header and
        // its packed bytes.
        ASSERT_EQ(parsed.fault, quarendale::RecordFault::None);
        EXPECT_EQ(parsed.header.stampTime, timeOfPayload.at(payload));
        quarendale::DecodedStream stream = quarendale::DecodeStream(parsed.packed, parsed.header.packedSize);
        EXPECT_EQ(stream.fault, quarendale::StreamFault::None);
        EXPECT_EQ(stream.bytes, ReadBytes(release + "/" + file));
    }
}

// Looks for single lines in the generated files and not for their whole text, so wording around
// them may change. What has to agree between them is the record's name, its numbered symbol and
// its size: symbol 0 is the executable and symbol 2 the image, as in the names list.
TEST_F(StoreBuilder, GeneratedSourcesNameEveryRecordInListOrder)
{
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    const std::string assembly = ReadText(out + "/payload_store.S");
    const std::string table = ReadText(out + "/payload_store_table.cpp");
    const std::string script = ReadText(out + "/payload_store.rc");
    const std::string records = out + "/records/";
    // Sizes are taken from the records just written, because they depend on how well each file
    // packs and cannot be written down here.
    const size_t exeSize = ReadBytes(records + ExeRecord).size();
    const size_t imageSize = ReadBytes(records + ImageRecord).size();

    EXPECT_NE(assembly.find(".section .rodata"), std::string::npos);
    EXPECT_NE(assembly.find("\t.globl quarendale_payload_record_2\n"), std::string::npos);
    // The label and its .incbin are sought as one piece, since a label followed by another
    // record's bytes would give the table's row the wrong data.
    EXPECT_NE(assembly.find("quarendale_payload_record_0:\n\t.incbin \"" + records + ExeRecord + "\"\n"),
              std::string::npos);
    EXPECT_NE(assembly.find("quarendale_payload_record_2:\n\t.incbin \"" + records + ImageRecord + "\"\n"),
              std::string::npos);

    EXPECT_NE(table.find("#include \"platform/posix/payload_store_table.h\""), std::string::npos);
    EXPECT_NE(
        table.find("{\"" + ExeRecord + "\", quarendale_payload_record_0, " + std::to_string(exeSize) + "u},"),
        std::string::npos);
    EXPECT_NE(table.find("{\"" + ImageRecord + "\", quarendale_payload_record_2, " +
                         std::to_string(imageSize) + "u},"),
              std::string::npos);
    EXPECT_NE(table.find("const int32_t PayloadStoreEntryCount = 3;"), std::string::npos);

    // Primary language 0x11 and sublanguage 0x01 are the two halves of the language id 0x0411:
    // (0x01 << 10) | 0x11.
    EXPECT_NE(script.find("LANGUAGE 0x11, 0x01\n"), std::string::npos);
    // The line break in front ties the name to the start of a line, so the end of some longer name
    // cannot match.
    EXPECT_NE(script.find("\n" + ScriptRecord + " BIN \"" + records + ScriptRecord + "\"\n"),
              std::string::npos);

    // The check values: each record's size and CRC-32, in the plan's order,
    // one row for each of its rows.
    const std::string checks = ReadText(out + "/plan_checks.cpp");
    EXPECT_NE(checks.find("#include \"update/plan_checks.h\""), std::string::npos);
    // Holds where the row before was found. Each row has to lie further on than that, which is how
    // the plan's order is checked.
    size_t last = 0;
    for (const std::string& name : {ExeRecord, ScriptRecord, ImageRecord}) {
        SCOPED_TRACE(name);
        const Bytes record = ReadBytes(records + name);
        // Has to hold the whole row with its NUL, because snprintf cuts a longer one without a
        // word, and a cut row would match as a mere beginning. The second u in %zuu is the
        // literal's suffix, and %08X pads with zeros, so a CRC of 0x1A reads 0x0000001Au.
        char row[64];
        std::snprintf(row, sizeof row, "{%zuu, 0x%08Xu},  // %s\n", record.size(),
                      Crc32(record.data(), static_cast<uint32_t>(record.size())), name.c_str());
        const size_t at = checks.find(row);
        ASSERT_NE(at, std::string::npos) << checks;
        EXPECT_GT(at, last);
        last = at;
    }
}

// The store follows the plan, not the order of a list: the program reads the
// check values by plan row.
TEST_F(StoreBuilder, ListsInAnotherOrderBuildTheSameStore)
{
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    const std::string other = dir / "other";
    // Both lists are turned round in the same way, to script, image, executable, while the release
    // folder stays as it was. Only the order of the lists can therefore make a difference.
    WriteText(dir / "other-order.txt", ScriptRecord + "\n" + ImageRecord + "\n" + ExeRecord + "\n");
    WriteText(dir / "other-order-files.txt", ScriptFile + "\n" + ImageFile + "\n" + ExeFile + "\n");
    ProcessResult run = Builder({"--names", dir / "other-order.txt", "--release", release, "--files",
                                 dir / "other-order-files.txt", "--out", other});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string checks = ReadText(out + "/plan_checks.cpp");
    size_t rows = 0;
    // A row is recognised by its brace after eight spaces, and the search goes on one character
    // past each match, so a row counts once. The count has to be 93 though the list names three
    // payloads: the file holds a row for each plan row, listed or not. A plan of another length
    // needs another number here.
    for (size_t at = checks.find("        {"); at != std::string::npos; at = checks.find("        {", at + 1))
        rows++;
    EXPECT_EQ(rows, 93u);
    // Compared as it stands, which also shows that the check values hold nothing of the folder
    // they were written to.
    EXPECT_EQ(ReadText(other + "/plan_checks.cpp"), checks);
    for (const char* name : {"payload_store_table.cpp", "payload_store.rc"}) {
        std::string ours = ReadText(out + "/" + name), theirs = ReadText(other + "/" + name);
        // The generated text can name the store's own folder, so the second store's path is turned
        // into the first's before comparing. Each search starts again from the front, and it ends
        // because the path put in, with "store" at its end, does not contain the one ending in
        // "other". A file without the path leaves the loop at once.
        for (size_t at; (at = theirs.find(other)) != std::string::npos;)
            theirs.replace(at, other.size(), out);
        EXPECT_EQ(theirs, ours) << name;
    }
}

// The resource compiler must take the script as written: names with dots,
// the user type BIN, the Japanese language.
TEST_F(StoreBuilder, ResourceScriptCompilesWithTheWindowsResourceCompiler)
{
    const std::string windres = "/usr/bin/i686-w64-mingw32-windres";
    // Skips before anything is built, so a machine without the cross compiler reports the test as
    // skipped and not as failed.
    if (!Exists(windres)) GTEST_SKIP() << windres << " is not installed";
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    ProcessResult compile =
        RunProcess(windres, {out + "/payload_store.rc", "-O", "coff", "-o", dir / "store.o"});
    ASSERT_EQ(compile.exitStatus, 0) << compile.err;
    // Turns the object back into script form, so the checks below see what the compiler understood
    // and not what the builder wrote.
    ProcessResult listing = RunProcess(windres, {"-i", dir / "store.o", "-O", "rc"});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    // The listing gives the language in decimal: 0x11 comes back as 17. Names and types come back
    // in quotes, which shows that they were taken as strings and not as numbers.
    EXPECT_NE(listing.out.find("LANGUAGE 17, 1"), std::string::npos) << listing.out;
    for (const std::string& name : {"\"" + ExeRecord + "\" \"BIN\"", "\"" + ScriptRecord + "\" \"BIN\"",
                                    "\"" + ImageRecord + "\" \"BIN\""})
        EXPECT_NE(listing.out.find(name), std::string::npos) << name;
}

// A build tool goes by modification times, so a rewrite with the same contents would still set off
// needless compiling. The test marks each output with an old time and then looks at which marks
// survive.
TEST_F(StoreBuilder, UnchangedInputsRewriteNothing)
{
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    const std::vector<std::string> outputs = {"payload_store.S",      "payload_store_table.cpp",
                                              "payload_store.rc",     "plan_checks.cpp",
                                              "records/" + ExeRecord, "records/" + ImageRecord};
    // A time far in the past makes any rewrite visible, even one within the same clock tick as the
    // first build.
    for (const std::string& file : outputs) SetTimes(out + "/" + file, 1000000000);
    ProcessResult again = BuildFromRelease();
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    for (const std::string& file : outputs) EXPECT_EQ(ModificationTime(out + "/" + file), 1000000000) << file;

    // One file changed: only its record and nothing else is rewritten.
    WriteBytes(release + "/" + ImageFile, NoiseBytes(182, 4));
    // The image now has 182 bytes and a new modification time, as SetTimes is not called for it
    // again. Its record has to change, while the executable's must keep the old mark.
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    EXPECT_NE(ModificationTime(out + "/records/" + ImageRecord), 1000000000);
    EXPECT_EQ(ModificationTime(out + "/records/" + ExeRecord), 1000000000);
}

// From the release or from ready records that hold it, alike.
TEST_F(StoreBuilder, OmittedPayloadIsLeftOutAndItsOldRecordRemoved)
{
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    // The ready records are copied out of the store, because the builder refuses an input folder
    // that lies inside its output folder.
    const std::string payloads = dir / "payloads";
    ::mkdir(payloads.c_str(), 0755);
    for (const auto& [payload, file] : fileOfPayload)
        WriteBytes(payloads + "/" + payload, ReadBytes(out + "/records/" + payload));
    const struct {
        const char* from;
        std::vector<std::string> args;
    } cases[] = {
        {"the release", {"--names", names, "--release", release, "--files", files, "--out", out}},
        {"ready records", {"--names", names, "--payloads", payloads, "--out", out}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // Needed in each round: the first round ends with the image's record gone, and without a
        // full build the second would have no old record to remove.
        ASSERT_EQ(BuildFromRelease().exitStatus, 0);  // the whole store, the omitted record in it
        std::vector<std::string> args = c.args;
        // Given in lower case, which shows that --omit finds a payload whatever the case of its
        // letters.
        args.insert(args.end(), {"--omit", Lower(ImageRecord)});
        ProcessResult run = Builder(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(ListFolder(out + "/records"), Sorted({ExeRecord, ScriptRecord}));
        const std::string table = ReadText(out + "/payload_store_table.cpp");
        EXPECT_EQ(table.find(ImageRecord), std::string::npos);
        EXPECT_NE(table.find("PayloadStoreEntryCount = 2;"), std::string::npos);
        EXPECT_EQ(ReadText(out + "/payload_store.rc").find(ImageRecord), std::string::npos);
        // Its row stays, so that the program finds the record missing.
        EXPECT_NE(ReadText(out + "/plan_checks.cpp")
                      .find("{0u, 0u},  // " + ImageRecord + ": left out of this store\n"),
                  std::string::npos);
    }
}

// Mixes "--name=value" with "--name value" in one call. Both --omit options have to count: if the
// second replaced the first, the image would still be in the store, so the executable alone may
// remain.
TEST_F(StoreBuilder, OptionsTakeTheirValueEitherWayAndOmitRepeats)
{
    ProcessResult run = Builder({"--names=" + names, "--release=" + release, "--files", files, "--out=" + out,
                                 "--omit", Lower(ImageRecord), "--omit=" + ScriptRecord});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(ListFolder(out + "/records"), std::vector<std::string>{ExeRecord});
}

// Three spellings of a file name are tried: all lower case, one letter lowered, and as stored. The
// copies have to equal the first store's records byte for byte and carry the stored spelling.
TEST_F(StoreBuilder, ReadyRecordsAreCheckedAndCopied)
{
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    const std::string payloads = dir / "payloads";
    ::mkdir(payloads.c_str(), 0755);
    // Any case will do for the file names; the store holds them upper case.
    WriteBytes(payloads + "/" + Lower(ExeRecord), ReadBytes(out + "/records/" + ExeRecord));
    WriteBytes(payloads + "/" + LastLetterLowered(ScriptRecord), ReadBytes(out + "/records/" + ScriptRecord));
    WriteBytes(payloads + "/" + ImageRecord, ReadBytes(out + "/records/" + ImageRecord));
    const std::string copy = dir / "copy";
    ProcessResult run = Builder({"--names", names, "--payloads", payloads, "--out", copy});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const std::string& name : {ExeRecord, ScriptRecord, ImageRecord})
        EXPECT_EQ(ReadBytes(copy + "/records/" + name), ReadBytes(out + "/records/" + name)) << name;
}

// Each fault: a non-zero exit, a line naming the file and the fault, and no
// store written.
TEST_F(StoreBuilder, EachFaultFailsAndWritesNoStore)
{
    // One way to spoil a good folder, with the message it has to lead to. Each case makes a single
    // change to the input where it can, so the fault reported can be traced to it.
    struct Case {
        const char* what;
        bool fromRecords;  // --payloads from a good record folder, else --release
        std::function<void(const std::string& folder)> spoil;
        // The file the message must name, which need not be the one that spoil wrote: a second
        // file differing only in case is reported under the listed file's name.
        std::string namedFile;  // inside the folder
        std::string fault;
    } cases[] = {
        // A missing file is named as the engineer must provide it.
        {"release: file missing", false,
         [](const std::string& f) { ::unlink((f + "/" + ImageFile).c_str()); }, ImageFile,
         "missing: listed in the release file list"},
        {"release: extra file", false,
         [](const std::string& f) { WriteBytes(f + "/" + ImageStem + "x.CRX", {1}); }, ImageStem + "x.CRX",
         "not in the release file list"},
        {"release: a stem's second file", false,
         [](const std::string& f) { WriteBytes(f + "/" + ImageStem + ".mes", {1}); }, ImageStem + ".mes",
         "not a listed name: expected " + ImageFile},
        {"release: the same name in another case", false,
         [](const std::string& f) { WriteBytes(f + "/" + Upper(ImageStem) + ".crx", {1}); }, ImageFile,
         "same name as"},
        // Files that are not the release's, under names close to its own.
        {"release: a record in a release file's place", false,
         [](const std::string& f) {
             ::unlink((f + "/" + ScriptFile).c_str());
             // The listed script is gone and an unlisted name has come. The builder is to report
             // the stranger and say what it expected there, which tells more than a report of a
             // missing file.
             WriteBytes(f + "/" + ScriptRecord, {1});
         },
         ScriptRecord, "not a listed name: expected " + ScriptFile},
        {"release: the wrong extension", false,
         [](const std::string& f) {
             ::rename((f + "/" + ScriptFile).c_str(), (f + "/" + ScriptStem + ".txt").c_str());
         },
         ScriptStem + ".txt", "not a listed name: expected " + ScriptFile},
        {"release: no extension", false,
         [](const std::string& f) { ::rename((f + "/" + ExeFile).c_str(), (f + "/" + ExeStem).c_str()); },
         ExeStem, "not a listed name: expected " + ExeFile},
        {"release: unreadable", false,
         [](const std::string& f) {
             ::unlink((f + "/" + ImageFile).c_str());
             ::mkdir((f + "/" + ImageFile).c_str(), 0755);
         },
         ImageFile, "cannot read"},
        {"release: a FIFO", false,
         [](const std::string& f) {
             ::unlink((f + "/" + ImageFile).c_str());
             ::mkfifo((f + "/" + ImageFile).c_str(), 0644);
         },
         ImageFile, "cannot read: not a regular file"},
        {"release: over 4,000,000 bytes", false,
         [](const std::string& f) { WriteBytes(f + "/" + ImageFile, Bytes(4000001, 0)); }, ImageFile,
         "over 4,000,000 bytes"},
        {"records: missing", true, [](const std::string& f) { ::unlink((f + "/" + ImageRecord).c_str()); },
         ImageRecord, "missing"},
        {"records: a FIFO", true,
         [](const std::string& f) {
             ::unlink((f + "/" + ImageRecord).c_str());
             ::mkfifo((f + "/" + ImageRecord).c_str(), 0644);
         },
         ImageRecord, "cannot read: not a regular file"},
        {"records: name outside the list", true,
         [](const std::string& f) { WriteBytes(f + "/" + NoPlanPayload, RecordOf({}, 0)); }, NoPlanPayload,
         "not in the payload list"},
        {"records: truncated", true,
         [](const std::string& f) {
             // Three bytes end inside the header, so neither of its fields can be relied on.
             WriteBytes(f + "/" + ImageRecord, {0, 0, 0});
         },
         ImageRecord, "under the 8-byte header"},
        {"records: PackedSize beyond the record", true,
         [](const std::string& f) {
             // The first four bytes are PackedSize, low byte first, here 200. With the 8 bytes of
             // the header that calls for 208, while the record holds 10.
             WriteBytes(f + "/" + ImageRecord, {200, 0, 0, 0, 0, 0, 0, 0, 1, 'x'});
         },
         ImageRecord, "PackedSize 200 calls for 208"},
        {"records: damaged stream", true,
         [](const std::string& f) {
             // The message has to be about the stream and not about a size, so a ready record must
             // be decoded before it is taken, not just measured.
             WriteBytes(f + "/" + ImageRecord, RecordOf({0x01, 'x', 0x00, 0x05}, 0));
         },
         ImageRecord, "damaged stream"},
        {"records: a StampTime before 1970", true,
         [](const std::string& f) {
             // The stream is good here, so the time alone is at fault: 100 seconds before midnight
             // is 23:58:20 on the last day of 1969.
             WriteBytes(f + "/" + ImageRecord, RecordOf(LiteralStream({'f'}), -100));
         },
         ImageRecord, "StampTime -100 (1969-12-31 23:58:20 UTC) lies before 1970-01-01 00:00:00 UTC"},
        {"records: over 4,000,000 bytes unpacked", true,
         [](const std::string& f) { WriteBytes(f + "/" + ImageRecord, RecordOf(RunStream(4000001), 0)); },
         ImageRecord, "unpacked size over 4,000,000 bytes"},
    };
    // One good store serves all the cases as the source of ready records. Each case writes to a
    // target of its own, so this store does not disturb the check that nothing was written.
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that what one case spoils or adds cannot be the reason
        // another one fails.
        ScratchDir scratch;
        const std::string folder = scratch / "in";
        ::mkdir(folder.c_str(), 0755);
        if (c.fromRecords) {
            for (const std::string& name : {ExeRecord, ScriptRecord, ImageRecord})
                WriteBytes(folder + "/" + name, ReadBytes(out + "/records/" + name));
        } else {
            // The copies are not given the release times. That does not matter, because each build
            // from this folder has to fail.
            for (const auto& [payload, file] : fileOfPayload)
                WriteBytes(folder + "/" + file, ReadBytes(release + "/" + file));
        }
        c.spoil(folder);
        const std::string target = scratch / "store";
        std::vector<std::string> args = {"--names", names, "--payloads", folder, "--out", target};
        if (!c.fromRecords) args = {"--names", names, "--release", folder, "--files", files, "--out", target};
        // Opening a FIFO to read waits until someone writes to it, so a builder that opened one
        // would hang. The limit turns that into a failed check.
        RunOptions quick;
        quick.timeoutSeconds = 20;
        ProcessResult run = RunProcess(STORE_BUILDER_PATH, args, quick);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(
            IsOneFaultLine(run.err, "payload-store-builder: " + folder + "/" + c.namedFile + ": ", c.fault));
        // The target did not exist before the run, so finding it would mean that a failed build
        // left something behind.
        EXPECT_FALSE(Exists(target));
    }
}

// A release time the program cannot give a file is refused, naming the file
// and the time: before 1970, or past 32 bits. A tmpfs keeps times that ext4
// would clamp.
TEST_F(StoreBuilder, ReleaseTimesTheProgramCannotGiveAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "times before 1901 need a tmpfs, which needs root to mount";
    const std::string disk = dir / "disk";
    if (!MountTmpfs(disk, "4m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string folder = disk + "/release";
    ::mkdir(folder.c_str(), 0755);
    for (const auto& [payload, file] : fileOfPayload)
        WriteBytes(folder + "/" + file, ReadBytes(release + "/" + file));
    struct Case {
        // The limits are those of a signed 32-bit number cut off at zero: 0 and 2147483647 pass,
        // -1 and 2147483648 do not. -2147483649 is outside 32 bits too, yet has to be reported as
        // before 1970, so that rule is applied first.
        int64_t time;
        const char* fault;  // null: accepted
    } cases[] = {
        {-1,
         "modification time -1 (1969-12-31 23:59:59 UTC) lies before 1970-01-01 00:00:00 UTC, which the "
         "update "
         "cannot give a file"},
        {-2147483648LL,
         "modification time -2147483648 (1901-12-13 20:45:52 UTC) lies before 1970-01-01 00:00:00 UTC, which "
         "the "
         "update cannot give a file"},
        {-2147483649LL,
         "modification time -2147483649 (1901-12-13 20:45:51 UTC) lies before 1970-01-01 00:00:00 UTC, which "
         "the "
         "update cannot give a file"},
        {2147483648LL,
         "modification time 2147483648 (2038-01-19 03:14:08 UTC) does not fit a 32-bit StampTime"},
        {0, nullptr},  // 1970-01-01 00:00:00 UTC: the first time a file can have
        {2147483647LL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // Puts back good times in each round before the image gets the one under test, so no other
        // file can cause the refusal.
        for (const auto& [payload, file] : fileOfPayload)
            SetTimes(folder + "/" + file, timeOfPayload.at(payload));
        SetTimes(folder + "/" + ImageFile, c.time);
        // Confirms that the file system kept the time as given. Had it been clamped, the case
        // would test some other value.
        ASSERT_EQ(ModificationTime(folder + "/" + ImageFile), c.time);
        // All rounds share this path, so the order of the cases matters: the refused ones come
        // first, and the check that no store exists would fail after an accepted one had written
        // it.
        const std::string store = dir / "time-store";
        ProcessResult run =
            Builder({"--names", names, "--release", folder, "--files", files, "--out", store});
        if (!c.fault) {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            Bytes record = ReadBytes(store + "/records/" + ImageRecord);
            EXPECT_EQ(quarendale::ParseRecord(record.data(), record.size()).header.stampTime, c.time);
            continue;
        }
        EXPECT_EQ(run.exitStatus, 1);
        // The whole of standard error is compared, so a second line or a different wording fails
        // as well.
        EXPECT_EQ(run.err, "payload-store-builder: " + folder + "/" + ImageFile + ": " + c.fault + "\n");
        EXPECT_FALSE(Exists(store));
    }
}

// A file changed while the store is built, at a set step of its read (a
// preloaded library changes it once its first bytes are read, or as it is
// closed): the bytes and the time are never two versions', and the build
// fails naming it. Every input is looked at again, the last of the list and
// ready records too.
TEST_F(StoreBuilder, AFileChangedDuringTheBuildFailsIt)
{
    const std::string payloads = dir / "payloads";
    // Built in a folder apart from out, because each case below checks that out does not exist.
    ASSERT_EQ(Builder({"--names", names, "--release", release, "--files", files, "--out", dir / "first"})
                  .exitStatus,
              0);
    ::mkdir(payloads.c_str(), 0755);
    for (const auto& [payload, file] : fileOfPayload)
        WriteBytes(payloads + "/" + payload, ReadBytes(dir / "first/records/" + payload));
    struct Case {
        std::string file;  // in the release folder, or a record in the folder of ready records
        // At "read" the change falls within the read of the file, which has to notice it itself.
        // At "close" the bytes already read are whole and of one version, so only a later look at
        // the file can show that it has changed since.
        const char* at;
        bool replace;  // renamed over, as a sync client does; else written to
        const char* fault;
    } cases[] = {
        {ScriptFile, "read", false, "cannot read: changed while it was read"},
        {ScriptFile, "read", true, "cannot read: changed while it was read"},
        {ScriptFile, "close", false, "changed while the store was built (written to); build again"},
        {ScriptFile, "close", true,
         "changed while the store was built (replaced by another file); build again"},
        {ImageFile, "close", false, "changed while the store was built (written to); build again"},
        {ImageRecord, "close", false, "changed while the store was built (written to); build again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + c.at + (c.replace ? ", replaced" : ", written to"));
        // Tells a record from a release file by its extension, and with it which folder holds the
        // file and which kind of build has to run.
        const bool record = std::string(c.file).find(".PCK") != std::string::npos;
        const std::string changed = (record ? payloads : release) + "/" + c.file;
        const std::string replacement = dir / "replacement";
        // Bytes and time are kept so that the end of the round can put them back. Otherwise the
        // next case would start from a changed file.
        const Bytes original = ReadBytes(changed);
        const int64_t time = ModificationTime(changed);
        // Written anew in each round, since a rename over the changed file uses it up. It has
        // 20,000 bytes, the size of the release's script, so for that file the size alone does not
        // give the replacement away.
        WriteBytes(replacement, TextBytes(20000, 5));
        SetTimes(replacement, 1285600000);
        // Where the builder is built with AddressSanitizer, its runtime refuses to start when
        // another library is loaded ahead of it. The added option turns that check off, after a
        // colon that parts it from the options already set.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        ::setenv("LD_PRELOAD", CHANGE_DURING_READ_PATH, 1);
        ::setenv("ASAN_OPTIONS", (asan + ":verify_asan_link_order=0").c_str(), 1);
        ::setenv("QUARENDALE_TEST_CHANGED_FILE", changed.c_str(), 1);
        ::setenv("QUARENDALE_TEST_REPLACEMENT", c.replace ? replacement.c_str() : "", 1);
        ::setenv("QUARENDALE_TEST_CHANGE_AT", c.at, 1);
        // The builder gets the settings through the environment it inherits from this process, so
        // they have to be in place before this call.
        ProcessResult run =
            record ? Builder({"--names", names, "--payloads", payloads, "--out", out}) : BuildFromRelease();
        // Taken back as soon as the builder has ended, or processes started later would load the
        // library too and have their files changed.
        for (const char* name : {"LD_PRELOAD", "QUARENDALE_TEST_CHANGED_FILE", "QUARENDALE_TEST_REPLACEMENT",
                                 "QUARENDALE_TEST_CHANGE_AT"})
            ::unsetenv(name);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "payload-store-builder: " + changed + ": " + c.fault + "\n");
        EXPECT_FALSE(Exists(out));
        WriteBytes(changed, original);
        SetTimes(changed, time);
    }
}

// The build writes the listing of what it read; an unchanged folder then
// lists the same, so the next build does nothing.
TEST_F(StoreBuilder, BuildListsItsInputsAsTheListingDoes)
{
    const std::string print = dir / "inputs.txt";
    // Here the listing is a by-product of a full build. Further down the same folder is listed
    // without a build, and the two have to agree to the last byte.
    ProcessResult build = BuildFromRelease({"--fingerprint", print});
    ASSERT_EQ(build.exitStatus, 0) << build.err;
    const std::string listed = ReadText(print);
    // The hash's value is left open. The size and the time are those that SetUp gave the image.
    EXPECT_NE(listed.find(ImageFile + " 181 bytes, time 1285655901, hash "), std::string::npos) << listed;
    // With the old time as a mark, an unchanged time afterwards shows that the second run compared
    // the text and left the file alone.
    SetTimes(print, 1000000000);
    ASSERT_EQ(Builder({"--release", release, "--fingerprint", print}).exitStatus, 0);
    EXPECT_EQ(ModificationTime(print), 1000000000);
    EXPECT_EQ(ReadText(print), listed);
}

// On Linux each write to /dev/full fails with "No space left on device". Output may sit in a
// buffer until the program ends, so the builder has to check the final flush too. A build and
// --help are both tried, since both print something.
TEST_F(StoreBuilder, AFailedWriteToStandardOutputIsAFault)
{
    RunOptions full;
    full.stdoutPath = "/dev/full";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--names", names, "--release", release, "--files", files, "--out", out},
          std::vector<std::string>{"--help"}}) {
        ProcessResult run = RunProcess(STORE_BUILDER_PATH, args, full);
        EXPECT_EQ(run.exitStatus, 1) << args[0];
        EXPECT_EQ(run.err, "payload-store-builder: standard output: cannot write: No space left on device\n");
    }
}

// The executable is changed and the image is missing, so the build has one file it could pack and
// one that stops it. The old executable's record must still be there, which shows that nothing is
// replaced before all the inputs have been read.
TEST_F(StoreBuilder, FailedBuildLeavesThePreviousStoreAsItWas)
{
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    const Bytes table = ReadBytes(out + "/payload_store_table.cpp");
    const Bytes exe = ReadBytes(out + "/records/" + ExeRecord);
    WriteBytes(release + "/" + ExeFile, {1, 2, 3});
    ::unlink((release + "/" + ImageFile).c_str());
    EXPECT_EQ(BuildFromRelease().exitStatus, 1);
    EXPECT_EQ(ReadBytes(out + "/payload_store_table.cpp"), table);
    EXPECT_EQ(ReadBytes(out + "/records/" + ExeRecord), exe);
    EXPECT_TRUE(Exists(out + "/records/" + ImageRecord));
}

// The store is replaced whole: a build that fails part-way (here a disk
// that fills) leaves the previous store as it was, records and table alike.
TEST_F(StoreBuilder, BuildThatFailsPartWayLeavesThePreviousStoreWhole)
{
    if (geteuid() != 0) GTEST_SKIP() << "a file system that fills needs root to mount a tmpfs";
    const std::string disk = dir / "disk";
    // 160k is 163,840 bytes: enough for the first store, whose files are small or pack well. The
    // second build needs about 150,000 bytes for the executable's noise, which hardly packs, while
    // the old store is still on the disk.
    if (!MountTmpfs(disk, "160k")) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string store = disk + "/store";
    std::vector<std::string> args = {"--names", names, "--release", release,
                                     "--files", files, "--out",     store};
    ProcessResult first = Builder(args);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const Bytes table = ReadBytes(store + "/payload_store_table.cpp");
    const Bytes image = ReadBytes(store + "/records/" + ImageRecord);

    WriteBytes(release + "/" + ExeFile, NoiseBytes(150000, 9));  // no room beside the old store
    // The image changes as well, so that a store with some records replaced and others not would
    // show in the check of its bytes.
    WriteBytes(release + "/" + ImageFile, NoiseBytes(200, 9));
    ProcessResult second = Builder(args);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.err.find("No space left on device"), std::string::npos) << second.err;
    EXPECT_EQ(ReadBytes(store + "/payload_store_table.cpp"), table);
    EXPECT_EQ(ReadBytes(store + "/records/" + ImageRecord), image);
    // The disk has to hold the store and nothing else, so the half-written work folder must have
    // been removed after the failure too.
    EXPECT_EQ(ListFolder(disk), std::vector<std::string>{"store"});
}

// Inputs are never written or removed: a store folder that is, holds or
// lies in the input folder is refused, and so is one holding other files.
TEST_F(StoreBuilder, InputsAndForeignFilesAreNeverTouched)
{
    ASSERT_EQ(BuildFromRelease().exitStatus, 0);
    const std::string records = out + "/records";
    const std::vector<std::string> before = ListFolder(records);
    // The four ways in which the folders can overlap: the store holds the records, the store is
    // the records folder, the store lies in the release, and the store holds the release. The
    // first also omits a payload, which would otherwise delete one of its own input files.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--names", names, "--payloads", records, "--out", out, "--omit", ImageRecord},
             {"--names", names, "--payloads", records, "--out", records},
             {"--names", names, "--release", release, "--files", files, "--out", release + "/store"},
             {"--names", names, "--release", release, "--files", files, "--out", dir.path()}}) {
        SCOPED_TRACE(args.back());
        ProcessResult run = Builder(args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("must lie apart"), std::string::npos) << run.err;
        EXPECT_EQ(ListFolder(records), before);
        EXPECT_FALSE(Exists(release + "/store"));
    }

    const std::string other = dir / "other";
    ::mkdir(other.c_str(), 0755);
    // A single file that no build writes is enough for a refusal. The message names it, and it has
    // to be there unharmed at the end.
    WriteBytes(other + "/notes.txt", {'n'});
    ProcessResult foreign =
        Builder({"--names", names, "--release", release, "--files", files, "--out", other});
    EXPECT_EQ(foreign.exitStatus, 1);
    EXPECT_NE(foreign.err.find(other + ": not a store folder: it holds notes.txt"), std::string::npos)
        << foreign.err;
    EXPECT_EQ(ListFolder(other), std::vector<std::string>{"notes.txt"});
}

// The listing a build compares: any change of a file's bytes, time or of
// the names changes it; nothing else does, and it is rewritten only then.
TEST_F(StoreBuilder, FingerprintChangesExactlyWithTheInput)
{
    const std::string print = dir / "inputs.txt";
    // Runs the listing alone, without a names list or a store. It uses EXPECT and not ASSERT
    // because a fatal assertion can stand only in a function that returns nothing, and this one
    // returns the text.
    auto fingerprint = [&] {
        ProcessResult run = Builder({"--release", release, "--fingerprint", print});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return ReadText(print);
    };
    const std::string first = fingerprint();
    SetTimes(print, 1000000000);
    EXPECT_EQ(fingerprint(), first);
    EXPECT_EQ(ModificationTime(print), 1000000000);  // unchanged: not rewritten

    Bytes exe = ReadBytes(release + "/" + ExeFile);
    // Flips one bit and keeps the size. With the old time put back below, the hash is the one
    // thing in the listing that can tell the two versions apart.
    exe[100] ^= 1;
    WriteBytes(release + "/" + ExeFile, exe);
    SetTimes(release + "/" + ExeFile, 1285294963);  // the same old date as before
    const std::string bytesChanged = fingerprint();
    EXPECT_NE(bytesChanged, first);
    SetTimes(release + "/" + ExeFile, 1285294964);
    const std::string timeChanged = fingerprint();
    EXPECT_NE(timeChanged, bytesChanged);
    // Times are listed in whole seconds, so .999999999 stays in second 1285294964 and the text
    // must not change. Rounding to the nearest second would give 1285294965.
    SetTimes(release + "/" + ExeFile, 1285294964, 999999999);  // a fraction alone: the same stamp
    EXPECT_EQ(fingerprint(), timeChanged);
    ::mkfifo((release + "/extra").c_str(), 0644);  // listed, not opened
    EXPECT_NE(fingerprint(), timeChanged);
}

// A file's time as the store stamps it: whole seconds, rounded down, before
// 1970 too (where the listing still names what the build will refuse).
TEST_F(StoreBuilder, ListingGivesEachTimeInWholeSecondsRoundedDown)
{
    const std::string print = dir / "inputs.txt";
    struct Case {
        int64_t seconds;
        // Counts forward from seconds, before 1970 too: -1 s and 500,000,000 ns is the moment -0.5
        // s. Rounded down that is -1, while cutting off the fraction would give 0.
        long nanoseconds;
        std::string listed;
    } cases[] = {
        {1285655901, 0, ImageFile + " 181 bytes, time 1285655901, hash "},
        {1285655901, 999999999, ImageFile + " 181 bytes, time 1285655901, hash "},
        {0, 1, ImageFile + " 181 bytes, time 0, hash "},
        {-1, 500000000, ImageFile + " 181 bytes, time -1, hash "},  // half a second before 1970
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s and " + std::to_string(c.nanoseconds) + " ns");
        SetTimes(release + "/" + ImageFile, c.seconds, c.nanoseconds);
        ProcessResult run = Builder({"--release", release, "--fingerprint", print});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::string listed = ReadText(print);
        EXPECT_NE(listed.find(std::string("\n") + c.listed), std::string::npos) << listed;
    }
}

// Each entry that is no regular file is named for what it is, without being
// opened; a symbolic link is listed as what it leads to, which the build reads.
TEST_F(StoreBuilder, ListingNamesEachEntryThatIsNoRegularFile)
{
    const std::string print = dir / "inputs.txt";
    auto socketAt = [](const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has to fit in the address with its NUL, hence less than and not equal. A very
        // long scratch path fails here before strcpy could run past the end. The assertions may
        // stand in this lambda because it returns nothing.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // the name stays
    };
    // Making a device node takes root, so the test links to one the machine already has. stat and
    // S_ISBLK pick the first candidate that exists and is a block device, and the name stays empty
    // if there is none, as in many containers.
    std::string blockDevice;
    for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/xvda"}) {
        struct stat st;
        if (blockDevice.empty() && ::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode))
            blockDevice = candidate;
    }
    struct Case {
        const char* name;
        // Makes the entry at the given path. Relative link targets are resolved from the folder
        // the link lies in, so "loop" leads to itself and the link to the image finds it in the
        // release folder.
        std::function<void(const std::string&)> make;
        std::string listed;
    } cases[] = {
        {"folder", [](const std::string& path) { ::mkdir(path.c_str(), 0755); }, "folder a folder\n"},
        {"fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); }, "fifo a FIFO\n"},
        {"socket", socketAt, "socket a socket\n"},
        {"null", [](const std::string& path) { ::symlink("/dev/null", path.c_str()); },
         "null a character device\n"},
        {"disk", [&](const std::string& path) { ::symlink(blockDevice.c_str(), path.c_str()); },
         "disk a block device\n"},
        {"dangling", [](const std::string& path) { ::symlink("nothing-here", path.c_str()); },
         "dangling a symbolic link, unreadable: No such file or directory\n"},
        {"loop", [](const std::string& path) { ::symlink("loop", path.c_str()); },
         "loop a symbolic link, unreadable: Too many levels of symbolic links\n"},
        {"to-image", [](const std::string& path) { ::symlink(ImageFile.c_str(), path.c_str()); },
         "to-image 181 bytes, time 1285655901, hash "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a block device the link would lead nowhere and be listed as unreadable, so the
        // case is passed over with a note in the output.
        if (std::string(c.name) == "disk" && blockDevice.empty()) {
            std::printf("no block device found here: not listed as one\n");
            continue;
        }
        const std::string path = release + "/" + c.name;
        c.make(path);
        ProcessResult run = Builder({"--release", release, "--fingerprint", print});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::string listed = ReadText(print);
        // Most expected texts end with a line break, so the whole line has to match and no size or
        // hash may follow. The link to the image instead has to show the size and time of the file
        // it leads to.
        EXPECT_NE(listed.find("\n" + c.listed), std::string::npos) << listed;
        EXPECT_EQ(listed.find(" type "), std::string::npos) << listed;
        // Clears the entry so that the next listing holds one added entry at a time. For a
        // symbolic link this removes the link itself and not its target, so the image and the
        // devices stay.
        std::remove(path.c_str());
        ::rmdir(path.c_str());
    }
}

// A folder the listing cannot read is no fault of the listing's: the
// listing says so, and the build, which compares listings to know when to
// rebuild, reports it once it reads the folder.
TEST_F(StoreBuilder, ListingOfAFolderItCannotReadHoldsTheFault)
{
    const std::string print = dir / "inputs.txt";
    const struct {
        const char* option;
        std::string folder;
        // The system's own text for the error. The last case gives the names list, a regular file,
        // as the folder, hence "Not a directory".
        const char* reason;
    } cases[] = {
        {"--release", dir / "absent", "No such file or directory"},
        {"--payloads", dir / "absent", "No such file or directory"},
        {"--release", names, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.folder);
        // Takes away the listing of the round before, so the text read below can only come from
        // this run.
        std::remove(print.c_str());
        ProcessResult listing = Builder({c.option, c.folder, "--fingerprint", print});
        EXPECT_EQ(listing.exitStatus, 0) << listing.err;
        EXPECT_EQ(listing.err, "");
        EXPECT_EQ(ReadText(print), "# " + c.folder + ": cannot read the folder: " + c.reason + "\n");
        // The same folder that was no fault for the listing has to stop a build, with a message
        // that names it and no store left behind.
        ProcessResult build = Builder({"--names", names, c.option, c.folder, "--out", out});
        EXPECT_EQ(build.exitStatus, 1);
        EXPECT_NE(build.err.find(c.folder), std::string::npos) << build.err;
        EXPECT_FALSE(Exists(out));
    }
}

// Each case is refused with one line on standard error and nothing on standard output, and leaves
// neither a store nor a listing. Both paths have to be absent at the start, so the ready records
// are built in a folder of their own.
TEST_F(StoreBuilder, BadArgumentsAreRefused)
{
    // Ready records that would build a store, and a listing that is not to
    // be written.
    const std::string built = dir / "built";
    ASSERT_EQ(Builder({"--names", names, "--release", release, "--files", files, "--out", built}).exitStatus,
              0);
    const std::string records = built + "/records";
    const std::string print = dir / "inputs.txt";
    WriteText(dir / "outside.txt", ImageRecord + "\n" + NoPlanPayload + "\n");
    WriteText(dir / "wrong-files.txt", ExeFile + "\n" + ScriptFile + "\n" + ImageStem + ".txt\n");
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a command line that is wrong in itself, such as --out given twice or left
        // out. 1 stands for one that is well formed but names something that will not do, such as
        // an absent list or an --omit that matches no listed payload.
        int exitStatus;
        std::string message;
    } cases[] = {
        {{"--names", names, "--out", out}, 2, "exactly one of --release and --payloads"},
        {{"--names", names, "--release", release, "--payloads", release, "--out", out}, 2, "exactly one"},
        {{"--names", dir / "outside.txt", "--release", release, "--out", out},
         1,
         "outside.txt:2: \"" + NoPlanPayload + "\" is no payload of the update plan"},
        {{"--names", names, "--release", release, "--files", dir / "wrong-files.txt", "--out", out},
         1,
         "wrong-files.txt:3: \"" + ImageStem + ".txt\" is not the update plan's file of " + ImageRecord +
             " (" + ImageFile + ")"},
        {{"--names", names, "--release", release}, 2, "--out is required"},
        {{"--names", names, "--release", release, "--files", files, "--out", out, "--omit", NoPlanPayload},
         1,
         "--omit " + NoPlanPayload + " names no listed payload"},
        {{"--names", dir / "absent.txt", "--release", release, "--files", files, "--out", out},
         1,
         "absent.txt: cannot read"},
        {{"--names", names, "--release", release, "--files", files, "--out", out, "--out", out},
         2,
         "--out is given twice"},
        {{"--names", names, "--payloads", records, "--files", files, "--out", out},
         2,
         "--files goes with --release only"},
        // A listing alone takes the folder and nothing that shapes a store.
        {{"--release", release, "--fingerprint", print, "--omit", ImageRecord},
         2,
         "--fingerprint takes no --omit"},
        {{"--payloads", records, "--fingerprint", print, "--names", names},
         2,
         "--fingerprint takes no --names"},
        {{"--release", release, "--fingerprint", print, "--fast"}, 2, "--fingerprint takes no --fast"},
    };
    for (const Case& c : cases) {
        ProcessResult run = Builder(c.args);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.message;
        EXPECT_TRUE(IsOneFaultLine(run.err, "payload-store-builder: ", c.message)) << run.err;
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_FALSE(Exists(out));
        EXPECT_FALSE(Exists(print)) << c.message;
    }
}

}  // namespace
