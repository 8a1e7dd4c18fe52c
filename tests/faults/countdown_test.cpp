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
#include <set>
#include <string>
#include <vector>

#include "faults/run_promise.h"
#include "faults/tree_snapshot.h"
#include "support/fake_platform.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"
#include "update/update_plan.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace {

// An old installation with files outside the plan, in a scratch folder of
// its own, and a test platform whose registry names it and whose store
// holds every row's record.
struct Installation {
    Installation() { WriteOldInstallation(tree); }

    void Prepare(FakePlatform& fake) const
    {
        StoreEveryRow(fake);
        fake.replaceRegistry = true;
        fake.registryValues["DataDir"] = tree.install.string() + '\0';
    }

    testsupport::ScratchDir scratch;
    const OldInstallation tree{
        scratch.path(), fs::path(scratch.path()) / "game", {}};  // the registry is the fake's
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
    const TreeSnapshot original = SnapshotTree(at.tree.root.string());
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
        const Promise p = PromiseOf(fake, at.tree.install.string(), !finished);
        ExpectBoxes(fake.boxes, p.boxes);
        if (!p.targetPath.empty() && finished) {
            EXPECT_EQ(std::string(TargetPath), p.targetPath);
        }
        ExpectTreeHeld(original, SnapshotTree(at.tree.root.string()), at.tree, p);
        if (finished) return;
    }
    // Run again after the stop: the release exactly, all else as it was.
    FakePlatform again;
    RunWithoutFaults(at, again);
    SCOPED_TRACE("the run after the stop");
    ExpectBoxes(again.boxes, {Question, Box(Message::Finished())});
    Promise whole;
    whole.rowsDone = PLAN_ROW_COUNT;
    ExpectTreeHeld(original, SnapshotTree(at.tree.root.string()), at.tree, whole);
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
