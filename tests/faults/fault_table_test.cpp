// One table of the failures an update can meet on a player's machine, each
// run through the whole program (UpdateMain) on a scratch tree. A row runs
// through the platform seam (the fault injected by the test platform) and,
// where the machine allows, for real (the fault made on disk, in the
// registry file, or by a file system that fills). For each: the boxes shown,
// byte for byte; every file the plan wrote before the failing row, with its
// bytes and stamped times; what became of the failing file; and a listing of
// the whole scratch tree before and after (sizes, times, hashes) showing that
// nothing outside the plan and nothing after the failing row was touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "faults/tree_snapshot.h"
#include "support/fake_platform.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/update_plan.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace {

const std::string Caption = Message::Caption;
const int32_t Stamp = 1285294963;                       // 2010-09-24 02:22:43 UTC
const int64_t OldTimeNs = 1000000000ll * 1000000000ll;  // 2001-09-09, the old files' times

enum class Closing {
    NotInstalled,
    NotFound,
    Finished,
    CannotWriteExe,
    CannotWriteMes,
    CannotWriteSystem,
    DiskFull,
    // The missing-payload box of one record, and no closing message.
    ExePayloadBox,       // row 1's, quarendale.PCK
    FirstMesPayloadBox,  // row 2's, f00_00_10.PCK
    MesPayloadBox,       // row 36's, f02_09_60.PCK
    MainPayloadBox,      // row 83's, main.PCK
    Fog01PayloadBox,     // row 92's, fog01.PCK
    CrxPayloadBox,       // row 93's, fog02.PCK
};

// What is left of the file of the row that failed.
enum class FailingFile {
    None,       // no row failed, or the run ended before the plan
    Untouched,  // as it was before the run (or still absent)
    Truncated,  // a strict prefix of its new bytes, not stamped
};

struct Scratch;

struct FaultCase {
    const char* name;
    const char* fault;                      // in words, for the table
    int installLength;                      // bytes of the install folder's path; 0: a short one
    bool sizedStore;                        // payloads sized so that a 1 MiB disk fills on the last one
    void (*real)(Scratch&);                 // makes the fault on disk; null: no such run
    void (*seam)(Scratch&, FakePlatform&);  // injects it through the platform; null: no such run
    Closing closing;
    int rowsWritten;      // rows 1..rowsWritten are written in full
    FailingFile failing;  // row rowsWritten + 1
};

struct Scratch {
    fs::path root;     // the whole tree that is compared
    fs::path install;  // the install folder, as the registry names it
    bool tmpfs = false;

    std::string ProgramPath(const std::string& below) const { return install.string() + below; }
    fs::path MesFolder() const { return install / "AdvData" / "MES"; }
    fs::path SystemFolder() const { return install / "AdvData" / "GRP" / "SYSTEM"; }
};

// The new bytes of row i. Sized: 100 KB executable, 100-byte MES files,
// 300 KB, 100 bytes and 400 KB for the CRX files, so that on a 1 MiB disk
// that already holds the old files the last one cannot fit.
std::string ContentOf(int i, bool sized)
{
    std::string text = std::string("v1.01 ") + PlanRowNames(i).fileName + "\r\n\x1A";
    if (!sized) return text;
    size_t size = i == 0 ? 100 * 1024 : i <= 89 ? 100 : i == 90 ? 300 * 1024 : i == 91 ? 100 : 400 * 1024;
    std::string content;
    while (content.size() < size) content += text;
    content.resize(size);
    return content;
}

void WriteOld(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    struct timespec times[2] = {{OldTimeNs / 1000000000, 0}, {OldTimeNs / 1000000000, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// A box's text for the table: UTF-8 on one line.
std::string Utf8(const std::string& cp932)
{
    std::string out;
    try {
        out = Recode(cp932, "CP932", "UTF-8");
    } catch (const std::exception&) {
        return "(not CP932)";
    }
    for (char& c : out)
        if (c == '\n') c = '|';
    return out;
}

// ---- the arrangements: one function per fault ------------------------------

enum { RowF02_09_60 = 35, RowMain = 82, RowStatBtMom1 = 90, RowFog01 = 91, RowFog02 = 92 };

void ReadOnlyMesReal(Scratch& s)
{
    fs::permissions(RowFile(s.install, RowF02_09_60), fs::perms::owner_read | fs::perms::group_read);
}
void ReadOnlyMesSeam(Scratch& s, FakePlatform& f)
{
    f.failOpen.insert(RowProgramPath(s.install.string(), RowF02_09_60));
}

void FolderForCrxReal(Scratch& s)
{
    WriteOld(RowFile(s.install, RowFog01) / "inside.txt", "a folder where fog01.CRX belongs");
}
void FolderForCrxSeam(Scratch& s, FakePlatform& f)
{
    fs::create_directories(s.SystemFolder());
    f.failOpen.insert(RowProgramPath(s.install.string(), RowFog01));
}

// A link to nowhere where AdvData\GRP belongs: it cannot be created, and
// nothing can be created below it.
void MissingParentReal(Scratch& s) { fs::create_directory_symlink("nowhere", s.install / "AdvData" / "GRP"); }
void MissingParentSeam(Scratch& s, FakePlatform& f)
{
    f.failCreateFolder.insert(s.ProgramPath("\\AdvData\\GRP"));
}

// Row 36's record cut inside a copy token, its header to match: a program
// damaged after the build.
void DamagedMesSeam(Scratch&, FakePlatform& f)
{
    std::vector<uint8_t>& record = f.store[StoredPayloadNames()[RowF02_09_60]];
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
    f.shortWrite[RowProgramPath(s.install.string(), RowFog02)] = 4096;
}

// The executable read-only, as while the game runs; or a folder in its place,
// which the presence check takes for it.
void ReadOnlyExeReal(Scratch& s)
{
    fs::permissions(RowFile(s.install, 0), fs::perms::owner_read | fs::perms::group_read);
}
void ReadOnlyExeSeam(Scratch& s, FakePlatform& f)
{
    f.failOpen.insert(RowProgramPath(s.install.string(), 0));
}
void FolderForExeReal(Scratch& s)
{
    fs::remove(RowFile(s.install, 0));
    WriteOld(RowFile(s.install, 0) / "inside.txt", "a folder where quarendale.exe belongs");
}

// No AdvData\MES to write into: a file named AdvData, or the folder refused.
void FileForAdvDataReal(Scratch& s)
{
    fs::remove_all(s.install / "AdvData");
    WriteOld(s.install / "AdvData", "a file where the folder belongs");
}
void MesFolderRefusedSeam(Scratch& s, FakePlatform& f)
{
    fs::remove_all(s.install / "AdvData");
    f.failCreateFolder.insert(s.ProgramPath("\\AdvData\\MES"));
}

void MissingMesPayloadSeam(Scratch&, FakePlatform& f) { f.store.erase(StoredPayloadNames()[RowF02_09_60]); }
void MissingFog02PayloadSeam(Scratch&, FakePlatform& f) { f.store.erase(StoredPayloadNames()[RowFog02]); }

// Bytes of a record changed after the build (the store is sealed first): a
// changed literal still decodes soundly, so only the check sees it. In the
// test store's records byte 8 is the first flag byte, 9 the first literal.
std::vector<uint8_t>& RecordOfRow(FakePlatform& f, int row) { return f.store[StoredPayloadNames()[row]]; }
void ChangedExeLiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, 0)[9] ^= 0x20; }
void ChangedMainLiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, RowMain)[10] ^= 0x01; }
void ChangedMesLiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, RowF02_09_60)[9] ^= 0x01; }
void ChangedFog02LiteralSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, RowFog02).back() ^= 0x80; }
void ChangedFog01StampSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, RowFog01)[4] ^= 0x01; }
void CutShortMesSeam(Scratch&, FakePlatform& f) { RecordOfRow(f, 1).resize(12); }

// FOG02.PCK's stream begins with a copy, before any byte it could copy, and
// the check value agrees with it (no build makes such a store): the
// extraction refuses it on its own, and the old fog02.CRX stays as it was.
void DamagedFog02Seam(Scratch& s, FakePlatform& f)
{
    WriteOld(RowFile(s.install, RowFog02), "old fog02");
    RecordOfRow(f, RowFog02) = testsupport::RecordOf({0x00, 0x81}, Stamp);
    SealFakeStore(&f);
}

// FOG01.PCK's PackedSize with bit 31 set, the check value agreeing: taken as
// a length it would be negative and decode to nothing "soundly"; the
// extraction refuses it on its own.
void NegativeLengthFog01Seam(Scratch&, FakePlatform& f)
{
    RecordOfRow(f, RowFog01)[3] ^= 0x80;
    SealFakeStore(&f);
}

// The registry file as regedit writes it, or as an import reads it.
std::string RegistryFile(const Scratch& s) { return (s.root / "user.reg").string(); }
const std::string KeyLine = RegistryKeyLine;

void WriteRegistry(const Scratch& s, const std::string& text)
{
    fs::remove(RegistryFile(s));
    WriteOld(RegistryFile(s), text);
}

// Version 5.00: UTF-16LE behind a byte order mark, CR LF line ends.
void RegeditUnicodeReal(Scratch& s)
{
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n" + KeyLine + RegistryStringLine(s.install.string());
    std::string wide = "\xFF\xFE";
    for (char c : text) {
        if (c == '\n') wide += std::string("\r\0", 2);
        wide += c;
        wide += '\0';
    }
    WriteRegistry(s, wide);
}

void KeyInTwoSectionsReal(Scratch& s)
{
    WriteRegistry(
        s, "REGEDIT4\n\n" + KeyLine + "\"Version\"=\"1.00\"\n\n[HKEY_CURRENT_USER\\Software\\Other]\n" +
               RegistryStringLine("elsewhere") + "\n" + KeyLine + RegistryStringLine(s.install.string()));
}

void DataDirTwiceReal(Scratch& s)
{
    WriteRegistry(s, "REGEDIT4\n\n" + KeyLine + RegistryStringLine("an old folder") +
                         RegistryStringLine(s.install.string()));
}

// Values past 64 KiB: one beside DataDir (a hex list continued over many
// lines), and DataDir itself, too long for the program's 260 bytes.
void LongValueBesideReal(Scratch& s)
{
    std::string hex = "\"Blob\"=hex:";
    for (int i = 0; i < 70000; i++) hex += i % 20 == 19 ? "00,\\\n  " : "00,";
    WriteRegistry(s, "REGEDIT4\n\n" + KeyLine + "\"Notes\"=\"" + std::string(70000, 'n') + "\"\n" + hex +
                         "00\n" + RegistryStringLine(s.install.string()));
}
void LongDataDirReal(Scratch& s)
{
    WriteRegistry(s, "REGEDIT4\n\n" + KeyLine + RegistryStringLine(std::string(70000, 'd')));
}

void KeyRemovedReal(Scratch& s)
{
    WriteRegistry(s, "REGEDIT4\n\n" + KeyLine + RegistryStringLine(s.install.string()) +
                         "\n[-HKEY_CURRENT_USER\\Software\\TAMBRIC]\n");
}

// Read without blocking; the alarm ends a run that would wait for a writer.
void RegistryFifoReal(Scratch& s)
{
    fs::remove(RegistryFile(s));
    ::mkfifo(RegistryFile(s).c_str(), 0644);
    ::alarm(20);
}

void RegistryHeaderlessReal(Scratch& s)
{
    WriteRegistry(s, KeyLine + RegistryStringLine(s.install.string()));
}

const FaultCase Cases[] = {
    {"DiskFillsOnTheLastCrx", "the disk fills while fog02.CRX is written", 0, true, DiskFillsReal,
     DiskFillsSeam, Closing::DiskFull, 92, FailingFile::Truncated},
    {"ReadOnlyMesFile", "f02_09_60.mes (row 36) is read-only", 0, false, ReadOnlyMesReal, ReadOnlyMesSeam,
     Closing::CannotWriteMes, 35, FailingFile::Untouched},
    {"FolderInPlaceOfACrxFile", "a folder named fog01.CRX (row 92)", 0, false, FolderForCrxReal,
     FolderForCrxSeam, Closing::CannotWriteSystem, 91, FailingFile::Untouched},
    // Every record is checked before the first write: a record missing or
    // changed after the build ends the run with its box and nothing written.
    {"DamagedMesRecord", "f02_09_60.PCK (row 36) cut inside a copy token", 0, false, nullptr, DamagedMesSeam,
     Closing::MesPayloadBox, 0, FailingFile::None},
    {"ChangedExecutableLiteral", "a literal of quarendale.PCK (row 1) changed", 0, false, nullptr,
     ChangedExeLiteralSeam, Closing::ExePayloadBox, 0, FailingFile::None},
    {"ChangedMainLiteral", "a literal in main.PCK's (row 83) first group changed", 0, false, nullptr,
     ChangedMainLiteralSeam, Closing::MainPayloadBox, 0, FailingFile::None},
    {"ChangedMesLiteral", "a literal of f02_09_60.PCK (row 36) changed", 0, false, nullptr,
     ChangedMesLiteralSeam, Closing::MesPayloadBox, 0, FailingFile::None},
    {"ChangedLastRecordLiteral", "the last literal of FOG02.PCK (row 93, the last) changed", 0, false,
     nullptr, ChangedFog02LiteralSeam, Closing::CrxPayloadBox, 0, FailingFile::None},
    {"ChangedStamp", "one byte of FOG01.PCK's (row 92) StampTime changed", 0, false, nullptr,
     ChangedFog01StampSeam, Closing::Fog01PayloadBox, 0, FailingFile::None},
    {"CutShortRecord", "F00_00_10.PCK (row 2) cut short in the store", 0, false, nullptr, CutShortMesSeam,
     Closing::FirstMesPayloadBox, 0, FailingFile::None},
    {"MissingParentOfTheCrxFiles", "AdvData\\GRP cannot be made, so SYSTEM has no parent", 0, false,
     MissingParentReal, MissingParentSeam, Closing::CannotWriteSystem, 90, FailingFile::Untouched},
    {"ReadOnlyExecutable", "quarendale.exe (row 1) is read-only", 0, false, ReadOnlyExeReal, ReadOnlyExeSeam,
     Closing::CannotWriteExe, 0, FailingFile::Untouched},
    {"FolderInPlaceOfTheExecutable", "a folder named quarendale.exe", 0, false, FolderForExeReal, nullptr,
     Closing::CannotWriteExe, 0, FailingFile::Untouched},
    {"NoFolderForTheMesFiles", "AdvData is a file, or AdvData\\MES cannot be made", 0, false,
     FileForAdvDataReal, MesFolderRefusedSeam, Closing::CannotWriteMes, 1, FailingFile::Untouched},
    {"MissingMesPayload", "the store lacks f02_09_60.PCK (row 36)", 0, false, nullptr, MissingMesPayloadSeam,
     Closing::MesPayloadBox, 0, FailingFile::None},
    {"MissingCrxPayload", "the store lacks FOG02.PCK (row 93)", 0, false, nullptr, MissingFog02PayloadSeam,
     Closing::CrxPayloadBox, 0, FailingFile::None},
    // Records the check passes but the extraction refuses on its own.
    {"DamagedCrxRecord", "FOG02.PCK (row 93) copies before its first byte, its check value agreeing", 0,
     false, nullptr, DamagedFog02Seam, Closing::CrxPayloadBox, 92, FailingFile::Untouched},
    {"NegativeLength", "FOG01.PCK's (row 92) PackedSize has bit 31 set, its check value agreeing", 0, false,
     nullptr, NegativeLengthFog01Seam, Closing::Fog01PayloadBox, 91, FailingFile::Untouched},
    // Paths at the limit of the 260-byte buffers.
    {"DataPathOf259Bytes", "folder of 229: stat_glossary.mes is 259 bytes, stat_bt_mom1.CRX 265", 229, false,
     nullptr, nullptr, Closing::CannotWriteSystem, 90, FailingFile::Untouched},
    {"DataPathOf260Bytes", "folder of 230: stat_glossary.mes (row 90) is 260 bytes", 230, false, nullptr,
     nullptr, Closing::CannotWriteMes, 89, FailingFile::Untouched},
    {"InstallFolderOf223", "folder of 223: the longest path is 259 bytes", 223, false, nullptr, nullptr,
     Closing::Finished, 93, FailingFile::None},
    {"InstallFolderOf224", "folder of 224: stat_bt_mom1.CRX is 260 bytes", 224, false, nullptr, nullptr,
     Closing::CannotWriteSystem, 90, FailingFile::Untouched},
    {"InstallFolderOf244", "folder of 244: the executable's path is 259 bytes, f00_00_10.mes 270", 244, false,
     nullptr, nullptr, Closing::CannotWriteMes, 1, FailingFile::Untouched},
    {"ReadOnlyExecutableOf259Bytes",
     "folder of 244: the read-only executable's path is 259 bytes, named whole", 244, false, ReadOnlyExeReal,
     ReadOnlyExeSeam, Closing::CannotWriteExe, 0, FailingFile::Untouched},
    {"InstallFolderOf245", "folder of 245: the executable's path would be 260 bytes", 245, false, nullptr,
     nullptr, Closing::NotFound, 0, FailingFile::None},
    // The registry file as regedit exports it and as an import reads it.
    {"RegistryExportedAsVersion5", "user.reg in UTF-16LE with a BOM, Windows Registry Editor Version 5.00", 0,
     false, RegeditUnicodeReal, nullptr, Closing::Finished, 93, FailingFile::None},
    {"RegistryKeyInTwoSections", "the key in two sections, DataDir in the second", 0, false,
     KeyInTwoSectionsReal, nullptr, Closing::Finished, 93, FailingFile::None},
    {"RegistryDataDirTwice", "DataDir twice: the last one wins", 0, false, DataDirTwiceReal, nullptr,
     Closing::Finished, 93, FailingFile::None},
    {"RegistryValuesPast64KiB", "values of 70,000 bytes and more before DataDir", 0, false,
     LongValueBesideReal, nullptr, Closing::Finished, 93, FailingFile::None},
    {"RegistryDataDirPast64KiB", "DataDir a string of 70,000 bytes", 0, false, LongDataDirReal, nullptr,
     Closing::NotInstalled, 0, FailingFile::None},
    {"RegistryKeyRemoved", "a later [-...\\TAMBRIC] removes the key", 0, false, KeyRemovedReal, nullptr,
     Closing::NotInstalled, 0, FailingFile::None},
    {"RegistryIsAFifo", "user.reg is a FIFO", 0, false, RegistryFifoReal, nullptr, Closing::NotInstalled, 0,
     FailingFile::None},
    {"RegistryWithoutHeader", "user.reg has no REGEDIT4 line", 0, false, RegistryHeaderlessReal, nullptr,
     Closing::NotInstalled, 0, FailingFile::None},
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

        // The old installation, files outside the plan among them.
        WriteOld(s.install / "quarendale.exe", "old executable");
        for (int i = 1; i <= 89; i++)
            WriteOld(RowFile(s.install, i), std::string("old ") + PlanRowNames(i).fileName);
        WriteOld(s.MesFolder() / "notes.txt", "not in the plan");
        WriteOld(s.install / "save" / "save01.dat", std::string(3000, 's'));
        WriteOld(s.root / "outside" / "neighbour.txt", "beside the install folder");
        WriteOld(s.root / "disk" / "other-game.exe", "another program");

        fake.replaceStore = true;
        std::vector<std::string> stored = StoredPayloadNames();
        for (int i = 0; i < PLAN_ROW_COUNT; i++)
            fake.store[stored[i]] = testsupport::LiteralRecord(ContentOf(i, c.sizedStore), Stamp);

        WriteOld(s.root / "user.reg", "REGEDIT4\n\n" + KeyLine + RegistryStringLine(s.install.string()));
        setenv("QUARENDALE_REGISTRY", (s.root / "user.reg").c_str(), 1);

        // Installing seals the store: its check values are those of the
        // records as built, and a seam's change to one comes after the build.
        InstallFakePlatform(&fake);
        if (GetParam().mode == Mode::Real && c.real) c.real(s);
        if (GetParam().mode == Mode::Seam && c.seam) c.seam(s, fake);
    }

    void TearDown() override
    {
        ::alarm(0);
        RemoveFakePlatform();
        unsetenv("QUARENDALE_REGISTRY");
        if (s.tmpfs) umount2((s.root / "disk").c_str(), MNT_DETACH);
    }

    std::vector<RecordedBox> ExpectedBoxes() const
    {
        const FaultCase& c = *GetParam().c;
        auto box = [](const std::string& text) { return RecordedBox{Caption, text, PLATFORM_MB_OK}; };
        auto payloadBox = [](const char* name) {
            return RecordedBox{name, Message::PayloadMissing(), PLATFORM_MB_OK};
        };
        auto cannotWrite = [&](const std::string& below) {
            return box(Message::CannotWrite(s.ProgramPath(below)));
        };
        RecordedBox question{Caption, Message::Question(), PLATFORM_MB_OKCANCEL | PLATFORM_MB_ICONQUESTION};
        switch (c.closing) {
            case Closing::NotInstalled:
                return {box(Message::NotInstalled())};
            case Closing::NotFound:
                return {box(Message::NotFound())};
            case Closing::Finished:
                return {question, box(Message::Finished())};
            case Closing::CannotWriteExe:
                return {question, cannotWrite("\\quarendale.exe")};
            case Closing::CannotWriteMes:
                return {question, cannotWrite("\\AdvData\\MES")};
            case Closing::CannotWriteSystem:
                return {question, cannotWrite("\\AdvData\\GRP\\SYSTEM")};
            case Closing::DiskFull:
                return {question, box(Message::DiskFull())};
            case Closing::ExePayloadBox:
                return {question, payloadBox("quarendale.PCK")};
            case Closing::FirstMesPayloadBox:
                return {question, payloadBox("f00_00_10.PCK")};
            case Closing::MesPayloadBox:
                return {question, payloadBox("f02_09_60.PCK")};
            case Closing::MainPayloadBox:
                return {question, payloadBox("main.PCK")};
            case Closing::Fog01PayloadBox:
                return {question, payloadBox("fog01.PCK")};
            case Closing::CrxPayloadBox:
                return {question, payloadBox("fog02.PCK")};
        }
        return {};
    }

    std::string Relative(const fs::path& p) const { return p.lexically_relative(s.root).generic_string(); }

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

    // The boxes, byte for byte.
    std::vector<RecordedBox> expected = ExpectedBoxes();
    ASSERT_EQ(fake.boxes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("box " + std::to_string(i + 1));
        EXPECT_EQ(fake.boxes[i].caption, expected[i].caption);
        EXPECT_EQ(fake.boxes[i].text, expected[i].text) << Utf8(fake.boxes[i].text);
        EXPECT_EQ(fake.boxes[i].style, expected[i].style);
    }

    // Opened only rows up to the failing one, in order, and never a path
    // that does not fit the program's 260-byte buffers; a run that ends
    // before the plan touches nothing at all.
    if (c.failing == FailingFile::None && c.rowsWritten == 0) {
        EXPECT_TRUE(fake.calls.empty());
    }
    const int lastAllowed = c.failing == FailingFile::None ? c.rowsWritten - 1 : c.rowsWritten;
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

    // The plan's files and folders, by their place in the tree.
    std::map<std::string, int> rowOf;
    for (int i = 0; i < PLAN_ROW_COUNT; i++) rowOf[Relative(RowFile(s.install, i))] = i;
    // The plan's folders, each with the first row of the group that makes it.
    const std::map<std::string, int> planFolders = {{Relative(s.install), 0},
                                                    {Relative(s.install / "AdvData"), 1},
                                                    {Relative(s.MesFolder()), 1},
                                                    {Relative(s.install / "AdvData" / "GRP"), RowStatBtMom1},
                                                    {Relative(s.SystemFolder()), RowStatBtMom1}};

    std::vector<std::string> paths;
    for (auto& [p, e] : before) paths.push_back(p);
    for (auto& [p, e] : after)
        if (!before.count(p)) paths.push_back(p);

    int truncatedBytes = -1;
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        auto was = before.find(p), now = after.find(p);
        auto row = rowOf.find(p);
        if (row != rowOf.end() && row->second < c.rowsWritten) {
            const std::string content = ContentOf(row->second, c.sizedStore);
            ASSERT_TRUE(now != after.end()) << "a row before the failing one was not written";
            EXPECT_EQ(now->second.type, 'f');
            EXPECT_EQ(now->second.size, content.size());
            EXPECT_EQ(now->second.hash, HashBytes(content)) << "not the payload's bytes";
            EXPECT_EQ(now->second.writeNs, Stamp * 1000000000ll);
            EXPECT_EQ(now->second.accessNs, Stamp * 1000000000ll);
            if (was != before.end()) {
                EXPECT_EQ(now->second.mode, was->second.mode);
            } else {
                EXPECT_EQ(now->second.mode & 0600, 0600u) << "a new file must be readable and writable";
            }
        } else if (row != rowOf.end() && row->second == c.rowsWritten &&
                   c.failing == FailingFile::Truncated) {
            const std::string content = ContentOf(row->second, c.sizedStore);
            ASSERT_TRUE(now != after.end());
            const std::string left = testsupport::ReadText((s.root / p).string());
            EXPECT_LT(left.size(), content.size());
            EXPECT_EQ(left, content.substr(0, left.size()))
                << "the truncated file must hold what was written";
            EXPECT_NE(now->second.writeNs, Stamp * 1000000000ll) << "a file that fell short is not stamped";
            truncatedBytes = static_cast<int>(left.size());
        } else if (planFolders.count(p) && now != after.end() && now->second.type == 'd') {
            // A plan folder may be made once the run has reached its group,
            // and its times move as entries are added.
            if (was == before.end()) {
                EXPECT_GE(c.rowsWritten, planFolders.at(p)) << "made before the run reached its group";
            } else {
                EXPECT_EQ(was->second.type, 'd');
            }
        } else if (was == before.end()) {
            ADD_FAILURE() << "appeared: " << DescribeEntry(now->second);
        } else if (now == after.end()) {
            ADD_FAILURE() << "vanished: " << DescribeEntry(was->second);
        } else {
            // Reading the registry file and following a link are reads, which
            // move only an access time.
            TreeEntry read = was->second;
            if (p == "user.reg" || read.type == 'l') read.accessNs = now->second.accessNs;
            EXPECT_EQ(now->second, read)
                << "before: " << DescribeEntry(was->second) << "\nafter:  " << DescribeEntry(now->second);
        }
    }

    // The table's line for this run.
    std::string shown;
    for (const RecordedBox& b : fake.boxes)
        shown += " [" + Utf8(b.text) + "] (" + std::to_string(b.text.size()) + " bytes)";
    std::string failing = c.failing == FailingFile::None ? "none"
                          : c.failing == FailingFile::Untouched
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

namespace {

// The registry file read through the native platform itself: what a query
// delivers, and the one line on stderr for a file or a line it cannot read.
struct RegistryRead {
    std::string path;  // of the registry file read
    int32_t opened = -1;
    int32_t queried = -1;
    std::string value;
    std::string err;
};

RegistryRead ReadDataDir(const std::string& fileBytes, bool fifo = false)
{
    testsupport::ScratchDir scratch;
    RegistryRead read;
    read.path = scratch / "user.reg";
    if (fifo)
        ::mkfifo(read.path.c_str(), 0644);
    else
        testsupport::WriteText(read.path, fileBytes);
    setenv("QUARENDALE_REGISTRY", read.path.c_str(), 1);
    const PlatformOps* ops = PlatformDefaultOps();
    testing::internal::CaptureStderr();
    ::alarm(20);
    PlatformHandle key = 0;
    read.opened = ops->openRegistryKey("Software\\TAMBRIC\\quarendale", &key);
    if (read.opened == 0) {
        uint8_t data[260];
        uint32_t size = sizeof data;
        read.queried = ops->queryRegistryValue(key, "DataDir", data, &size);
        if (read.queried == 0) read.value.assign(reinterpret_cast<char*>(data), size);
        ops->closeRegistryKey(key);
    }
    ::alarm(0);
    read.err = testing::internal::GetCapturedStderr();
    unsetenv("QUARENDALE_REGISTRY");
    return read;
}

TEST(RegistryFile, Version5StringsBecomeCp932)
{
    RegistryRead read =
        ReadDataDir("\xFF\xFE" + Recode("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]\r\n"
                                        "\"DataDir\"=\"D:\\\\ゲーム\\\\quarendale\"\r\n",
                                        "UTF-8", "UTF-16LE"));
    EXPECT_EQ(read.opened, 0);
    EXPECT_EQ(read.queried, 0);
    EXPECT_EQ(read.value, Cp932("D:\\ゲーム\\quarendale") + '\0');
    EXPECT_EQ(read.err, "");
}

// As Windows' registry does: key and value names match whole, letter case
// ignored; a removal takes only the key it names whole and the keys below it.
TEST(RegistryFile, NamesMatchWholeWhateverTheirLetterCase)
{
    const std::string head = "REGEDIT4\n\n" + std::string(RegistryKeyLine);
    const std::string dataDir = RegistryStringLine("C:\\Games");
    const struct {
        const char* what;
        std::string text;
        const char* value;  // null: no DataDir to be had
    } cases[] = {
        {"removals of prefixes of the key's path that are no whole key name",
         head + dataDir +
             "\n[-HKEY_CURRENT_USER\\Software\\TAM]\n[-HKEY_CURRENT_USER\\Software\\TAMBRIC\\quar]\n",
         "C:\\Games"},
        {"the removal of a key below the key",
         head + dataDir + "\n[-HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale\\Saves]\n", "C:\\Games"},
        {"the removal of the key's parent, in other letter case",
         head + dataDir + "\n[-hkey_current_user\\software\\tambric]\n", nullptr},
        {"the key in other letter case",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tambric\\Quarendale]\n" + dataDir, "C:\\Games"},
        {"DataDir in other letter case", head + "\"datadir\"=\"C:\\\\Games\"\n", "C:\\Games"},
        {"a key whose name starts with the key's",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale2]\n" + dataDir, nullptr},
        {"values named by prefixes of DataDir, after it",
         head + dataDir +
             "\"Data\"=\"C:\\\\elsewhere\"\n\"D\"=\"C:\\\\elsewhere\"\n\"\"=\"C:\\\\elsewhere\"\n",
         "C:\\Games"},
        {"a value whose name starts with DataDir, after it",
         head + dataDir + "\"DataDirs\"=\"C:\\\\elsewhere\"\n", "C:\\Games"},
    };
    for (const auto& c : cases) {
        RegistryRead read = ReadDataDir(c.text);
        bool found = read.opened == 0 && read.queried == 0;
        EXPECT_EQ(found, c.value != nullptr) << c.what;
        if (found && c.value) {
            EXPECT_EQ(read.value, std::string(c.value) + '\0') << c.what;
        }
        EXPECT_EQ(read.err, "") << c.what;
    }
}

TEST(RegistryFile, AnUnreadableLineIsReportedOnceAndPassedOver)
{
    RegistryRead read = ReadDataDir(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]\n"
        "DataDir=C:\\\\nowhere\n\"Size\"=dword:xyz\n\"Mode\"=bogus\n\"Key\"=hex(2\n"
        "\"Name\" \"DataDir\"=\"C:\\\\Old\"\n\"DataDir\"=\"C:\\\\Games\"\n");
    EXPECT_EQ(read.queried, 0);
    EXPECT_EQ(read.value, std::string("C:\\Games") + '\0');
    EXPECT_NE(read.err.find(", line 4: neither a key, a value nor a comment\n"), std::string::npos)
        << read.err;
    EXPECT_EQ(std::count(read.err.begin(), read.err.end(), '\n'), 1) << read.err;
}

TEST(RegistryFile, AFileThatCannotBeReadIsNamedOnStderr)
{
    RegistryRead fifo = ReadDataDir("", true);
    EXPECT_NE(fifo.opened, 0);
    EXPECT_EQ(fifo.err, "registry file " + fifo.path + ": not a regular file\n");
    RegistryRead text = ReadDataDir("DataDir=C:\\Games\n");
    EXPECT_NE(text.opened, 0);
    EXPECT_EQ(text.err, "registry file " + text.path +
                            ", line 1: not a registry file: the first line is neither REGEDIT4 nor "
                            "Windows Registry Editor Version 5.00\n");
}

}  // namespace
