#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "record/payload_names.h"
#include "support/fake_platform.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/apply_update.h"
#include "update/update_plan.h"

namespace fs = std::filesystem;

namespace {

using testsupport::LiteralRecord;
using testsupport::ReadText;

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
        if (i == 0) {
            EXPECT_EQ(file, "quarendale.exe");
        } else {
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
    EXPECT_LT(at("open " + r + "\\quarendale.exe"), at("mkdir " + r + "\\AdvData"));
    EXPECT_LT(at("mkdir " + r + "\\AdvData\\MES"), at("open " + r + "\\AdvData\\MES\\f00_00_10.mes"));
    EXPECT_LT(at("open " + r + "\\AdvData\\MES\\stat_glossary.mes"), at("mkdir " + r + "\\AdvData\\GRP"));
    EXPECT_LT(at("open " + r + "\\AdvData\\GRP\\SYSTEM\\stat_bt_mom1.CRX"),
              at("open " + r + "\\AdvData\\GRP\\SYSTEM\\fog01.CRX"));
    EXPECT_TRUE(fs::exists(root / "AdvData" / "MES" / "f06_28_20a.mes"));
    EXPECT_TRUE(fs::exists(root / "AdvData" / "MES" / "f01_03_90A.mes"));
    EXPECT_TRUE(fake.boxes.empty());
    struct stat st {};
    ASSERT_EQ(stat(RowFile(root, 92).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, Stamp);
}

TEST_F(Plan, AnInstallationThatHasTheFoldersIsWrittenAgainAndAgain)
{
    fs::create_directories(root / "AdvData" / "MES");
    fs::create_directories(root / "AdvData" / "GRP" / "SYSTEM");
    ASSERT_EQ(ApplyUpdate(), EXTRACT_OK);
    ASSERT_EQ(ApplyUpdate(), EXTRACT_OK);  // a second run writes everything again
    EXPECT_EQ(RowsWritten(), PLAN_ROW_COUNT);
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
    const char* targetSuffix;  // TargetPath after the run, below the install folder
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PlanFailure : public Plan, public testing::WithParamInterface<FailureCase> {
public:
    FakePlatform& Fake() { return fake; }
};

// The fake a case's arrange step sets its faults on.
FakePlatform* FakeOf(Plan* p) { return &static_cast<PlanFailure*>(p)->Fake(); }

TEST_P(PlanFailure, StopsAtTheFailingRowAndNamesWhereItStopped)
{
    const FailureCase& c = GetParam();
    c.arrange(this, root.string());
    EXPECT_EQ(ApplyUpdate(), c.result);
    EXPECT_EQ(std::string(TargetPath), root.string() + c.targetSuffix);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlanFailure,
    testing::Values(
        FailureCase{"ExecutableUnwritable",
                    [](Plan* p, const std::string& r) {
                        FailEveryCall(FakeOf(p), CountedOperation::Open, r + "\\quarendale.exe");
                    },
                    EXTRACT_CANNOT_OPEN, "\\quarendale.exe"},
        FailureCase{"ExecutableIsAFolder",
                    [](Plan*, const std::string& r) { fs::create_directory(r + "/quarendale.exe"); },
                    EXTRACT_CANNOT_OPEN, "\\quarendale.exe"},
        FailureCase{"Row36Unwritable",
                    [](Plan* p, const std::string& r) {
                        FailEveryCall(FakeOf(p), CountedOperation::Open, r + "\\AdvData\\MES\\f02_09_60.mes");
                    },
                    EXTRACT_CANNOT_OPEN, "\\AdvData\\MES"},
        FailureCase{"AdvDataIsAFile",
                    [](Plan*, const std::string& r) { std::ofstream(r + "/AdvData") << "x"; },
                    EXTRACT_CANNOT_OPEN, "\\AdvData\\MES"},
        FailureCase{"MesFolderCreationRefused",
                    [](Plan* p, const std::string& r) {
                        FailEveryCall(FakeOf(p), CountedOperation::CreateFolder, r + "\\AdvData\\MES");
                    },
                    EXTRACT_CANNOT_OPEN, "\\AdvData\\MES"},
        FailureCase{"ShortWriteOnTheLastCrx",
                    [](Plan* p, const std::string& r) {
                        FailEveryCall(FakeOf(p), CountedOperation::Write,
                                      r + "\\AdvData\\GRP\\SYSTEM\\fog02.CRX");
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
    struct Case {
        const char* what;
        const char* stored;  // the record changed
        void (*change)(std::vector<uint8_t>& record);
        const char* caption;
    } cases[] = {
        {"missing", "F02_09_60.PCK", nullptr, "f02_09_60.PCK"},
        {"a literal of the executable's", "QUARENDALE.PCK", [](auto& r) { r[9] ^= 0x01; }, "quarendale.PCK"},
        {"a literal of the first MES file's", "F00_00_10.PCK", [](auto& r) { r[12] ^= 0x80; },
         "f00_00_10.PCK"},
        {"the last record's last byte", "FOG02.PCK", [](auto& r) { r.back() ^= 0x40; }, "fog02.PCK"},
        {"a byte of a stamp", "FOG01.PCK", [](auto& r) { r[5] ^= 0x01; }, "fog01.PCK"},
        {"PackedSize", "F06_28_20A.PCK", [](auto& r) { r[0] ^= 0x01; }, "f06_28_20a.PCK"},
        {"PackedSize with bit 31 set", "MAIN.PCK", [](auto& r) { r[3] ^= 0x80; }, "main.PCK"},
        {"cut short by a byte", "F01_03_90A.PCK", [](auto& r) { r.pop_back(); }, "f01_03_90A.PCK"},
        {"cut short with its PackedSize to match", "STAT_BT_MOM1.PCK",
         [](auto& r) {
             r.pop_back();
             r[0] -= 1;
         },
         "stat_bt_mom1.PCK"},
        {"a byte longer", "START.PCK", [](auto& r) { r.push_back(0x01); }, "start.PCK"},
        {"only its header left", "OPTION.PCK", [](auto& r) { r.resize(8); }, "option.PCK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform damaged;
        damaged.replaceStore = true;
        damaged.store = fake.store;
        InstallFakePlatform(&damaged);  // the check values of the store as built
        if (c.change)
            c.change(damaged.store[c.stored]);
        else
            damaged.store.erase(c.stored);
        EXPECT_EQ(ApplyUpdate(), EXTRACT_NO_PAYLOAD);
        ASSERT_EQ(damaged.boxes.size(), 1u);
        EXPECT_EQ(damaged.boxes[0].caption, c.caption);
        EXPECT_EQ(damaged.boxes[0].text, Message::PayloadMissing());
        EXPECT_EQ(damaged.calls, std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(root));
        RemoveFakePlatform();
    }
}

TEST_F(Plan, TheFirstChangedRecordInThePlansOrderIsNamed)
{
    fake.store["FOG02.PCK"][9] ^= 0x01;
    fake.store["F00_00_10.PCK"][9] ^= 0x01;
    fake.store["STAT_GLOSSARY.PCK"].pop_back();
    EXPECT_EQ(CheckPlanRecords(), EXTRACT_NO_PAYLOAD);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].caption, "f00_00_10.PCK");
    EXPECT_TRUE(fake.calls.empty());
}

// The install folder's length decides which paths fit the 260-byte buffers:
// the run stops at the first that cannot, TargetPath naming the folder it
// could still compose, and nothing is written past a buffer.
TEST_F(Plan, StopsAtTheFirstPathThatCannotFit)
{
    struct Case {
        size_t folderLength;
        int32_t result;
        const char* targetSuffix;
    } cases[] = {
        {223, EXTRACT_OK, "\\AdvData\\GRP\\SYSTEM"},  // the longest path, stat_bt_mom1.CRX, is 259 bytes
        {224, EXTRACT_CANNOT_OPEN, "\\AdvData\\GRP\\SYSTEM"},  // ... is 260
        {241, EXTRACT_CANNOT_OPEN, "\\AdvData\\MES"},          // the executable fits, f00_00_10.mes does not
        {245, EXTRACT_CANNOT_OPEN, ""},                        // "\\quarendale.exe" cannot fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folderLength);
        std::string folder =
            MakeFolderOfLength(root / std::to_string(c.folderLength), c.folderLength).string();
        ASSERT_EQ(folder.size(), c.folderLength);
        UseFolder(folder);
        fake.calls.clear();
        EXPECT_EQ(ApplyUpdate(), c.result);
        EXPECT_EQ(std::string(TargetPath), folder + c.targetSuffix);
        if (c.folderLength == 245) {
            EXPECT_TRUE(fake.calls.empty());
        }
    }
}

}  // namespace
