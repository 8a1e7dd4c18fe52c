// A platform table for tests: records every message box and file operation,
// answers the question from a script, serves payload records from a map and
// injects faults; everything else goes to the real platform of the build.
#ifndef QUARENDALE_TESTS_SUPPORT_FAKE_PLATFORM_H
#define QUARENDALE_TESTS_SUPPORT_FAKE_PLATFORM_H

#include <csetjmp>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "update/plan_checks.h"

struct RecordedBox {
    std::string caption;
    std::string text;  // CP932 bytes as passed
    uint32_t style;
};

// The operations the countdown counts, each call by call through a run.
enum class CountedOperation { Registry, PathExists, CreateFolder, Open, Write, Close, SetTimes };
enum { COUNTED_OPERATION_COUNT = 7 };

// What the countdown does to the Nth call: fails it alone, fails it and
// every later call of the operation, or stops the run there as a crash
// would (before the call has any effect).
enum class CountdownFault { Once, FromThenOn, Stop };

// As SQLite's test file system does: fail the Nth call of one operation,
// counting every call of it or only those on one path (the path as the
// program passes it; for the registry "open", "query" or "close").
// A failed registry call answers PLATFORM_ERROR_FILE_NOT_FOUND (a close:
// the key stays open); the presence test says nothing is there; a folder is
// not made; an open gives no handle; a write writes nothing and reports -1,
// or with shortWrite writes a part of its bytes and reports that many; a
// close leaves the file open until the fake is removed, as the system would
// at the process's end; times are not set.
struct Countdown {
    bool armed = false;
    CountedOperation operation = CountedOperation::Open;
    std::string path;  // empty: every call of the operation counts
    int32_t n = 0;     // 1: the first call counted
    CountdownFault fault = CountdownFault::Once;
    bool shortWrite = false;
    int32_t part = -1;             // with shortWrite: the bytes written, at most those asked; -1: half
    std::jmp_buf* stop = nullptr;  // where a Stop jumps to; the run's frames are left behind
};

// One counted call: which, of what ("open", "query", "close" for the
// registry; the path, or the written file's), its result (a handle, a
// count, a status; 0 for a close) and whether the countdown failed it.
struct CountedCall {
    CountedOperation operation;
    std::string what;
    int64_t result;
    uint32_t size;  // bytes asked of a write
    bool failed;
};

struct FakePlatform {
    // Answers for boxes with OK and Cancel, in order; OK once they run out.
    std::deque<int32_t> answers;
    std::vector<RecordedBox> boxes;

    // When set, the store holds exactly these records (name as stored),
    // looked up by the native store's own lookup.
    bool replaceStore = false;
    std::map<std::string, std::vector<uint8_t>> store;
    // The size the store reports for a record (name as stored) in place of
    // its bytes' count: a record of gigabytes, faked. Only the first bytes
    // are there, so nothing may read past them.
    std::map<std::string, uint32_t> storeSizes;

    // The check values the run holds the store to: those the build would
    // make from the store as it stands when the fake is installed, or at the
    // last SealFakeStore. A record changed after that is a damaged program.
    PlanChecks checks{};

    // When set, the lead bytes of another code page than CP932.
    int32_t (*isLeadByte)(uint8_t c) = nullptr;

    // Operations in order: "open P", "write P N", "close P", "times P", "mkdir P".
    std::vector<std::string> calls;

    // The times each path was last asked to get, whether or not they could
    // be set.
    std::map<std::string, FileTimes> timesAsked;

    // When set, every key opens and holds exactly these values (name -> the
    // bytes a query delivers, whatever their type), answered as Windows
    // answers: a value larger than the caller's buffer gives PLATFORM_ERROR_MORE_DATA
    // with the buffer's contents undefined (here: the value's first bytes),
    // a missing value PLATFORM_ERROR_FILE_NOT_FOUND.
    bool replaceRegistry = false;
    std::map<std::string, std::string> registryValues;

    // Registry operations in order, failed or not: "open SUBKEY",
    // "query NAME SIZE" (the size offered), "close".
    std::vector<std::string> registryCalls;

    Countdown countdown;
    int32_t countdownCalls = 0;                       // the calls the countdown has counted toward its n
    int32_t callsSeen[COUNTED_OPERATION_COUNT] = {};  // by operation, armed or not
    std::vector<CountedCall> counted;                 // every counted call in order
};

// Arms fake's countdown to fail every call of operation on path, from the
// first on, as a read-only file or a folder the system will not make refuses
// each.
void FailEveryCall(FakePlatform* fake, CountedOperation operation, const std::string& path);

// Makes fake the active platform, its store sealed, until the next
// RemoveFakePlatform.
void InstallFakePlatform(FakePlatform* fake);

// Makes fake->checks from its store as it stands, in the plan's order; a
// payload it lacks gets {0, 0}, as a store built without it would.
void SealFakeStore(FakePlatform* fake);
void RemoveFakePlatform();

#endif
