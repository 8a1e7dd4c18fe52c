// Routes every platform operation through the active table.
#include "platform/platform.h"

// Null while no table is chosen; Ops() resolves that on the next operation.
static const struct PlatformOps* ActiveOps;

static const struct PlatformOps* Ops(void)
{
    // The default is fetched once and kept, so later operations reuse it until another table is
    // installed.
    if (!ActiveOps) ActiveOps = PlatformDefaultOps();
    return ActiveOps;
}

// Only the pointer is stored, so the table must outlive its use. A handle opened earlier is
// afterwards written and closed through the new table, so switch while none is open.
void PlatformInstallOps(const struct PlatformOps* ops) { ActiveOps = ops; }

int32_t PlatformOpenRegistryKey(const char* subKey, PlatformHandle* key)
{
    // The entry is called without a null check, so an installed table must fill every operation
    // that will be used.
    return Ops()->openRegistryKey(subKey, key);
}

int32_t PlatformQueryRegistryValue(PlatformHandle key, const char* valueName, uint8_t* data, uint32_t* size)
{
    return Ops()->queryRegistryValue(key, valueName, data, size);
}

void PlatformCloseRegistryKey(PlatformHandle key) { Ops()->closeRegistryKey(key); }

int32_t PlatformMessageBox(const char* text, const char* caption, uint32_t style)
{
    return Ops()->messageBox(text, caption, style);
}

const uint8_t* PlatformFindPayloadRecord(const char* name, uint32_t* size)
{
    return Ops()->findPayloadRecord(name, size);
}

int32_t PlatformPathExists(const char* path) { return Ops()->pathExists(path); }

int32_t PlatformCreateFolder(const char* path) { return Ops()->createFolder(path); }

PlatformHandle PlatformOpenForWriting(const char* path) { return Ops()->openForWriting(path); }

int32_t PlatformWriteFile(PlatformHandle file, const uint8_t* data, uint32_t size)
{
    // A short count goes back unchanged; nothing is retried here.
    return Ops()->writeFile(file, data, size);
}

void PlatformCloseFile(PlatformHandle file) { Ops()->closeFile(file); }

int32_t PlatformSetFileTimes(const char* path, const struct FileTimes* times)
{
    return Ops()->setFileTimes(path, times);
}

int32_t PlatformIsLeadByte(uint8_t c) { return Ops()->isLeadByte(c); }
