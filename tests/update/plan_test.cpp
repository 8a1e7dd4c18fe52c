#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "record/payload_names.h"
#include "support/fake_platform.h"
#include "support/plan_picks.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/apply_update.h"
#include "update/update_plan.h"

namespace fs = std::filesystem;

namespace {

using testsupport::LiteralRecord;
using testsupport::ReadText;

// The plan as the update lists it, row by row: the executable, the 89
// scripts and the three images, each name spelled as listed, letter case
// included, each in its group's folder. This is the one test that names
// rows; every other test takes the rows it needs from the plan itself, so
// that a row renamed, moved or re-cased fails here alone, naming the row.
TEST(PlanTable, HoldsEveryRowAsTheUpdateListsIt)
{
    const struct {
        const char* folder;
        const char* extension;
        std::vector<const char*> stems;
    } groups[] = {
        {"", ".exe", {"quarendale"}},
        {"AdvData\\MES",
         ".mes",
         {
             "f00_00_10",  "f01_01_10",  "f01_01_20",   "f01_02_10",  "f01_02_30",     "f01_02_40",
             "f01_02_60",  "f01_02_70",  "f01_03_10",   "f01_03_20",  "f01_03_30",     "f01_03_40",
             "f01_03_50",  "f01_03_60",  "f01_03_70",   "f01_03_80",  "f01_03_90A",    "f01_03_90B",
             "f01_03_90C", "f01_03_90D", "f01_03_90E",  "f01_03_90F", "f01_03_90G",    "f02_02_10",
             "f02_04_10",  "f02_04_20",  "f02_04_30",   "f02_04_40",  "f02_04_50",     "f02_05_10",
             "f02_08_10",  "f02_09_10",  "f02_09_20",   "f02_09_30",  "f02_09_60",     "f02_09_70",
             "f02_09_80",  "f03_09_10",  "f03_10_10",   "f03_11_70",  "f03_11_80",     "f03_11_90",
             "f04_11_10",  "f04_11_20",  "f04_16_10",   "f04_16_20",  "f04_16_30",     "f04_16_40",
             "f04_17_20",  "f04_17_30",  "f04_17_40B",  "f04_17_40C", "f04_17_40D",    "f05_18_10",
             "f05_19_10",  "f05_19_40",  "f05_20_10",   "f05_20_40",  "f05_21_20",     "f05_21_30",
             "f05_22_10",  "f05_22_20",  "f05_22_30",   "f05_25_20",  "f06_26_20",     "f06_26_40",
             "f06_27_10",  "f06_27_20",  "f06_27_30",   "f06_27_35",  "f06_27_40",     "f06_28_10",
             "f06_28_20a", "f06_28_20b", "f06_28_20c",  "f07_28_10",  "f07_28_20",     "f07_29_10",
             "f07_29_20",  "f08_29_30",  "f08_30_10B",  "main",       "msmode",        "option",
             "scemode",    "start",      "stat_battle", "stat_char",  "stat_glossary",
         }},
        {"AdvData\\GRP\\SYSTEM", ".CRX", {"stat_bt_mom1", "fog01", "fog02"}},
    };
    int row = 0;
    for (const auto& group : groups) {
        for (const char* stem : group.stems) {
            const std::string listed = std::string(stem) + group.extension;
            ASSERT_LT(row, PLAN_ROW_COUNT) << "the plan ends before row " << row + 1 << ", " << listed;
            const std::string where = "row " + std::to_string(row + 1) + ", " + listed;
            const PlanNames names = PlanRowNames(row);
            char folder[PATH_BUFFER_SIZE];
            PlanRowFolder(row, '\\', folder);
            EXPECT_EQ(std::string(names.fileName), listed) << where;
            EXPECT_EQ(std::string(names.payloadName), std::string(stem) + ".PCK") << where;
            EXPECT_STREQ(folder, group.folder) << where;
            row++;
        }
    }
    EXPECT_EQ(row, PLAN_ROW_COUNT) << "the plan has rows past row " << row;
    // The longest path past the install folder is row 91's, 36 bytes:
    // every path of the plan fits an install folder of 223 bytes.
    EXPECT_EQ(planpick::LongestPath() + 1, 91);
    EXPECT_EQ(planpick::PathTail(planpick::LongestPath()), 36u);
}

TEST(UpdatePlan, AsksForExactlyTheStoredPayloadsInTheirOrder)
{
    std::vector<std::string> stored = StoredPayloadNames();
    ASSERT_EQ(stored.size(), static_cast<size_t>(PLAN_ROW_COUNT));
    for (int i = 0; i < PLAN_ROW_COUNT; i++) {
        SCOPED_TRACE(i + 1);
        const PlanNames row = PlanRowNames(i);
        EXPECT_EQ(quarendale::UpperAscii(row.payloadName), stored[i]);
        EXPECT_NE(std::string(row.payloadName), stored[i]) << "the plan asks in mixed case";
        std::string file = row.fileName, payload = row.payloadName;
        std::string stem = payload.substr(0, payload.size() - 4);
        if (i != planpick::Executable()) {
            EXPECT_EQ(file, stem + (i <= 89 ? ".mes" : ".CRX")) << "stem spelled alike, case included";
        }
    }
}

// The folder the tools and tests take for each row, at the groups' edges.
TEST(UpdatePlan, NamesEachRowsFolderBelowTheInstallFolder)
{
    const struct {
        int index;
        char separator;
        const char* folder;
    } cases[] = {
        {0, '\\', ""},
        {1, '\\', "AdvData\\MES"},
        {89, '/', "AdvData/MES"},
        {90, '/', "AdvData/GRP/SYSTEM"},
        {92, '\\', "AdvData\\GRP\\SYSTEM"},
    };
    for (const auto& c : cases) {
        char folder[PATH_BUFFER_SIZE];
        PlanRowFolder(c.index, c.separator, folder);
        EXPECT_STREQ(folder, c.folder) << "row index " << c.index;
    }
}

// Content of each payload in the test store: its own name, so that a file
// written from the wrong record shows.
std::string StoredContent(const std::string& stored) { return "content of " + stored + "\r\n\x1A"; }

// Put in every record of the store and expected back as the modification time, in seconds, of a
// written file.
const int32_t Stamp = 1283326632;

class Plan : public testing::Test {
protected:
    void SetUp() override
    {
        fake.replaceStore = true;
        for (const std::string& name : StoredPayloadNames())
            fake.store[name] = LiteralRecord(StoredContent(name), Stamp);
        InstallFakePlatform(&fake);
        UseFolder(root.string());
    }
    void TearDown() override { RemoveFakePlatform(); }
    void UseFolder(const std::string& folder)
    {
        ASSERT_LT(folder.size(), sizeof InstallFolder);
        std::snprintf(InstallFolder, sizeof InstallFolder, "%s", folder.c_str());
    }
    int RowsWritten() const
    {
        int n = 0;
        std::vector<std::string> stored = StoredPayloadNames();
        for (int i = 0; i < PLAN_ROW_COUNT; i++)
            if (fs::is_regular_file(RowFile(root, i)) &&
                ReadText(RowFile(root, i)) == StoredContent(stored[i]))
                n++;
        return n;
    }
    std::vector<std::string> FolderCalls() const
    {
        std::vector<std::string> out;
        for (const std::string& c : fake.calls)
            if (c.rfind("mkdir ", 0) == 0) out.push_back(c.substr(6));
        return out;
    }

    testsupport::ScratchDir scratch;
    // Declared after scratch because members are initialised in order of declaration and this one
    // reads scratch.path().
    const fs::path root{scratch.path()};
    FakePlatform fake;
};

TEST_F(Plan, WritesEveryFileIntoAnEmptyFolderCreatingTheFoldersTopDown)
{
    ASSERT_EQ(ApplyUpdate(), EXTRACT_OK);
    EXPECT_EQ(RowsWritten(), PLAN_ROW_COUNT);
    const std::string r = root.string();
    EXPECT_EQ(FolderCalls(), (std::vector<std::string>{r + "\\AdvData", r + "\\AdvData\\MES", r + "\\AdvData",
                                                       r + "\\AdvData\\GRP", r + "\\AdvData\\GRP\\SYSTEM"}));
    // Each group's folders come right before its first file; the executable before any folder.
    auto at = [&](const std::string& call) {
        return std::find(fake.calls.begin(), fake.calls.end(), call) - fake.calls.begin();
    };
    auto open = [&](int row) { return at("open " + RowProgramPath(r, row)); };
    using namespace planpick;
    EXPECT_LT(open(Executable()), at("mkdir " + r + "\\AdvData"));
    EXPECT_LT(at("mkdir " + r + "\\AdvData\\MES"), open(FirstOf(Scripts())));
    EXPECT_LT(open(LastOf(Scripts())), at("mkdir " + r + "\\AdvData\\GRP"));
    EXPECT_LT(open(FirstOf(Images())), open(FirstOf(Images()) + 1));
    // Files that did not exist are created under their names exactly as the
    // plan spells them, letter case included.
    std::vector<std::string> scripts = FileNames(Scripts()), images = FileNames(Images());
    std::sort(scripts.begin(), scripts.end());
    std::sort(images.begin(), images.end());
    EXPECT_EQ(testsupport::ListFolder((root / "AdvData" / "MES").string()), scripts);
    EXPECT_EQ(testsupport::ListFolder((root / "AdvData" / "GRP" / "SYSTEM").string()), images);
    EXPECT_TRUE(fake.boxes.empty());
    struct stat st {};
    ASSERT_EQ(stat(RowFile(root, Last()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, Stamp);
}

// Folders that already exist must not count as a failure, and files left by an earlier run must
// not be skipped.
TEST_F(Plan, AnInstallationThatHasTheFoldersIsWrittenAgainAndAgain)
{
    fs::create_directories(root / "AdvData" / "MES");
    fs::create_directories(root / "AdvData" / "GRP" / "SYSTEM");
    ASSERT_EQ(ApplyUpdate(), EXTRACT_OK);
    ASSERT_EQ(ApplyUpdate(), EXTRACT_OK);  // a second run writes everything again
    EXPECT_EQ(RowsWritten(), PLAN_ROW_COUNT);
    // The calls of both runs pile up in the fake, so two runs with one open per row give 2 *
    // PLAN_ROW_COUNT.
    EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(),
                            [](const std::string& c) { return c.rfind("open ", 0) == 0; }),
              2 * PLAN_ROW_COUNT);
}

// What the boxes and the file tree show for each of these, the fault table
// checks; here, the result and where TargetPath stopped.
struct FailureCase {
    const char* name;
    void (*arrange)(Plan*, const std::string& root);
    int32_t result;
    std::string targetSuffix;  // TargetPath after the run, below the install folder
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PlanFailure : public Plan, public testing::WithParamInterface<FailureCase> {
public:
    // Opens the protected fake to the case lambdas, which are not members. They receive a Plan*,
    // and casting it down is valid because the test that calls them runs on a PlanFailure object.
    FakePlatform& Fake() { return fake; }
};

// The fake a case's arrange step sets its faults on.
FakePlatform* FakeOf(Plan* p) { return &static_cast<PlanFailure*>(p)->Fake(); }

TEST_P(PlanFailure, StopsAtTheFailingRowAndNamesWhereItStopped)
{
    const FailureCase& c = GetParam();
    c.arrange(this, root.string());
    EXPECT_EQ(ApplyUpdate(), c.result);
    // For the executable TargetPath ends as the file's full path; for a row inside a group it ends
    // as the group's folder, without the file name.
    EXPECT_EQ(std::string(TargetPath), root.string() + c.targetSuffix);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlanFailure,
    testing::Values(FailureCase{"ExecutableUnwritable",
                                [](Plan* p, const std::string& r) {
                                    FailEveryCall(FakeOf(p), CountedOperation::Open,
                                                  RowProgramPath(r, planpick::Executable()));
                                },
                                EXTRACT_CANNOT_OPEN, "\\" + planpick::FileName(planpick::Executable())},
                    FailureCase{"ExecutableIsAFolder",
                                [](Plan*, const std::string& r) {
                                    fs::create_directory(r + "/" +
                                                         planpick::FileName(planpick::Executable()));
                                },
                                EXTRACT_CANNOT_OPEN, "\\" + planpick::FileName(planpick::Executable())},
                    // Row 36: a script in the middle of its group.
                    FailureCase{"Row36Unwritable",
                                [](Plan* p, const std::string& r) {
                                    FailEveryCall(FakeOf(p), CountedOperation::Open, RowProgramPath(r, 35));
                                },
                                EXTRACT_CANNOT_OPEN, "\\AdvData\\MES"},
                    FailureCase{"AdvDataIsAFile",
                                [](Plan*, const std::string& r) { std::ofstream(r + "/AdvData") << "x"; },
                                EXTRACT_CANNOT_OPEN, "\\AdvData\\MES"},
                    FailureCase{"MesFolderCreationRefused",
                                [](Plan* p, const std::string& r) {
                                    FailEveryCall(FakeOf(p), CountedOperation::CreateFolder,
                                                  r + "\\AdvData\\MES");
                                },
                                EXTRACT_CANNOT_OPEN, "\\AdvData\\MES"},
                    FailureCase{"ShortWriteOnTheLastCrx",
                                [](Plan* p, const std::string& r) {
                                    FailEveryCall(FakeOf(p), CountedOperation::Write,
                                                  RowProgramPath(r, planpick::Last()));
                                    FakeOf(p)->countdown.shortWrite = true;
                                    FakeOf(p)->countdown.part = 3;
                                },
                                EXTRACT_SHORT_WRITE, "\\AdvData\\GRP\\SYSTEM"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Every record is looked up and held to the build's check values before
// anything is made: the first, in the plan's order, that is missing or
// changed in any byte or in length shows the missing-payload box captioned
// as the plan spells its name, and the run ends with no folder made and no
// file opened.
TEST_F(Plan, ChecksEveryRecordBeforeTheFirstWrite)
{
    using namespace planpick;
    struct Case {
        const char* what;
        int row;  // whose record is changed
        void (*change)(std::vector<uint8_t>& record);
    } cases[] = {
        {"missing: row 36, a script in the middle of its group", 35, nullptr},
        {"a literal of the executable's", Executable(), [](auto& r) { r[9] ^= 0x01; }},
        {"a literal of the first script's", FirstOf(Scripts()), [](auto& r) { r[12] ^= 0x80; }},
        {"the last record's last byte", Last(), [](auto& r) { r.back() ^= 0x40; }},
        {"a byte of the second to last record's stamp", Last() - 1, [](auto& r) { r[5] ^= 0x01; }},
        {"PackedSize of a script late in its group", LastOf(Scripts()) - 16, [](auto& r) { r[0] ^= 0x01; }},
        {"PackedSize of a script near the group's end, bit 31 set", LastOf(Scripts()) - 7,
         [](auto& r) { r[3] ^= 0x80; }},
        {"a script's record cut short by a byte", FirstOf(Scripts()) + 16, [](auto& r) { r.pop_back(); }},
        {"the first image's cut short with its PackedSize to match", FirstOf(Images()),
         [](auto& r) {
             r.pop_back();
             r[0] -= 1;
         }},
        {"a script's a byte longer", LastOf(Scripts()) - 3, [](auto& r) { r.push_back(0x01); }},
        {"a script's with only its header left", LastOf(Scripts()) - 5, [](auto& r) { r.resize(8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", row " + std::to_string(c.row + 1) + ", " + PayloadName(c.row));
        // The box is captioned as the plan spells the name, not as the store
        // holds it.
        const std::string stored = StoredName(c.row), caption = PayloadName(c.row);
        EXPECT_NE(caption, stored);
        ASSERT_EQ(fake.store.count(stored), 1u) << "the test store holds no " << stored;
        FakePlatform damaged;
        damaged.replaceStore = true;
        damaged.store = fake.store;
        InstallFakePlatform(&damaged);  // the check values of the store as built
        if (c.change)
            c.change(damaged.store[stored]);
        else
            damaged.store.erase(stored);
        EXPECT_EQ(ApplyUpdate(), EXTRACT_NO_PAYLOAD);
        ASSERT_EQ(damaged.boxes.size(), 1u);
        EXPECT_EQ(damaged.boxes[0].caption, caption);
        EXPECT_EQ(damaged.boxes[0].text, Message::PayloadMissing());
        EXPECT_EQ(damaged.calls, std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(root));
        RemoveFakePlatform();
    }
}

TEST_F(Plan, TheFirstChangedRecordInThePlansOrderIsNamed)
{
    using namespace planpick;
    fake.store[StoredName(Last())][9] ^= 0x01;
    fake.store[StoredName(FirstOf(Scripts()))][9] ^= 0x01;
    fake.store[StoredName(LastOf(Scripts()))].pop_back();
    EXPECT_EQ(CheckPlanRecords(), EXTRACT_NO_PAYLOAD);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].caption, PayloadName(FirstOf(Scripts())));
    EXPECT_TRUE(fake.calls.empty());
}

// The install folder's length decides which paths fit the 260-byte buffers:
// the run stops at the first that cannot, TargetPath naming the folder it
// could still compose, and nothing is written past a buffer.
TEST_F(Plan, StopsAtTheFirstPathThatCannotFit)
{
    using namespace planpick;
    // A path below the install folder: "\\" and the row's folder.
    auto folderOf = [](int row) {
        char folder[PATH_BUFFER_SIZE];
        PlanRowFolder(row, '\\', folder);
        return folder[0] ? "\\" + std::string(folder) : std::string();
    };
    const int longest = LongestPath();
    struct Case {
        const char* what;
        size_t folderLength;
        int32_t result;
        std::string targetSuffix;
    } cases[] = {
        {"the longest path is 259 bytes", 259 - PathTail(longest), EXTRACT_OK, folderOf(Last())},
        {"the longest path is 260 bytes", 260 - PathTail(longest), EXTRACT_CANNOT_OPEN, folderOf(longest)},
        {"the first script's path is 260 bytes", 260 - PathTail(FirstOf(Scripts())), EXTRACT_CANNOT_OPEN,
         folderOf(FirstOf(Scripts()))},
        {"the executable's path is 259 bytes, the first script's longer", 259 - PathTail(Executable()),
         EXTRACT_CANNOT_OPEN, folderOf(FirstOf(Scripts()))},
        {"the executable's path cannot fit", 260 - PathTail(Executable()), EXTRACT_CANNOT_OPEN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": an install folder of " + std::to_string(c.folderLength));
        std::string folder =
            MakeFolderOfLength(root / std::to_string(c.folderLength), c.folderLength).string();
        ASSERT_EQ(folder.size(), c.folderLength);
        UseFolder(folder);
        fake.calls.clear();
        EXPECT_EQ(ApplyUpdate(), c.result);
        EXPECT_EQ(std::string(TargetPath), folder + c.targetSuffix);
        if (FirstThatCannotFit(c.folderLength) == Executable()) {
            EXPECT_TRUE(fake.calls.empty());
        }
    }
}

}  // namespace
