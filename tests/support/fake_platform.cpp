/*
 * Swaps entries of the platform's operation table for functions that record each call and can fail
 * it, while a FakePlatform is installed. A counted operation first passes through Counted, which
 * logs it and may fail it or jump out of the run; it then usually goes on to the real platform,
 * and Answered adds the result to the log. The state is global, so one fake can be active at a
 * time, and RemoveFakePlatform must run before that object goes away.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <csetjmp>

#include "payload/crc32.h"
#include "platform/posix/payload_store_table.h"
#include "support/update_fixtures.h"
#include "update/apply_update.h"
#include "update/update_plan.h"

// Not owned, and used by the fake operations without a null check.
static FakePlatform* Active;
// Filled by an open that succeeds and emptied by a close that goes through; what remains is closed
// when the fake is removed.
static std::map<intptr_t, std::string> OpenFiles;  // handle -> path
static PlatformOps FakeOps;

// Goes past the installed table, through which a fake would end up calling itself.
static const PlatformOps& Real() { return *PlatformDefaultOps(); }

// Logs a call of operation and says whether the countdown fails it; a stop
// jumps out of the run from here. Called first in each operation, before
// any object of the operation's own is made, so that the jump leaves none
// behind.
static bool Counted(CountedOperation operation, const char* what, uint32_t size = 0)
{
    const Countdown& countdown = Active->countdown;
    ++Active->callsSeen[static_cast<int>(operation)];
    bool hit = false;
    if (countdown.armed && countdown.operation == operation &&
        (countdown.path.empty() || countdown.path == what)) {
        // Only calls that match both operation and path advance this count, so with n = 2 and a
        // path set, the second call on that path is hit however many others lie between.
        const int32_t seen = ++Active->countdownCalls;
        // With n = 2, FromThenOn gives miss, hit, hit, while Once gives miss, hit, miss.
        hit = countdown.fault == CountdownFault::FromThenOn ? seen >= countdown.n : seen == countdown.n;
    }
    // Logged before the jump, so a stopped call is still on record, with result 0.
    Active->counted.push_back({operation, what, 0, size, hit});
    if (hit && countdown.fault == CountdownFault::Stop) std::longjmp(*countdown.stop, 1);
    return hit;
}

// Fills in the entry Counted pushed last. This holds because no other counted call comes between
// the two: the fakes call Real() and not the installed table.
template <typename T>
static T Answered(T result)
{
    Active->counted.back().result = static_cast<int64_t>(result);
    return result;
}

static int32_t FakeMessageBox(const char* text, const char* caption, uint32_t style)
{
    Active->boxes.push_back({caption, text, style});
    // The low four bits of the style select the buttons. A box without Cancel is recorded but uses
    // up no scripted answer.
    if ((style & 0x0F) != PLATFORM_MB_OKCANCEL) return PLATFORM_IDOK;
    if (Active->answers.empty()) return PLATFORM_IDOK;
    int32_t answer = Active->answers.front();
    Active->answers.pop_front();
    return answer;
}

static const uint8_t* FakeFindPayloadRecord(const char* name, uint32_t* size)
{
    if (!Active->replaceStore) return Real().findPayloadRecord(name, size);
    // Built anew for each lookup, so changes to the store between calls are seen. The entries only
    // point at the map's names and bytes, so a record that is found stays valid after this vector
    // is gone, as long as the test leaves it in the store.
    std::vector<PayloadStoreEntry> entries;
    for (auto& [stored, bytes] : Active->store) {
        auto reported = Active->storeSizes.find(stored);
        const uint32_t recordSize =
            reported != Active->storeSizes.end() ? reported->second : static_cast<uint32_t>(bytes.size());
        entries.push_back({stored.c_str(), bytes.data(), recordSize});
    }
    return FindPayloadStoreEntry(entries.data(), static_cast<int32_t>(entries.size()), name, size);
}

static int32_t FakePathExists(const char* path)
{
    if (Counted(CountedOperation::PathExists, path)) return Answered(0);
    return Answered(Real().pathExists(path));
}

static int32_t FakeCreateFolder(const char* path)
{
    const bool countdownFails = Counted(CountedOperation::CreateFolder, path);
    Active->calls.push_back(std::string("mkdir ") + path);
    if (countdownFails) return Answered(-1);
    return Answered(Real().createFolder(path));
}

static PlatformHandle FakeOpenForWriting(const char* path)
{
    const bool countdownFails = Counted(CountedOperation::Open, path);
    Active->calls.push_back(std::string("open ") + path);
    if (countdownFails) return Answered<PlatformHandle>(0);
    PlatformHandle h = Real().openForWriting(path);
    if (h) OpenFiles[h] = path;
    return Answered(h);
}

static int32_t FakeWriteFile(PlatformHandle file, const uint8_t* data, uint32_t size)
{
    // A reference, not a copy, so a stop inside Counted leaves no string undestroyed.
    const std::string& path = OpenFiles[file];
    const bool countdownFails = Counted(CountedOperation::Write, path.c_str(), size);
    Active->calls.push_back("write " + path + " " + std::to_string(size));
    if (countdownFails) {
        const Countdown& countdown = Active->countdown;
        if (!countdown.shortWrite) return Answered(-1);
        // Of 5 bytes asked, part = -1 writes 2, part = 3 writes 3, and part = 100 is cut to 5.
        // These bytes really reach the file.
        const uint32_t part =
            countdown.part < 0 ? size / 2 : std::min<uint32_t>(size, static_cast<uint32_t>(countdown.part));
        Real().writeFile(file, data, part);
        return Answered(static_cast<int32_t>(part));
    }
    return Answered(Real().writeFile(file, data, size));
}

static void FakeCloseFile(PlatformHandle file)
{
    const std::string& path = OpenFiles[file];
    const bool countdownFails = Counted(CountedOperation::Close, path.c_str());
    // Must come before the erase below, which destroys the string path refers to.
    Active->calls.push_back("close " + path);
    // The entry stays in OpenFiles, so the handle can still be closed when the fake is removed.
    if (countdownFails) return;
    OpenFiles.erase(file);
    Real().closeFile(file);
}

static int32_t FakeSetFileTimes(const char* path, const FileTimes* times)
{
    const bool countdownFails = Counted(CountedOperation::SetTimes, path);
    Active->calls.push_back(std::string("times ") + path);
    Active->timesAsked[path] = *times;
    if (countdownFails) return Answered(-1);
    return Answered(Real().setFileTimes(path, times));
}

static int32_t FakeIsLeadByte(uint8_t c)
{
    return Active->isLeadByte ? Active->isLeadByte(c) : Real().isLeadByte(c);
}

static int32_t FakeOpenRegistryKey(const char* subKey, PlatformHandle* key)
{
    const bool countdownFails = Counted(CountedOperation::Registry, "open");
    Active->registryCalls.push_back(std::string("open ") + subKey);
    if (countdownFails) return Answered(PLATFORM_ERROR_FILE_NOT_FOUND);
    // With the registry replaced, any subkey opens and gets the same handle, which the query and
    // close fakes then ignore.
    if (!Active->replaceRegistry) return Answered(Real().openRegistryKey(subKey, key));
    *key = 1;
    return Answered(0);
}

static int32_t FakeQueryRegistryValue(PlatformHandle key, const char* valueName, uint8_t* data,
                                      uint32_t* size)
{
    const bool countdownFails = Counted(CountedOperation::Registry, "query");
    Active->registryCalls.push_back(std::string("query ") + valueName + " " + std::to_string(*size));
    if (countdownFails) return Answered(PLATFORM_ERROR_FILE_NOT_FOUND);
    if (!Active->replaceRegistry) return Answered(Real().queryRegistryValue(key, valueName, data, size));
    auto value = Active->registryValues.find(valueName);
    if (value == Active->registryValues.end()) return Answered(PLATFORM_ERROR_FILE_NOT_FOUND);
    const std::string& bytes = value->second;
    // The size is read as the buffer's room before it is overwritten with the value's full length.
    // A 10-byte value offered 4 bytes copies 4, sets the size to 10 and answers
    // PLATFORM_ERROR_MORE_DATA; offered 10, it copies them all and answers 0.
    uint32_t capacity = *size;
    std::copy_n(bytes.begin(), std::min<size_t>(capacity, bytes.size()), data);
    *size = static_cast<uint32_t>(bytes.size());
    return Answered(bytes.size() > capacity ? PLATFORM_ERROR_MORE_DATA : 0);
}

static void FakeCloseRegistryKey(PlatformHandle key)
{
    const bool countdownFails = Counted(CountedOperation::Registry, "close");
    Active->registryCalls.push_back("close");
    if (countdownFails) return;
    if (!Active->replaceRegistry) Real().closeRegistryKey(key);
}

void FailEveryCall(FakePlatform* fake, CountedOperation operation, const std::string& path)
{
    fake->countdown.armed = true;
    fake->countdown.operation = operation;
    fake->countdown.path = path;
    // Every match is hit even if countdownCalls is already above 0, since FromThenOn compares with
    // >=. The setting of shortWrite is left as the test made it.
    fake->countdown.n = 1;
    fake->countdown.fault = CountdownFault::FromThenOn;
}

void SealFakeStore(FakePlatform* fake)
{
    fake->checks = PlanChecks{PLAN_CHECKS_MARKER, {}};
    const std::vector<std::string> stored = StoredPayloadNames();
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
        auto found = fake->store.find(stored[index]);
        // The row keeps the zeros it was given above.
        if (found == fake->store.end()) continue;
        const std::vector<uint8_t>& record = found->second;
        // Takes the true byte count and not the one in storeSizes, so a faked size disagrees with
        // the sealed value.
        fake->checks.rows[index] = {static_cast<uint32_t>(record.size()),
                                    Crc32(record.data(), static_cast<uint32_t>(record.size()))};
    }
}

void InstallFakePlatform(FakePlatform* fake)
{
    SealFakeStore(fake);
    InstallPlanChecks(&fake->checks);
    Active = fake;
    // Has to precede the assignments below, which it would otherwise undo; entries not assigned
    // keep the real functions.
    FakeOps = Real();
    FakeOps.openRegistryKey = FakeOpenRegistryKey;
    FakeOps.queryRegistryValue = FakeQueryRegistryValue;
    FakeOps.closeRegistryKey = FakeCloseRegistryKey;
    FakeOps.messageBox = FakeMessageBox;
    FakeOps.findPayloadRecord = FakeFindPayloadRecord;
    FakeOps.pathExists = FakePathExists;
    FakeOps.createFolder = FakeCreateFolder;
    FakeOps.openForWriting = FakeOpenForWriting;
    FakeOps.writeFile = FakeWriteFile;
    FakeOps.closeFile = FakeCloseFile;
    FakeOps.setFileTimes = FakeSetFileTimes;
    FakeOps.isLeadByte = FakeIsLeadByte;
    PlatformInstallOps(&FakeOps);
}

// Closes every file the run left open (a failed close, a stop), as the
// system does when a process ends.
static void CloseLeftOpenFiles()
{
    // Closed through Real(), so these closes are neither logged nor failed by the countdown, and
    // Active may already be null.
    for (auto& [handle, path] : OpenFiles) Real().closeFile(handle);
    OpenFiles.clear();
}

void RemoveFakePlatform()
{
    PlatformInstallOps(nullptr);
    InstallPlanChecks(nullptr);
    Active = nullptr;
    CloseLeftOpenFiles();
}
