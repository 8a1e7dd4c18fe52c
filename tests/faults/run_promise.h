// What the fault suites share: an old installation in a scratch tree, the new
// bytes the test store gives every row, what a run promises to leave, and the
// checks that the boxes and the whole tree after the run hold that promise.
#ifndef QUARENDALE_TESTS_FAULTS_RUN_PROMISE_H
#define QUARENDALE_TESTS_FAULTS_RUN_PROMISE_H

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "faults/tree_snapshot.h"
#include "support/fake_platform.h"

struct PlanGroup;

inline constexpr int32_t Stamp = 1285294963;  // 2010-09-24 02:22:43 UTC, every record's
inline constexpr int64_t StampNs = Stamp * 1000000000ll;
inline constexpr int64_t OldTime = 1000000000;  // 2001-09-09, the old files' times

// The first levels of group's folders below install: as a native path, and
// as the program composes it.
std::filesystem::path GroupFolder(const std::filesystem::path& install, const PlanGroup& group, int levels);
std::string GroupProgramFolder(const std::string& install, const PlanGroup& group, int levels);

// The new bytes of a row: of several lengths, so that half a write is a part
// of every kind. Sized: 100 KB for the executable, 100 bytes for each data
// file but the first image (300 KB) and the last row (400 KB), so that on a
// 1 MiB disk that already holds the old files the last one cannot fit.
std::string ContentOf(int row, bool sized = false);

// A file of the old installation: its folders made, its bytes written, its
// times the old time.
void WriteOld(const std::filesystem::path& file, const std::string& bytes);

// A scratch tree holding an old installation: root is the whole tree a run is
// held to, install the install folder below it.
struct OldInstallation {
    std::filesystem::path root;
    std::filesystem::path install;
    std::filesystem::path registryFile;  // the registry file the run reads, if any: its access time moves
};

// Writes the installation an older version left: the executable and the
// first data group's files (an older installation has its scripts), and files
// outside the plan, in the install folder and beside it.
void WriteOldInstallation(const OldInstallation& at);

// Makes fake's store hold exactly one record for every row, of ContentOf.
void StoreEveryRow(FakePlatform& fake, bool sized = false);

// What a run must have left.
struct Promise {
    std::vector<RecordedBox> boxes;
    std::string targetPath;  // empty: the run ended before the plan
    int rowsDone = 0;        // rows 0 to rowsDone - 1 written whole
    enum class Failing { None, Untouched, Part, PartOrUntouched } failing = Failing::None;  // row rowsDone
    std::set<int> unstamped;  // rows done whose times could not be set
    bool sized = false;       // the rows' new bytes are ContentOf(row, sized)
};

// The folder the cannot-write message names for row: the executable's path
// itself, or its group's folder.
std::string TargetOf(const std::string& install, int row);

// The question, and a box with OK alone, as the program shows them. The
// question's texts are read when a test first uses it, never as the program
// starts, so that a text the table lacks fails that test.
struct QuestionBox {
    operator RecordedBox() const;
};
extern const QuestionBox Question;
RecordedBox Box(const std::string& text);

// A box's text for a message: UTF-8 on one line.
std::string Utf8(const std::string& cp932);

// The boxes shown against those expected, byte for byte.
void ExpectBoxes(const std::vector<RecordedBox>& shown, const std::vector<RecordedBox>& expected);

// The tree after a run against the one before: the plan's rows as promised,
// the plan's folders made only once the run has reached their group, all
// else as it was.
void ExpectTreeHeld(const TreeSnapshot& before, const TreeSnapshot& after, const OldInstallation& at,
                    const Promise& p);

#endif
