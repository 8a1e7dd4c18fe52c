#include "support/fake_platform.h"

#include <algorithm>
#include <cctype>

#include "payload/crc32.h"
#include "platform/posix/payload_store_table.h"
#include "update/update_plan.h"

static FakePlatform* Active;
static std::map<intptr_t, std::string> OpenFiles;  // handle -> path
static PlatformOps FakeOps;

static const PlatformOps& Real() { return *PlatformDefaultOps(); }

static int32_t FakeMessageBox(const char* text, const char* caption, uint32_t style)
{
    Active->boxes.push_back({caption, text, style});
    if ((style & 0x0F) != PLATFORM_MB_OKCANCEL) return PLATFORM_IDOK;
    if (Active->answers.empty()) return PLATFORM_IDOK;
    int32_t answer = Active->answers.front();
    Active->answers.pop_front();
    return answer;
}

static const uint8_t* FakeFindPayloadRecord(const char* name, uint32_t* size)
{
    if (!Active->replaceStore) return Real().findPayloadRecord(name, size);
    std::vector<PayloadStoreEntry> entries;
    for (auto& [stored, bytes] : Active->store)
        entries.push_back({stored.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())});
    const uint8_t* found =
        FindPayloadStoreEntry(entries.data(), static_cast<int32_t>(entries.size()), name, size);
    for (auto& [stored, reported] : Active->storeSizes)
        if (found && found == Active->store[stored].data()) *size = reported;
    return found;
}

static int32_t FakeCreateFolder(const char* path)
{
    Active->calls.push_back(std::string("mkdir ") + path);
    if (Active->failCreateFolder.count(path)) return -1;
    return Real().createFolder(path);
}

static PlatformHandle FakeOpenForWriting(const char* path)
{
    Active->calls.push_back(std::string("open ") + path);
    if (Active->failOpen.count(path)) return 0;
    PlatformHandle h = Real().openForWriting(path);
    if (h) OpenFiles[h] = path;
    return h;
}

static int32_t FakeWriteFile(PlatformHandle file, const uint8_t* data, uint32_t size)
{
    const std::string& path = OpenFiles[file];
    Active->calls.push_back("write " + path + " " + std::to_string(size));
    auto fault = Active->shortWrite.find(path);
    if (fault == Active->shortWrite.end()) return Real().writeFile(file, data, size);
    if (fault->second < 0) return -1;
    uint32_t part = std::min<uint32_t>(size, static_cast<uint32_t>(fault->second));
    Real().writeFile(file, data, part);
    return fault->second;
}

static void FakeCloseFile(PlatformHandle file)
{
    Active->calls.push_back("close " + OpenFiles[file]);
    OpenFiles.erase(file);
    Real().closeFile(file);
}

static int32_t FakeSetFileTimes(const char* path, const FileTimes* times)
{
    Active->calls.push_back(std::string("times ") + path);
    Active->timesAsked[path] = *times;
    if (Active->failSetTimes.count(path)) return -1;
    return Real().setFileTimes(path, times);
}

static int32_t FakeIsLeadByte(uint8_t c)
{
    return Active->isLeadByte ? Active->isLeadByte(c) : Real().isLeadByte(c);
}

static int32_t FakeOpenRegistryKey(const char* subKey, PlatformHandle* key)
{
    Active->registryCalls.push_back(std::string("open ") + subKey);
    if (!Active->replaceRegistry) return Real().openRegistryKey(subKey, key);
    if (Active->failOpenKey) return PLATFORM_ERROR_FILE_NOT_FOUND;
    *key = 1;
    return 0;
}

static int32_t FakeQueryRegistryValue(PlatformHandle key, const char* valueName, uint8_t* data,
                                      uint32_t* size)
{
    Active->registryCalls.push_back(std::string("query ") + valueName + " " + std::to_string(*size));
    if (!Active->replaceRegistry) return Real().queryRegistryValue(key, valueName, data, size);
    auto value = Active->registryValues.find(valueName);
    if (value == Active->registryValues.end()) return PLATFORM_ERROR_FILE_NOT_FOUND;
    const std::string& bytes = value->second;
    uint32_t capacity = *size;
    std::copy_n(bytes.begin(), std::min<size_t>(capacity, bytes.size()), data);
    *size = static_cast<uint32_t>(bytes.size());
    return bytes.size() > capacity ? PLATFORM_ERROR_MORE_DATA : 0;
}

static void FakeCloseRegistryKey(PlatformHandle key)
{
    Active->registryCalls.push_back("close");
    if (!Active->replaceRegistry) Real().closeRegistryKey(key);
}

void SealFakeStore(FakePlatform* fake)
{
    fake->checks = PlanChecks{PLAN_CHECKS_MARKER, {}};
    for (int32_t row = 0; row < PLAN_ROW_COUNT; row++) {
        std::string name = PlanRowNames(row).payloadName;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        auto found = fake->store.find(name);
        if (found == fake->store.end()) continue;
        const std::vector<uint8_t>& record = found->second;
        fake->checks.rows[row] = {static_cast<uint32_t>(record.size()),
                                  Crc32(record.data(), static_cast<uint32_t>(record.size()))};
    }
}

void InstallFakePlatform(FakePlatform* fake)
{
    SealFakeStore(fake);
    InstallPlanChecks(&fake->checks);
    Active = fake;
    FakeOps = Real();
    FakeOps.openRegistryKey = FakeOpenRegistryKey;
    FakeOps.queryRegistryValue = FakeQueryRegistryValue;
    FakeOps.closeRegistryKey = FakeCloseRegistryKey;
    FakeOps.messageBox = FakeMessageBox;
    FakeOps.findPayloadRecord = FakeFindPayloadRecord;
    FakeOps.createFolder = FakeCreateFolder;
    FakeOps.openForWriting = FakeOpenForWriting;
    FakeOps.writeFile = FakeWriteFile;
    FakeOps.closeFile = FakeCloseFile;
    FakeOps.setFileTimes = FakeSetFileTimes;
    FakeOps.isLeadByte = FakeIsLeadByte;
    PlatformInstallOps(&FakeOps);
}

void RemoveFakePlatform()
{
    PlatformInstallOps(nullptr);
    InstallPlanChecks(nullptr);
    Active = nullptr;
    OpenFiles.clear();
}
