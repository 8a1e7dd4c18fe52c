// One table of the failures an update can meet on a player's machine, each
// run through the whole program (UpdateMain) on a scratch tree. A row runs
// through the platform seam (the fault injected by the test platform) and,
// where the machine allows, for real (the fault made on disk or by a file
// system that fills). For each: the boxes shown, byte for byte; every file
// the plan wrote before the failing row, with its bytes and stamped times;
// what became of the failing file; and a listing of the whole scratch tree
// before and after (sizes, times, hashes) showing that nothing outside the
// plan and nothing after the failing row was touched. How the registry file
// itself is read is the stand-in's own test (tests/platform/posix/).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "faults/run_promise.h"
#include "faults/tree_snapshot.h"
#include "support/fake_platform.h"
#include "support/plan_picks.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/update_plan.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace {

// The rows the faults meet, taken from the plan by their place in it, and
// the groups they fall in.
const PlanGroup& Scripts = planpick::Scripts();
const PlanGroup& Images = planpick::Images();
const int Executable = planpick::Executable();
const int FirstScript = planpick::FirstOf(Scripts);
const int Row36 = 35;                                        // a script in the middle of its group
const int LateScript = planpick::LastOf(Scripts) - 7;        // a script near its group's end
const int LongestScript = planpick::LongestPathOf(Scripts);  // the script with the longest path
const int LongestPath = planpick::LongestPath();             // the row with the plan's longest path
const int LastButOne = planpick::Last() - 1;                 // an image, not the last
const int LastRow = planpick::Last();                        // the last image, the last row

// The longest install folder with which the row's path fits the program's
// 260-byte buffers: 259 bytes with the row's part.
int Fits(int row) { return 259 - static_cast<int>(planpick::PathTail(row)); }

// The box a run ends with; a cannot-write box names the failing row's
// target, a missing-payload box (and no closing message) the record of
// payloadRow.
struct Closing {
    enum Kind { NotFound, Finished, CannotWrite, DiskFull, PayloadMissing } kind;
    int payloadRow;
};
Closing Shows(Closing::Kind kind) { return {kind, -1}; }
Closing PayloadBoxOf(int row) { return {Closing::PayloadMissing, row}; }

struct Scratch;

struct FaultCase {
    const char* name;
    const char* fault;                      // in words, for the table
    int installLength;                      // bytes of the install folder's path; 0: a short one
    bool sizedStore;                        // payloads sized so that a 1 MiB disk fills on the last one
    void (*real)(Scratch&);                 // makes the fault on disk; null: no such run
    void (*seam)(Scratch&, FakePlatform&);  // injects it through the platform; null: no such run
    Closing closing;
    int rowsWritten;           // rows before row rowsWritten are written in full
    Promise::Failing failing;  // row rowsWritten: None, Untouched or Part
};

// The whole tree that is compared, and the install folder the registry names.
struct Scratch : OldInstallation {
    bool tmpfs = false;
};

// ---- the arrangements: one function per fault ------------------------------

void ReadOnlyMesReal(Scratch& s)
{
    fs::permissions(RowFile(s.install, Row36), fs::perms::owner_read | fs::perms::group_read);
}
void ReadOnlyMesSeam(Scratch& s, FakePlatform& f)
{
    FailEveryCall(&f, CountedOperation::Open, RowProgramPath(s.install.string(), Row36));
}

void FolderForCrxReal(Scratch& s)
{
    WriteOld(RowFile(s.install, LastButOne) / "inside.txt", "a folder where an image belongs");
}
void FolderForCrxSeam(Scratch& s, FakePlatform& f)
{
    fs::create_directories(GroupFolder(s.install, Images, Images.levelCount));
    FailEveryCall(&f, CountedOperation::Open, RowProgramPath(s.install.string(), LastButOne));
}

// A link to nowhere where the images' folder's parent (AdvData\GRP) belongs:
// it cannot be created, and nothing can be created below it.
const int ImagesParentLevels = Images.levelCount - 1;
void MissingParentReal(Scratch& s)
{
    fs::create_directory_symlink("nowhere", GroupFolder(s.install, Images, ImagesParentLevels));
}
void MissingParentSeam(Scratch& s, FakePlatform& f)
{
    FailEveryCall(&f, CountedOperation::CreateFolder,
                  GroupProgramFolder(s.install.string(), Images, ImagesParentLevels));
}

// Row 36's record cut inside a copy token, its header to match: a program
// damaged after the build.
void DamagedMesSeam(Scratch&, FakePlatform& f)
{
    std::vector<uint8_t>& record = f.store[StoredPayloadNames()[Row36]];
    record.resize(8 + 3);
    record[0] = 3;
    for (int i = 1; i < 4; i++) record[i] = 0;
    record[8] = 0x01;  // a literal, then a copy
    record[9] = 'x';
    record[10] = 0xC0;  // a near copy whose offset byte is missing
}

void DiskFillsReal(Scratch&) {}  // the 1 MiB file system does it
void DiskFillsSeam(Scratch& s, FakePlatform& f)
{
    FailEveryCall(&f, CountedOperation::Write, RowProgramPath(s.install.string(), LastRow));
    f.countdown.shortWrite = true;
    f.countdown.part = 4096;
}

// The executable read-only, as while the game runs; or a folder in its place,
// which the presence check takes for it.
void ReadOnlyExeReal(Scratch& s)
{
    fs::permissions(RowFile(s.install, Executable), fs::perms::owner_read | fs::perms::group_read);
}
void ReadOnlyExeSeam(Scratch& s, FakePlatform& f)
{
    FailEveryCall(&f, CountedOperation::Open, RowProgramPath(s.install.string(), Executable));
}
void FolderForExeReal(Scratch& s)
{
    fs::remove(RowFile(s.install, Executable));
    WriteOld(RowFile(s.install, Executable) / "inside.txt", "a folder where the executable belongs");
}

// No folder for the scripts (AdvData\MES) to write into: a file where its
// first level (AdvData) belongs, or the folder refused.
void FileForAdvDataReal(Scratch& s)
{
    fs::remove_all(GroupFolder(s.install, Scripts, 1));
    WriteOld(GroupFolder(s.install, Scripts, 1), "a file where the folder belongs");
}
void MesFolderRefusedSeam(Scratch& s, FakePlatform& f)
{
    fs::remove_all(GroupFolder(s.install, Scripts, 1));
    FailEveryCall(&f, CountedOperation::CreateFolder,
                  GroupProgramFolder(s.install.string(), Scripts, Scripts.levelCount));
}

void MissingMesPayloadSeam(Scratch&, FakePlatform& f) { f.store.erase(StoredPayloadNames()[Row36]); }
void MissingFog02PayloadSeam(Scratch&, FakePlatform& f) { f.store.erase(StoredPayloadNames()[LastRow]); }

// Bytes of a record changed after the build (the store is sealed first): a
// changed literal still decodes soundly, so only the check sees it. In the
// test store's records byte 8 is the first flag byte, 9 the first literal.
std::vector<uint8_t>& RecordOfRow(FakePlatform& f, int row) { return f.store[StoredPayloadNames()[row]]; }
void ChangedExeLiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, Executable)[9] ^= 0x20; }
void ChangedMainLiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, LateScript)[10] ^= 0x01; }
void ChangedMesLiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, Row36)[9] ^= 0x01; }
void ChangedFog02LiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, LastRow).back() ^= 0x80; }
void ChangedFog01StampSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, LastButOne)[4] ^= 0x01; }
void CutShortMesSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, FirstScript).resize(12); }

// The last row's record's stream begins with a copy, before any byte it could copy, and
// the check value agrees with it (no build makes such a store): the
// extraction refuses it on its own, and the old file stays as it was.
void DamagedFog02Seam(Scratch& s, FakePlatform& f)
{
    WriteOld(RowFile(s.install, LastRow), "old last image");
    RecordOfRow(f, LastRow) = testsupport::RecordOf({0x00, 0x81}, Stamp);
    SealFakeStore(&f);
}

// The image before the last: its record's PackedSize with bit 31 set, the check value agreeing: taken as
// a length it would be negative and decode to nothing "soundly"; the
// extraction refuses it on its own.
void NegativeLengthFog01Seam(Scratch&, FakePlatform& f)
{
    RecordOfRow(f, LastButOne)[3] ^= 0x80;
    SealFakeStore(&f);
}

const FaultCase Cases[] = {
    {"DiskFillsOnTheLastCrx", "the disk fills while the last image (the last row) is written", 0, true,
     DiskFillsReal, DiskFillsSeam, Shows(Closing::DiskFull), LastRow, Promise::Failing::Part},
    {"ReadOnlyMesFile", "row 36, a script, is read-only", 0, false, ReadOnlyMesReal, ReadOnlyMesSeam,
     Shows(Closing::CannotWrite), Row36, Promise::Failing::Untouched},
    {"FolderInPlaceOfACrxFile", "a folder in place of the image before the last", 0, false, FolderForCrxReal,
     FolderForCrxSeam, Shows(Closing::CannotWrite), LastButOne, Promise::Failing::Untouched},
    // Every record is checked before the first write: a record missing or
    // changed after the build ends the run with its box and nothing written.
    {"DamagedMesRecord", "row 36's record cut inside a copy token", 0, false, nullptr, DamagedMesSeam,
     PayloadBoxOf(Row36), 0, Promise::Failing::None},
    {"ChangedExecutableLiteral", "a literal of the executable's record (the first row) changed", 0, false,
     nullptr, ChangedExeLiteralSeam, PayloadBoxOf(Executable), 0, Promise::Failing::None},
    {"ChangedMainLiteral", "a literal in the first group of a late script's record changed", 0, false,
     nullptr, ChangedMainLiteralSeam, PayloadBoxOf(LateScript), 0, Promise::Failing::None},
    {"ChangedMesLiteral", "a literal of row 36's record changed", 0, false, nullptr, ChangedMesLiteralSeam,
     PayloadBoxOf(Row36), 0, Promise::Failing::None},
    {"ChangedLastRecordLiteral", "the last literal of the last row's record changed", 0, false, nullptr,
     ChangedFog02LiteralSeam, PayloadBoxOf(LastRow), 0, Promise::Failing::None},
    {"ChangedStamp", "one byte of the StampTime of the image before the last changed", 0, false, nullptr,
     ChangedFog01StampSeam, PayloadBoxOf(LastButOne), 0, Promise::Failing::None},
    {"CutShortRecord", "the first script's record cut short in the store", 0, false, nullptr, CutShortMesSeam,
     PayloadBoxOf(FirstScript), 0, Promise::Failing::None},
    {"MissingParentOfTheCrxFiles", "AdvData\\GRP cannot be made, so SYSTEM has no parent", 0, false,
     MissingParentReal, MissingParentSeam, Shows(Closing::CannotWrite), Images.firstRow,
     Promise::Failing::Untouched},
    {"ReadOnlyExecutable", "the executable is read-only", 0, false, ReadOnlyExeReal, ReadOnlyExeSeam,
     Shows(Closing::CannotWrite), Executable, Promise::Failing::Untouched},
    {"FolderInPlaceOfTheExecutable", "a folder in place of the executable", 0, false, FolderForExeReal,
     nullptr, Shows(Closing::CannotWrite), Executable, Promise::Failing::Untouched},
    {"NoFolderForTheMesFiles", "AdvData is a file, or AdvData\\MES cannot be made", 0, false,
     FileForAdvDataReal, MesFolderRefusedSeam, Shows(Closing::CannotWrite), Scripts.firstRow,
     Promise::Failing::Untouched},
    {"MissingMesPayload", "the store lacks row 36's record", 0, false, nullptr, MissingMesPayloadSeam,
     PayloadBoxOf(Row36), 0, Promise::Failing::None},
    {"MissingCrxPayload", "the store lacks the last row's record", 0, false, nullptr, MissingFog02PayloadSeam,
     PayloadBoxOf(LastRow), 0, Promise::Failing::None},
    // Records the check passes but the extraction refuses on its own.
    {"DamagedCrxRecord", "the last record copies before its first byte, its check value agreeing", 0, false,
     nullptr, DamagedFog02Seam, PayloadBoxOf(LastRow), LastRow, Promise::Failing::Untouched},
    {"NegativeLength", "the last record but one has bit 31 of PackedSize set, its check value agreeing", 0,
     false, nullptr, NegativeLengthFog01Seam, PayloadBoxOf(LastButOne), LastButOne,
     Promise::Failing::Untouched},
    // Paths at the limit of the 260-byte buffers, the install folder's
    // length taken from the plan's longest paths.
    {"DataPathOf259Bytes", "the longest script's path is 259 bytes, an image's past the limit",
     Fits(LongestScript), false, nullptr, nullptr, Shows(Closing::CannotWrite),
     planpick::FirstThatCannotFit(Fits(LongestScript)), Promise::Failing::Untouched},
    {"DataPathOf260Bytes", "the longest script's path is 260 bytes", Fits(LongestScript) + 1, false, nullptr,
     nullptr, Shows(Closing::CannotWrite), LongestScript, Promise::Failing::Untouched},
    {"InstallFolderOf223", "the plan's longest path is 259 bytes", Fits(LongestPath), false, nullptr, nullptr,
     Shows(Closing::Finished), PLAN_ROW_COUNT, Promise::Failing::None},
    {"InstallFolderOf224", "the plan's longest path is 260 bytes", Fits(LongestPath) + 1, false, nullptr,
     nullptr, Shows(Closing::CannotWrite), LongestPath, Promise::Failing::Untouched},
    {"InstallFolderOf244", "the executable's path is 259 bytes, the first script's longer", Fits(Executable),
     false, nullptr, nullptr, Shows(Closing::CannotWrite), FirstScript, Promise::Failing::Untouched},
    {"ReadOnlyExecutableOf259Bytes", "the read-only executable's path is 259 bytes, named whole",
     Fits(Executable), false, ReadOnlyExeReal, ReadOnlyExeSeam, Shows(Closing::CannotWrite), Executable,
     Promise::Failing::Untouched},
    {"InstallFolderOf245", "the executable's path would be 260 bytes", Fits(Executable) + 1, false, nullptr,
     nullptr, Shows(Closing::NotFound), 0, Promise::Failing::None},
};

enum class Mode { Seam, Real };

struct Run {
    const FaultCase* c;
    Mode mode;
};

std::vector<Run> Runs()
{
    std::vector<Run> runs;
    for (const FaultCase& c : Cases) {
        bool hasSeam = c.seam != nullptr;
        bool hasReal = c.real || !hasSeam;
        if (hasSeam) runs.push_back({&c, Mode::Seam});
        if (hasReal) runs.push_back({&c, Mode::Real});
    }
    return runs;
}

std::string RunName(const Run& r)
{
    return std::string(r.c->name) + (r.mode == Mode::Seam ? "_Seam" : "_Real");
}

// Names the run in test listings; its bytes hold a pointer that moves with every build.
void PrintTo(const Run& r, std::ostream* os) { *os << RunName(r); }

class FaultTable : public testing::TestWithParam<Run> {
protected:
    void SetUp() override
    {
        const FaultCase& c = *GetParam().c;
        s.root = scratch.path();
        fs::create_directories(s.root / "disk");
        if (c.sizedStore && GetParam().mode == Mode::Real) {
            if (geteuid() != 0) GTEST_SKIP() << "a file system that fills needs root to mount a tmpfs";
            if (mount("tmpfs", (s.root / "disk").c_str(), "tmpfs", 0, "size=1m") != 0)
                GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here: " << std::strerror(errno);
            s.tmpfs = true;
        }
        s.install = c.installLength
                        ? MakeFolderOfLength(s.root / "disk", static_cast<size_t>(c.installLength))
                        : s.root / "disk" / "game";
        ASSERT_TRUE(c.installLength == 0 ||
                    s.install.string().size() == static_cast<size_t>(c.installLength));

        // The old installation, and another program on the same disk.
        WriteOldInstallation(s);
        WriteOld(s.root / "disk" / "other-game.exe", "another program");
        StoreEveryRow(fake, c.sizedStore);

        s.registryFile = s.root / "user.reg";
        WriteOld(s.registryFile,
                 "REGEDIT4\n\n" + std::string(RegistryKeyLine) + RegistryStringLine(s.install.string()));
        setenv("QUARENDALE_REGISTRY", s.registryFile.c_str(), 1);

        // Installing seals the store: its check values are those of the
        // records as built, and a seam's change to one comes after the build.
        InstallFakePlatform(&fake);
        if (GetParam().mode == Mode::Real && c.real) c.real(s);
        if (GetParam().mode == Mode::Seam && c.seam) c.seam(s, fake);
    }

    void TearDown() override
    {
        RemoveFakePlatform();
        unsetenv("QUARENDALE_REGISTRY");
        if (s.tmpfs) umount2((s.root / "disk").c_str(), MNT_DETACH);
    }

    std::vector<RecordedBox> ExpectedBoxes() const
    {
        const FaultCase& c = *GetParam().c;
        switch (c.closing.kind) {
            case Closing::NotFound:
                return {Box(Message::NotFound())};
            case Closing::Finished:
                return {Question, Box(Message::Finished())};
            case Closing::CannotWrite:
                return {Question, Box(Message::CannotWrite(TargetOf(s.install.string(), c.rowsWritten)))};
            case Closing::DiskFull:
                return {Question, Box(Message::DiskFull())};
            case Closing::PayloadMissing:
                return {Question, RecordedBox{PlanRowNames(c.closing.payloadRow).payloadName,
                                              Message::PayloadMissing(), PLATFORM_MB_OK}};
        }
        return {};
    }

    testsupport::ScratchDir scratch;  // removed after TearDown has unmounted what it mounted
    Scratch s;
    FakePlatform fake;
};

TEST_P(FaultTable, ShowsItsMessageWritesThePlanUpToTheFailingRowAndNothingElse)
{
    const FaultCase& c = *GetParam().c;
    const TreeSnapshot before = SnapshotTree(s.root.string());
    EXPECT_EQ(UpdateMain(nullptr, nullptr, nullptr, 0), 0);
    const TreeSnapshot after = SnapshotTree(s.root.string());

    Promise promise;
    promise.boxes = ExpectedBoxes();
    promise.rowsDone = c.rowsWritten;
    promise.failing = c.failing;
    promise.sized = c.sizedStore;
    ExpectBoxes(fake.boxes, promise.boxes);

    // Opened only rows up to the failing one, in order, and never a path
    // that does not fit the program's 260-byte buffers; a run that ends
    // before the plan touches nothing at all.
    if (c.failing == Promise::Failing::None && c.rowsWritten == 0) {
        EXPECT_TRUE(fake.calls.empty());
    }
    const int lastAllowed = c.failing == Promise::Failing::None ? c.rowsWritten - 1 : c.rowsWritten;
    int lastOpened = -1;
    for (const std::string& call : fake.calls) {
        size_t space = call.find(' ');
        std::string path = call.substr(space + 1);
        if (call.rfind("write ", 0) == 0) path = path.substr(0, path.rfind(' '));
        EXPECT_LE(path.size(), 259u) << call;
        if (call.rfind("open ", 0) != 0) continue;
        int row = -1;
        for (int i = 0; i < PLAN_ROW_COUNT; i++)
            if (RowProgramPath(s.install.string(), i) == path) row = i;
        EXPECT_GT(row, lastOpened) << "opened out of order or outside the plan: " << path;
        EXPECT_LE(row, lastAllowed) << "opened after the failing row: " << path;
        lastOpened = row;
    }

    // Every row before the failing one written, what the failing row
    // allows, and nothing else.
    ExpectTreeHeld(before, after, s, promise);
    int truncatedBytes = -1;
    if (c.failing == Promise::Failing::Part && fs::is_regular_file(RowFile(s.install, c.rowsWritten)))
        truncatedBytes = static_cast<int>(fs::file_size(RowFile(s.install, c.rowsWritten)));

    // The table's line for this run.
    std::string shown;
    for (const RecordedBox& b : fake.boxes)
        shown += " [" + Utf8(b.text) + "] (" + std::to_string(b.text.size()) + " bytes)";
    std::string failing = c.failing == Promise::Failing::None ? "none"
                          : c.failing == Promise::Failing::Untouched
                              ? "row " + std::to_string(c.rowsWritten + 1) + " untouched"
                              : "row " + std::to_string(c.rowsWritten + 1) + " truncated to " +
                                    std::to_string(truncatedBytes) + " bytes, not stamped";
    std::cout << "FAULT | " << c.name << " | " << (GetParam().mode == Mode::Seam ? "seam" : "real") << " | "
              << c.fault << " |" << shown << " | "
              << (c.rowsWritten ? "rows 1-" + std::to_string(c.rowsWritten) + " written" : "nothing written")
              << " | failing: " << failing << " | " << after.size() << " entries compared\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<Run>& info) { return RunName(info.param); });

}  // namespace
