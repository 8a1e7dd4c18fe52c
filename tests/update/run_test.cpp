/*
 * Runs the updater end to end against a scratch install folder and checks the message boxes it
 * shows and the bytes it leaves on disk. The shared fixture writes a registry text file that names
 * the folder, fills a fake platform with recognisable payloads and installs it; a test then
 * changes that starting point, calls UpdateMain and compares what the fake recorded. Tables cover
 * the ways a run can end and the forms and lengths of the registry value. Separate tests call
 * FindGameExecutable and ReadInstallFolder directly for double-byte path handling and for the
 * order of registry calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fake_platform.h"
#include "support/plan_picks.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/update_plan.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace {

using Message::CannotWrite;
using Message::Caption;
using Message::DiskFull;
using Message::Finished;
using Message::NotFound;
using Message::NotInstalled;
using Message::Question;

// Windows message box styles: Ask is 0x01 (OK and Cancel buttons) plus 0x20 (question icon); Ok is
// a plain box with one button.
const uint32_t Ok = 0, Ask = 0x21;

// Has to precede a value line passed to Registry(), or the value would not sit under the key the
// updater opens.
const std::string KeyLine = RegistryKeyLine;

// A script near the end of its group, which an old installation has.
const int LateScript = planpick::LastOf(planpick::Scripts()) - 7;

using testsupport::LiteralRecord;
using testsupport::ReadText;

// The starting point is a run that succeeds; tests break one part of it after SetUp. Members are
// public because the case tables' lambdas reach them from outside the class.
class Run : public testing::Test {
public:
    void SetUp() override
    {
        install = root / "game";
        fs::create_directories(install);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a run starts.
        std::ofstream(install / "quarendale.exe") << "old executable";
        registry = root / "user.reg";
        // The updater finds the registry file through this variable, so it must be set before
        // UpdateMain is called.
        setenv("QUARENDALE_REGISTRY", registry.c_str(), 1);
        Registry(KeyLine + RegistryStringLine(install.string()));
        fake.replaceStore = true;
        // Each payload's text carries its own name, so a check can tell both that a file was
        // replaced and that it got the right payload. The number is the time stamp that a later
        // test expects on the written files.
        for (const std::string& name : StoredPayloadNames())
            fake.store[name] = LiteralRecord("new " + name, 1283326632);
        InstallFakePlatform(&fake);
        // InstallFolder and TargetPath are globals that outlive a test. Filling them with non-zero
        // bytes removes leftovers and terminators, so a run that counts on finding them empty
        // shows up as a failure.
        std::memset(InstallFolder, 0x55, sizeof InstallFolder);
        std::memset(TargetPath, 0x55, sizeof TargetPath);
    }
    // The fake is a member of the fixture and dies with it, so the platform must let go of it
    // first. The environment variable belongs to the whole process and would otherwise reach the
    // next test.
    void TearDown() override
    {
        RemoveFakePlatform();
        unsetenv("QUARENDALE_REGISTRY");
    }
    // Replaces the whole file instead of adding to it, so a test that calls this drops the value
    // written by SetUp.
    void Registry(const std::string& body)
    {
        std::ofstream(registry, std::ios::binary) << "REGEDIT4\n\n" << body;
    }
    // The path as the updater spells it, joined with a backslash. Failure rules and expected
    // messages are matched against this spelling, so fs::path's own separator would not do.
    std::string Exe() const { return install.string() + "\\quarendale.exe"; }
    // Declared before root, which is initialised from it; members are built in order of
    // declaration.
    testsupport::ScratchDir scratch;
    const fs::path root{scratch.path()};
    fs::path install, registry;
    FakePlatform fake;
};

struct Box {
    std::string caption, text;
    uint32_t style;
};

// A differing count ends this function before the loop can index past the shorter list. Only this
// function returns then; the calling test goes on with its remaining checks.
void ExpectBoxes(const FakePlatform& fake, const std::vector<Box>& expected)
{
    ASSERT_EQ(fake.boxes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fake.boxes[i].caption, expected[i].caption);
        EXPECT_EQ(fake.boxes[i].text, expected[i].text);
        EXPECT_EQ(fake.boxes[i].style, expected[i].style);
    }
}

// arrange is a plain function pointer, so its lambdas can capture nothing and get the fixture and
// the fake as arguments. It runs after SetUp and can therefore override any of it.
struct RunCase {
    const char* name;
    // Sets up the situation; returns the boxes the run must show.
    std::vector<Box> (*arrange)(Run* run, FakePlatform& fake);
    bool writes;  // whether the executable gets the new bytes
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Situation : public Run, public testing::WithParamInterface<RunCase> {
public:
    FakePlatform& Fake() { return fake; }
};

TEST_P(Situation, ShowsItsBoxesInOrderAndReturnsZero)
{
    std::vector<Box> expected = GetParam().arrange(this, fake);
    // The command line and show value are arbitrary: the expected boxes are the same as for a run
    // without them.
    EXPECT_EQ(UpdateMain(nullptr, nullptr, const_cast<char*>("--ignored argument"), 1), 0);
    ExpectBoxes(fake, expected);
    // The case that removes the executable leaves nothing to read, so the content check is skipped
    // there.
    if (fs::is_regular_file(install / "quarendale.exe")) {
        // Compares two booleans: with writes false, the file must hold anything but the new
        // payload.
        EXPECT_EQ(ReadText(install / "quarendale.exe") == "new QUARENDALE.PCK", GetParam().writes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Run, Situation,
    testing::Values(
        RunCase{"NoRegistryAtAll",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    // The registry file itself stays on disk; only the way to it is gone.
                    unsetenv("QUARENDALE_REGISTRY");
                    return {{Caption(), NotInstalled(), Ok}};
                },
                false},
        RunCase{"NoKey",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    // DataDir is present here, but under the parent key. The updater must not
                    // accept it from there.
                    run->Registry("[HKEY_CURRENT_USER\\Software\\TAMBRIC]\n\"DataDir\"=\"x\"\n");
                    return {{Caption(), NotInstalled(), Ok}};
                },
                false},
        RunCase{"NoValue",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    run->Registry(KeyLine + "\"Other\"=\"x\"\n");
                    return {{Caption(), NotInstalled(), Ok}};
                },
                false},
        RunCase{"EmptyValue",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    // A value that exists but is empty has to end like a missing one, before any
                    // path is built from it.
                    run->Registry(KeyLine + RegistryStringLine(""));
                    return {{Caption(), NotInstalled(), Ok}};
                },
                false},
        RunCase{"ExecutableMissing",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    // The folder and its registry value remain, so this reaches the step after the
                    // registry lookup and gets a different message.
                    fs::remove(run->install / "quarendale.exe");
                    return {{Caption(), NotFound(), Ok}};
                },
                false},
        RunCase{"Declined",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    fake.answers = {PLATFORM_IDCANCEL};
                    return {{Caption(), Question(), Ask}};
                },
                false},
        RunCase{"BoxThatFailedToShow",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    // MessageBox returns 0 when it fails. That must not count as consent, so no
                    // second box and no writing may follow.
                    fake.answers = {0};
                    return {{Caption(), Question(), Ask}};
                },
                false},
        RunCase{"FullUpdate",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    // Leaves SetUp's situation untouched; with no answers listed, the fake's reply
                    // lets the update go ahead.
                    return {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}};
                },
                true},
        RunCase{"FolderEndingInABackslash",
                []([[maybe_unused]] Run* run, [[maybe_unused]] FakePlatform& fake) -> std::vector<Box> {
                    run->Registry(KeyLine + RegistryStringLine(run->install.string() + "\\"));
                    return {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}};
                },
                true}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The value DataDir in each form it can take, at the limits of the 260-byte
// buffer, read from the registry file and served through the platform seam.
enum class ValueForm {
    String,  // a string; the query delivers its bytes and a terminator
    Bytes,   // raw bytes (hex(1)) with no terminator
    Dword,   // dword:00000000
    Binary,  // hex: holding the folder's bytes, no terminator
};

// How far a run gets: the value is rejected, the value is accepted but the executable is not found
// under it, or the update completes.
enum class Outcome { NotInstalled, NotFound, Finished };

struct ValueCase {
    const char* name;
    ValueForm form;
    int folderLength;  // bytes of the install folder's path, which holds quarendale.exe; 0: a short one
    Outcome outcome;
};

struct ValueRun {
    ValueCase c;
    bool seam;
};

// Googletest needs distinct names within a suite, and each case runs twice, so the suffix tells
// the two runs apart.
std::string ValueRunName(const ValueRun& r) { return std::string(r.c.name) + (r.seam ? "_Seam" : "_File"); }
void PrintTo(const ValueRun& r, std::ostream* os) { *os << ValueRunName(r); }

// The limit is 260 bytes with the terminator. A string of 259 bytes plus its terminator makes 260
// and is accepted; 260 plus one makes 261 and is rejected. Unterminated data needs one byte to
// spare, so 259 passes and 260 does not. The accepted long folders still end in NotFound:
// "\quarendale.exe" adds 15 bytes, and 258 + 15 = 273 is beyond the Windows path limit of 260.
const ValueCase ValueCases[] = {
    {"StringOf259Bytes", ValueForm::String, 258, Outcome::NotFound},  // terminator included
    {"StringOf260Bytes", ValueForm::String, 259, Outcome::NotFound},
    {"StringOf261Bytes", ValueForm::String, 260, Outcome::NotInstalled},
    {"UnterminatedThatFits", ValueForm::Bytes, 0, Outcome::Finished},
    {"UnterminatedOf259Bytes", ValueForm::Bytes, 259, Outcome::NotFound},
    {"UnterminatedOf260Bytes", ValueForm::Bytes, 260, Outcome::NotInstalled},
    {"UnterminatedOf261Bytes", ValueForm::Bytes, 261, Outcome::NotInstalled},
    {"Dword", ValueForm::Dword, 0, Outcome::NotInstalled},
    {"BinaryHoldingTheFolder", ValueForm::Binary, 0, Outcome::Finished},  // the type is not examined
};

// Pairs each case with both sources, so that parsing the registry file and the platform's query
// are held to the same results.
std::vector<ValueRun> ValueRuns()
{
    std::vector<ValueRun> runs;
    for (const ValueCase& c : ValueCases) {
        runs.push_back({c, false});
        runs.push_back({c, true});
    }
    return runs;
}

class RegistryValue : public Run, public testing::WithParamInterface<ValueRun> {};

TEST_P(RegistryValue, NamesTheFolderOnlyWhenItFitsWhole)
{
    const ValueCase& c = GetParam().c;
    if (c.folderLength) {
        // Replaces the fixture's folder, so the checks at the end look at the new one. The
        // executable is created there too, which proves that NotFound comes from the length and
        // not from a missing file.
        install = MakeFolderOfLength(root, static_cast<size_t>(c.folderLength));
        ASSERT_EQ(install.string().size(), static_cast<size_t>(c.folderLength));
        std::ofstream(install / "quarendale.exe") << "old executable";
    }
    const std::string folder = install.string();
    std::string line, queried;
    switch (c.form) {
        case ValueForm::String:
            // Adding the character '\0' makes the string one byte longer; the terminator is part
            // of the data a query delivers.
            line = RegistryStringLine(folder), queried = folder + '\0';
            break;
        case ValueForm::Bytes:
            line = RegistryBytesLine(folder), queried = folder;
            break;
        case ValueForm::Dword:
            // Four zero bytes read as text are an empty folder name, hence the expected
            // NotInstalled.
            line = "\"DataDir\"=dword:00000000\n", queried = std::string(4, '\0');
            break;
        case ValueForm::Binary:
            line = "\"DataDir\"=hex:" + RegistryHexList(folder) + "\n", queried = folder;
            break;
    }
    // On this path the registry file from SetUp still names the short folder, so a long case would
    // finish the update if the file were read instead of the fake's value.
    if (GetParam().seam) {
        fake.replaceRegistry = true;
        fake.registryValues["DataDir"] = queried;
    } else {
        Registry(KeyLine + line);
    }

    EXPECT_EQ(UpdateMain(nullptr, nullptr, nullptr, 0), 0);
    switch (c.outcome) {
        case Outcome::NotInstalled:
            ExpectBoxes(fake, {{Caption(), NotInstalled(), Ok}});
            break;
        case Outcome::NotFound:
            ExpectBoxes(fake, {{Caption(), NotFound(), Ok}});
            break;
        case Outcome::Finished:
            ExpectBoxes(fake, {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}});
            break;
    }
    if (c.outcome == Outcome::Finished) {
        EXPECT_EQ(ReadText(install / "quarendale.exe"), "new QUARENDALE.PCK");
    } else {
        EXPECT_TRUE(fake.calls.empty()) << "a run that ends before the plan touches no file";
        EXPECT_EQ(ReadText(install / "quarendale.exe"), "old executable");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RegistryValue, testing::ValuesIn(ValueRuns()),
                         [](const testing::TestParamInfo<ValueRun>& info) {
                             return ValueRunName(info.param);
                         });

TEST_F(Run, ASecondRunAsksAgainAndWritesEverythingAgain)
{
    for (int run = 0; run < 2; run++) {
        // The fake keeps adding to its records, so they are emptied to count one run at a time.
        fake.boxes.clear();
        fake.calls.clear();
        // In the second pass this file already holds the new payload. Spoiling it makes the last
        // check fail if a run skips files that are already there.
        std::ofstream(RowFile(install, LateScript)) << "tampered";
        EXPECT_EQ(UpdateMain(nullptr, nullptr, nullptr, 0), 0);
        ExpectBoxes(fake, {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}});
        EXPECT_EQ(ReadText(RowFile(install, LateScript)), "new " + planpick::StoredName(LateScript));
    }
}

// The text must be walked character by character from the start, since a final 0x5C may be half of
// a character. For 0x93 0x8C 0x5C, 0x93 leads and takes 0x8C with it, so the 0x5C stands alone and
// is dropped. No fake is installed here; the cases expect the lead bytes of code page 932.
TEST(FindGameExecutable, DropsOneTrailingBackslashCharacter)
{
    struct Case {
        std::string folder, shortened;
    } cases[] = {
        {"D:\\Games\\quarendale\\", "D:\\Games\\quarendale"},
        {"D:\\Games\\quarendale\\\\", "D:\\Games\\quarendale\\"},
        {"C:\\", "C:"},
        {"D:\\Games", "D:\\Games"},
        // 0x5C as the second byte of a Japanese character belongs to the name.
        {"D:\\\x95\x5C", "D:\\\x95\x5C"},
        {"D:\\\x95\x5C\\", "D:\\\x95\x5C"},
        // ...but not after a single-byte katakana, which is no lead byte.
        {"D:\\\xB1\\", "D:\\\xB1"},
        // The ends of the two lead ranges: 0x9F and 0xFC (0xFA 0x5C as
        // Windows encodes the character).
        {"D:\\\x9F\x5C", "D:\\\x9F\x5C"},
        {"D:\\\xFA\x5C", "D:\\\xFA\x5C"},
        {"D:\\\xFC\x5C", "D:\\\xFC\x5C"},
        {"D:\\\xA0\\", "D:\\\xA0"},
        {"D:\\\xFD\\", "D:\\\xFD"},
        // A second byte that holds a lead value is still a second byte.
        {"D:\\\x93\x8C\\", "D:\\\x93\x8C"},
        {"D:\\\x93\x8C\x95\x5C", "D:\\\x93\x8C\x95\x5C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        char folder[260], path[260];
        // The function shortens the folder in place, so it gets a writable copy.
        std::snprintf(folder, sizeof folder, "%s", c.folder.c_str());
        // Both arguments carry results: folder loses its trailing backslash, and path receives
        // that folder with the executable's name added.
        FindGameExecutable(path, folder);
        EXPECT_EQ(std::string(folder), c.shortened);
        EXPECT_EQ(std::string(path), c.shortened + "\\quarendale.exe");
    }
}

TEST_F(Run, AFolderEndingInAJapaneseCharacterKeepsItsLastByte)
{
    fs::path japanese = root / "\x95\x5C";  // a folder named with one CP932 character
    fs::create_directories(japanese);
    std::ofstream(japanese / "quarendale.exe") << "old";
    Registry(KeyLine + RegistryStringLine(japanese.string()));
    UpdateMain(nullptr, nullptr, nullptr, 0);
    ExpectBoxes(fake, {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}});
    EXPECT_EQ(ReadText(japanese / "quarendale.exe"), "new QUARENDALE.PCK");
}

// The step follows the lead bytes of the code page that paths are in.
TEST(FindGameExecutable, FollowsTheCodePageOfThePaths)
{
    // The same bytes give different results by code page: 0xB1 leads in 936 and takes the
    // backslash with it, so nothing is dropped, while two 0xB1 bytes form a pair and leave the
    // backslash to be dropped. In 1252, 0x95 leads nothing, so its backslash goes, unlike in 932.
    struct CodePage {
        const char* name;
        int32_t (*isLeadByte)(uint8_t c);
        std::string folder, shortened;
    } cases[] = {
        // Simplified Chinese: every byte from 0x81 to 0xFE leads.
        {"936", [](uint8_t c) -> int32_t { return c >= 0x81 && c <= 0xFE; }, "D:\\\xB1\\", "D:\\\xB1\\"},
        {"936", [](uint8_t c) -> int32_t { return c >= 0x81 && c <= 0xFE; }, "D:\\\xB1\xB1\\",
         "D:\\\xB1\xB1"},
        // Western European: no double-byte characters at all.
        {"1252", [](uint8_t) -> int32_t { return 0; }, "D:\\\x95\\", "D:\\\x95"},
    };
    for (const CodePage& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.folder);
        FakePlatform fake;
        fake.isLeadByte = c.isLeadByte;
        InstallFakePlatform(&fake);
        char folder[260], path[260];
        std::snprintf(folder, sizeof folder, "%s", c.folder.c_str());
        FindGameExecutable(path, folder);
        // The fake lives for one pass of the loop and must be removed before it goes out of scope.
        RemoveFakePlatform();
        EXPECT_EQ(std::string(folder), c.shortened);
    }
}

// The result says whether the key opened, not whether a folder was found: a missing value still
// gives 1. A caller has to look at InstallFolder, which is then empty.
TEST(ReadInstallFolder, OpensTheKeyReadsOnceAndClosesOnlyAnOpenKey)
{
    struct Case {
        const char* what;
        bool openFails;
        bool hasValue;
        std::vector<std::string> calls;
        int32_t result;
    } cases[] = {
        {"the key opens",
         false,
         true,
         {"open Software\\TAMBRIC\\quarendale", "query DataDir 260", "close"},
         1},
        {"the value is missing",
         false,
         false,
         {"open Software\\TAMBRIC\\quarendale", "query DataDir 260", "close"},
         1},
        {"the key does not open", true, true, {"open Software\\TAMBRIC\\quarendale"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        fake.replaceRegistry = true;
        // The value is present in this case as well, so the expected call list shows that a failed
        // open leads to neither a query nor a close.
        if (c.openFails) FailEveryCall(&fake, CountedOperation::Registry, "open");
        if (c.hasValue) fake.registryValues["DataDir"] = std::string("C:\\G") + '\0';
        InstallFakePlatform(&fake);
        int32_t result = ReadInstallFolder();
        RemoveFakePlatform();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fake.registryCalls, c.calls);
        // The first case leaves "C:\G" in the global buffer, so the empty string expected in the
        // second must come from that call clearing it.
        EXPECT_EQ(std::string(InstallFolder), c.hasValue && !c.openFails ? "C:\\G" : "");
    }
}

// A player's own install folders.
TEST_F(Run, ALongJapaneseFolderWithBackslashBytesInsideAndAtTheEnd)
{
    // 表 and ソ end in 0x5C; the folder's last character is 表.
    std::string name = Cp932("ソフトウェア表示テスト");
    fs::path folder = root / name;
    // Each level adds 16 bytes and a separator, so four levels add 68. The first folder adds 22
    // and a separator, which makes 91 bytes on top of the scratch path.
    for (int i = 0; i < 4; i++) folder /= Cp932("クアレンデール表");
    // Guards the test itself: without a final 0x5C byte it would no longer exercise the case it is
    // for.
    ASSERT_EQ(folder.string().back(), '\x5C');
    ASSERT_GT(folder.string().size(), 100u);
    fs::create_directories(folder);
    std::ofstream(folder / "quarendale.exe") << "old";
    Registry(KeyLine + RegistryStringLine(folder.string()));
    UpdateMain(nullptr, nullptr, nullptr, 0);
    ExpectBoxes(fake, {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}});
    EXPECT_EQ(ReadText(folder / "quarendale.exe"), "new QUARENDALE.PCK");
    EXPECT_EQ(ReadText(RowFile(folder, planpick::Last())), "new " + planpick::StoredName(planpick::Last()));
    // The complete folder, final 0x5C included, shows that the second byte of the last character
    // was not taken for a separator.
    EXPECT_EQ(std::string(InstallFolder), folder.string());
}

TEST_F(Run, AFolderReachedThroughASymbolicLinkIsWrittenThrough)
{
    fs::path link = root / "link-to-game";
    fs::create_directory_symlink(install, link);
    Registry(KeyLine + RegistryStringLine(link.string()));
    UpdateMain(nullptr, nullptr, nullptr, 0);
    ExpectBoxes(fake, {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}});
    // The link must survive as a link; the next checks read through the real folder to show that
    // the files arrived there.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(install / "quarendale.exe"), "new QUARENDALE.PCK");
    EXPECT_EQ(ReadText(RowFile(install, LateScript)), "new " + planpick::StoredName(LateScript));
}

// A run that stopped part-way, run again once the cause is gone: every file
// whole and stamped.
TEST_F(Run, ASecondRunAfterTheCauseIsGoneWritesEveryFileWhole)
{
    // The path of the plan's last row in the updater's own spelling, which the failure rule is
    // matched against.
    const std::string fog02 = RowProgramPath(install.string(), PLAN_ROW_COUNT - 1);
    struct Case {
        const char* what;
        void (*arrange)(FakePlatform& fake, const std::string& exe, const std::string& fog02);
        std::string firstClosing;
    } cases[] = {
        {"a full disk",
         [](FakePlatform& f, const std::string&, const std::string& last) {
             FailEveryCall(&f, CountedOperation::Write, last);
             f.countdown.shortWrite = true;
             f.countdown.part = 3;
         },
         DiskFull()},
        {"the game running",
         [](FakePlatform& f, const std::string& exe, const std::string&) {
             // Lets every open of the executable fail, as for a file in use. The closing box must
             // then name that same path.
             FailEveryCall(&f, CountedOperation::Open, exe);
         },
         CannotWrite(Exe())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes files left by the previous case, which would otherwise pass for ones written in
        // this one. Nothing happens if the folder does not exist yet.
        fs::remove_all(install / "AdvData");
        fake.boxes.clear();
        c.arrange(fake, Exe(), fog02);
        UpdateMain(nullptr, nullptr, nullptr, 0);
        ExpectBoxes(fake, {{Caption(), Question(), Ask}, {Caption(), c.firstClosing, Ok}});

        // A default Countdown lifts the failure set by arrange, which would otherwise stop the
        // second run too.
        fake.countdown = Countdown{};
        fake.boxes.clear();
        UpdateMain(nullptr, nullptr, nullptr, 0);
        ExpectBoxes(fake, {{Caption(), Question(), Ask}, {Caption(), Finished(), Ok}});
        // Payload names are in the order of the plan's rows, so one index serves both.
        for (int i = 0; i < PLAN_ROW_COUNT; i++) {
            fs::path file = RowFile(install, i);
            SCOPED_TRACE(file.string());
            EXPECT_EQ(ReadText(file), "new " + StoredPayloadNames()[i]);
            struct stat st {};
            // Without a successful stat the time fields below would mean nothing, so the test
            // stops here.
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1283326632);
            // A file stamped by its own writing would normally carry a fraction of a second; zero
            // fits a time set from the payload's whole seconds.
            EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        }
    }
}

}  // namespace
