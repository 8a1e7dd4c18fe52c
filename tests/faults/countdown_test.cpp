// The countdown through the seam: for each operation the program asks of the
// platform (the registry, the presence test, folder creation, open, write
// failing or short, close, setting times), the Nth call fails once, fails
// from then on, or stops the run there as a crash would, for every N that a
// whole run reaches. Each run is held to what the program promises, read off
// the answers the platform gave: the boxes for the result, TargetPath, every
// row before the failing one exact with its stamps, the failing file left as
// it was or holding a part of its new bytes unstamped, every row after it
// and everything outside the plan untouched, exit status 0. After a stop, a
// second run must leave the release exactly. Each sweep prints its figure.
#include <gtest/gtest.h>

#include <csetjmp>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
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

const int32_t Stamp = 1285294963;  // 2010-09-24 02:22:43 UTC
const int64_t StampNs = Stamp * 1000000000ll;
const time_t OldTime = 1000000000;  // 2001-09-09, the old files' times

// The new bytes of a row: of several lengths, so that half a write is a
// part of every kind.
std::string ContentOf(int row)
{
    return std::string("v1.01 ") + PlanRowNames(row).fileName + "\r\n\x1A" + std::string(row % 7 * 50, 'x');
}

void WriteOld(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    testsupport::WriteText(p.string(), bytes);
    testsupport::SetTimes(p.string(), OldTime);
}

// An old installation with files outside the plan, in a scratch folder of
// its own, and a test platform whose registry names it and whose store
// holds every row's record.
struct Installation {
    Installation()
    {
        WriteOld(install / "quarendale.exe", "old executable");
        const PlanGroup& scripts = PlanGroups[0];  // an older installation has its scripts
        for (int i = scripts.firstRow; i < scripts.firstRow + scripts.rowCount; i++)
            WriteOld(RowFile(install, i), std::string("old ") + PlanRowNames(i).fileName);
        WriteOld(install / "AdvData" / "MES" / "notes.txt", "not in the plan");
        WriteOld(install / "save" / "save01.dat", std::string(3000, 's'));
        WriteOld(root / "outside" / "neighbour.txt", "beside the install folder");
    }

    void Prepare(FakePlatform& fake) const
    {
        fake.replaceStore = true;
        const std::vector<std::string> stored = StoredPayloadNames();
        for (int i = 0; i < PLAN_ROW_COUNT; i++)
            fake.store[stored[i]] = testsupport::LiteralRecord(ContentOf(i), Stamp);
        fake.replaceRegistry = true;
        fake.registryValues["DataDir"] = install.string() + '\0';
    }

    testsupport::ScratchDir scratch;
    const fs::path root{scratch.path()};
    const fs::path install{root / "game"};
};

// Runs the program through fake; false when the countdown stopped it.
bool RunToTheEnd(FakePlatform& fake, int* status)
{
    std::jmp_buf stop;
    fake.countdown.stop = &stop;
    if (setjmp(stop) != 0) return false;
    *status = UpdateMain(nullptr, nullptr, nullptr, 0);
    return true;
}

// What a run must have left, from the platform's answers.
struct Promise {
    std::vector<RecordedBox> boxes;
    std::string targetPath;  // empty: the run ended before the plan
    int rowsDone = 0;        // rows 0 to rowsDone - 1 written whole
    enum class Failing { None, Untouched, Part, PartOrUntouched } failing = Failing::None;  // row rowsDone
    std::set<int> unstamped;  // rows done whose times could not be set
};

// The folder the cannot-write message names for row: the executable's path
// itself, or its group's folder.
std::string TargetOf(const std::string& install, int row)
{
    std::string path = RowProgramPath(install, row);
    return row == 0 ? path : path.substr(0, path.rfind('\\'));
}

const RecordedBox Question{Message::Caption, Message::Question(),
                           PLATFORM_MB_OKCANCEL | PLATFORM_MB_ICONQUESTION};

RecordedBox Box(const std::string& text) { return {Message::Caption, text, PLATFORM_MB_OK}; }

// Reads the run's counted calls as the program must have made them, and
// says what it must have left. A call out of the order the program keeps
// (open, write, close, times, row after row, and nothing after the failing
// row) is a failure of its own.
Promise PromiseOf(const FakePlatform& fake, const std::string& install, bool stopped)
{
    // A stop comes before its call has any effect.
    std::vector<CountedCall> calls = fake.counted;
    if (stopped && !calls.empty()) calls.pop_back();
    Promise p;
    size_t at = 0;
    auto next = [&](CountedOperation operation) -> const CountedCall* {
        while (at < calls.size() && calls[at].operation == CountedOperation::CreateFolder) at++;
        if (at == calls.size()) {
            // Only a stop ends a run where a call is due: a close, a stamp,
            // the next row.
            if (!stopped) ADD_FAILURE() << "the run ended where a call was due";
            return nullptr;
        }
        if (calls[at].operation != operation) {
            ADD_FAILURE() << "call " << at + 1 << " (" << calls[at].what << ") is not the one due";
            return nullptr;
        }
        return &calls[at++];
    };
    auto ended = [&] { return at == calls.size(); };

    // The registry: open, query, close; only an opened key is closed.
    const CountedCall* open = next(CountedOperation::Registry);
    if (!open) return p;
    if (open->what != "open") ADD_FAILURE() << "the registry key is not opened first";
    if (open->result != 0) {
        if (!stopped) p.boxes = {Box(Message::NotInstalled())};
        return p;
    }
    const CountedCall* query = next(CountedOperation::Registry);
    if (!query) return p;
    const CountedCall* close = next(CountedOperation::Registry);
    if (!close) return p;
    if (query->what != "query" || close->what != "close") ADD_FAILURE() << "not one query, then the close";
    if (query->result != 0) {
        if (!stopped) p.boxes = {Box(Message::NotInstalled())};
        return p;
    }

    const CountedCall* exists = next(CountedOperation::PathExists);
    if (!exists) return p;
    if (exists->what != RowProgramPath(install, 0))
        ADD_FAILURE() << "the presence test asks " << exists->what;
    if (exists->result == 0) {
        if (!stopped) p.boxes = {Box(Message::NotFound())};
        return p;
    }
    p.boxes = {Question};

    // The plan, row after row.
    for (int row = 0; row < PLAN_ROW_COUNT; row++) {
        const std::string path = RowProgramPath(install, row);
        p.targetPath = TargetOf(install, row);
        p.failing = stopped ? Promise::Failing::PartOrUntouched : Promise::Failing::Untouched;
        const CountedCall* opened = next(CountedOperation::Open);
        if (!opened) return p;
        if (opened->what != path) {
            ADD_FAILURE() << "opened " << opened->what << ", not " << path;
            return p;
        }
        if (opened->result == 0) {
            if (!ended()) ADD_FAILURE() << "a call after the open that failed: " << calls[at].what;
            p.boxes.push_back(Box(Message::CannotWrite(p.targetPath)));
            return p;
        }
        const CountedCall* written = next(CountedOperation::Write);
        if (!written) return p;
        const CountedCall* closed = next(CountedOperation::Close);
        if (!closed) return p;
        if (written->what != path || closed->what != path) ADD_FAILURE() << "written or closed: another file";
        if (written->result != static_cast<int64_t>(written->size)) {
            if (!ended()) ADD_FAILURE() << "a call after the short write: " << calls[at].what;
            p.failing = Promise::Failing::Part;
            p.boxes.push_back(Box(Message::DiskFull()));
            return p;
        }
        const CountedCall* stamped = next(CountedOperation::SetTimes);
        if (!stamped) return p;
        if (stamped->what != path) ADD_FAILURE() << "stamped " << stamped->what << ", not " << path;
        if (stamped->result != 0) p.unstamped.insert(row);
        p.rowsDone = row + 1;
    }
    p.failing = Promise::Failing::None;
    if (!ended()) ADD_FAILURE() << "a call after the plan: " << calls[at].what;
    p.boxes.push_back(Box(Message::Finished()));
    return p;
}

// The tree after a run against the one before: the plan's rows as promised,
// the plan's folders made only once the run has reached their group, all
// else as it was.
void ExpectTreeHeld(const TreeSnapshot& before, const TreeSnapshot& after, const Installation& at,
                    const Promise& p)
{
    auto relative = [&](const fs::path& path) { return path.lexically_relative(at.root).generic_string(); };
    std::map<std::string, int> rowOf;
    for (int i = 0; i < PLAN_ROW_COUNT; i++) rowOf[relative(RowFile(at.install, i))] = i;
    // The plan's folders, each with the first row of the group that makes it.
    std::map<std::string, int> planFolders = {{relative(at.install), 0}};
    for (const PlanGroup& group : PlanGroups) {
        fs::path folder = at.install;
        for (int level = 0; level < group.levelCount; level++) {
            folder /= group.levels[level] + 1;                      // past its leading ""
            planFolders.emplace(relative(folder), group.firstRow);  // made by the first group to reach it
        }
    }

    std::set<std::string> paths;
    for (auto& [path, entry] : before) paths.insert(path);
    for (auto& [path, entry] : after) paths.insert(path);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto was = before.find(path), now = after.find(path);
        const bool existed = was != before.end(), exists = now != after.end();
        auto row = rowOf.find(path);
        const bool failingRow =
            row != rowOf.end() && row->second == p.rowsDone && p.failing != Promise::Failing::None;
        if (row != rowOf.end() && row->second < p.rowsDone) {
            const std::string content = ContentOf(row->second);
            ASSERT_TRUE(exists) << "a row before the failing one was not written";
            EXPECT_EQ(now->second.size, content.size());
            EXPECT_EQ(now->second.hash, HashBytes(content)) << "not the payload's bytes";
            if (p.unstamped.count(row->second)) {
                EXPECT_NE(now->second.writeNs, StampNs) << "its times were refused";
            } else {
                EXPECT_EQ(now->second.writeNs, StampNs);
                EXPECT_EQ(now->second.accessNs, StampNs);
            }
        } else if (failingRow && exists && (!existed || now->second != was->second)) {
            EXPECT_NE(p.failing, Promise::Failing::Untouched) << "the failing file was changed";
            const std::string content = ContentOf(row->second);
            const std::string left = testsupport::ReadText((at.root / path).string());
            if (p.failing == Promise::Failing::Part) {
                EXPECT_LT(left.size(), content.size());
            }
            EXPECT_EQ(left, content.substr(0, left.size())) << "not a part of its new bytes";
            EXPECT_NE(now->second.writeNs, StampNs) << "a file cut short is not stamped";
        } else if (planFolders.count(path) && exists && now->second.type == 'd') {
            // Entries made inside move a folder's times.
            if (existed) {
                EXPECT_EQ(was->second.type, 'd');
            } else {
                EXPECT_GE(p.rowsDone, planFolders.at(path)) << "made before the run reached its group";
            }
        } else if (!existed) {
            ADD_FAILURE() << "appeared: " << DescribeEntry(now->second);
        } else if (!exists) {
            ADD_FAILURE() << "vanished: " << DescribeEntry(was->second);
        } else {
            EXPECT_EQ(now->second, was->second)
                << "before: " << DescribeEntry(was->second) << "\nafter:  " << DescribeEntry(now->second);
        }
    }
}

void ExpectBoxes(const std::vector<RecordedBox>& shown, const std::vector<RecordedBox>& expected)
{
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("box " + std::to_string(i + 1));
        EXPECT_EQ(shown[i].caption, expected[i].caption);
        EXPECT_EQ(shown[i].text, expected[i].text);
        EXPECT_EQ(shown[i].style, expected[i].style);
    }
}

struct Sweep {
    const char* name;
    CountedOperation operation;
    bool shortWrite;
    std::vector<CountdownFault> faults;
};

const std::vector<CountdownFault> EveryFault = {CountdownFault::Once, CountdownFault::FromThenOn,
                                                CountdownFault::Stop};

const Sweep Sweeps[] = {
    {"Registry", CountedOperation::Registry, false, EveryFault},
    {"PresenceTest", CountedOperation::PathExists, false, EveryFault},
    {"FolderCreation", CountedOperation::CreateFolder, false, EveryFault},
    {"OpenForWriting", CountedOperation::Open, false, EveryFault},
    {"WriteFailing", CountedOperation::Write, false, EveryFault},
    // A stop is a stop, however the write would have ended: the failing
    // write's sweep has it.
    {"WriteShort", CountedOperation::Write, true, {CountdownFault::Once, CountdownFault::FromThenOn}},
    {"Close", CountedOperation::Close, false, EveryFault},
    {"SettingTimes", CountedOperation::SetTimes, false, EveryFault},
};

const char* NameOf(CountdownFault fault)
{
    return fault == CountdownFault::Once         ? "once"
           : fault == CountdownFault::FromThenOn ? "from then on"
                                                 : "stop";
}

// Names the sweep in test listings; its bytes hold pointers that move with every build.
void PrintTo(const Sweep& sweep, std::ostream* os) { *os << sweep.name; }

class CountdownSweep : public testing::TestWithParam<Sweep> {};

// A run without faults on at's installation, which must finish with status 0.
void RunWithoutFaults(const Installation& at, FakePlatform& fake)
{
    at.Prepare(fake);
    InstallFakePlatform(&fake);
    int status = -1;
    EXPECT_TRUE(RunToTheEnd(fake, &status));
    RemoveFakePlatform();
    EXPECT_EQ(status, 0);
}

// The calls of the operation in a whole run without faults.
int CallsOfAWholeRun(CountedOperation operation)
{
    Installation at;
    FakePlatform fake;
    RunWithoutFaults(at, fake);
    EXPECT_EQ(fake.boxes.size(), 2u);
    return fake.callsSeen[static_cast<int>(operation)];
}

// One point of the sweep: the run with its fault, then, after a stop, the
// second run.
void RunPoint(const Sweep& sweep, CountdownFault fault, int n)
{
    Installation at;
    const TreeSnapshot original = SnapshotTree(at.root.string());
    {
        FakePlatform fake;
        at.Prepare(fake);
        fake.countdown.armed = true;
        fake.countdown.operation = sweep.operation;
        fake.countdown.n = n;
        fake.countdown.fault = fault;
        fake.countdown.shortWrite = sweep.shortWrite;
        InstallFakePlatform(&fake);
        TargetPath[0] = 0;
        int status = -1;
        const bool finished = RunToTheEnd(fake, &status);
        RemoveFakePlatform();
        EXPECT_EQ(finished, fault != CountdownFault::Stop);
        if (finished) {
            EXPECT_EQ(status, 0);
        }
        const Promise p = PromiseOf(fake, at.install.string(), !finished);
        ExpectBoxes(fake.boxes, p.boxes);
        if (!p.targetPath.empty() && finished) {
            EXPECT_EQ(std::string(TargetPath), p.targetPath);
        }
        ExpectTreeHeld(original, SnapshotTree(at.root.string()), at, p);
        if (finished) return;
    }
    // Run again after the stop: the release exactly, all else as it was.
    FakePlatform again;
    RunWithoutFaults(at, again);
    SCOPED_TRACE("the run after the stop");
    ExpectBoxes(again.boxes, {Question, Box(Message::Finished())});
    Promise whole;
    whole.rowsDone = PLAN_ROW_COUNT;
    ExpectTreeHeld(original, SnapshotTree(at.root.string()), at, whole);
}

TEST_P(CountdownSweep, EveryCallFailsOrStopsInTurnAndThePromisesHold)
{
    const Sweep& sweep = GetParam();
    const int calls = CallsOfAWholeRun(sweep.operation);
    ASSERT_GT(calls, 0);
    int points = 0;
    std::string kinds;
    for (CountdownFault fault : sweep.faults) {
        kinds += std::string(kinds.empty() ? "" : ", ") + NameOf(fault);
        for (int n = 1; n <= calls; n++) {
            SCOPED_TRACE(std::string(sweep.name) + ", call " + std::to_string(n) + " of " +
                         std::to_string(calls) + ", " + NameOf(fault));
            RunPoint(sweep, fault, n);
            points++;
            if (HasFailure()) return;
        }
    }
    std::cout << "COUNTDOWN | " << sweep.name << " | " << calls << " calls a whole run | " << kinds << " | "
              << points << " points, all held\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, CountdownSweep, testing::ValuesIn(Sweeps),
                         [](const testing::TestParamInfo<Sweep>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
