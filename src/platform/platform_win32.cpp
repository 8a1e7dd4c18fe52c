// The platform operations on Windows, with the ANSI calls. Paths and texts
// pass unchanged in the ANSI code page; "\" is already the separator.
#include <windows.h>

#include "platform/platform.h"

// ---- registry -------------------------------------------------------------

static int32_t Win32OpenRegistryKey(const char* subKey, PlatformHandle* key)
{
    HKEY opened;
    LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &opened);
    if (result != ERROR_SUCCESS) return (int32_t)result;
    *key = (PlatformHandle)opened;
    return 0;
}

static int32_t Win32QueryRegistryValue(PlatformHandle key, const char* valueName, uint8_t* data,
                                       uint32_t* size)
{
    DWORD type;
    DWORD capacity = *size;
    LONG result = RegQueryValueExA((HKEY)key, valueName, NULL, &type, data, &capacity);
    *size = capacity;
    return (int32_t)result;
}

static void Win32CloseRegistryKey(PlatformHandle key) { RegCloseKey((HKEY)key); }

// ---- message box ----------------------------------------------------------

static int32_t Win32MessageBox(const char* text, const char* caption, uint32_t style)
{
    return MessageBoxA(NULL, text, caption, style);
}

// ---- payload store: the program's own resources of type "BIN" ---------------

static const uint8_t* Win32FindPayloadRecord(const char* name, uint32_t* size)
{
    // FindResourceA folds the name to upper case, the case the records are
    // stored in; a failure of either call leaves a null resource. The size is
    // the resource's own, so that no record is read past its end.
    HRSRC entry = FindResourceA(NULL, name, "BIN");
    HGLOBAL resource = LoadResource(NULL, entry);
    if (!resource) return 0;
    *size = SizeofResource(NULL, entry);
    return (const uint8_t*)LockResource(resource);
}

// ---- file system ----------------------------------------------------------

static int32_t Win32PathExists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

static int32_t Win32CreateFolder(const char* path) { return CreateDirectoryA(path, NULL) ? 0 : 1; }

// CREATE_ALWAYS truncates an existing file and refuses, leaving it unchanged,
// one that is read-only. It also refuses a hidden or system file unless the
// open asks for the same attributes, so those of an existing file are asked
// for and the file keeps them. A created file is a normal, writable one.
static PlatformHandle Win32OpenForWriting(const char* path)
{
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    DWORD existing = GetFileAttributesA(path);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        attributes = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                              attributes, NULL);
    if (file == INVALID_HANDLE_VALUE || file == NULL) return 0;
    return (PlatformHandle)file;
}

static int32_t Win32WriteFile(PlatformHandle file, const uint8_t* data, uint32_t size)
{
    DWORD written = 0;
    if (!WriteFile((HANDLE)file, data, size, &written, NULL)) return -1;
    return (int32_t)written;
}

static void Win32CloseFile(PlatformHandle file) { CloseHandle((HANDLE)file); }

// A file time counts 100-nanosecond units from 1601-01-01 UTC.
static const int64_t FILE_TIME_UNITS_PER_SECOND = 10000000;
static const int64_t FILE_TIME_AT_1970 = 116444736000000000;
static const int64_t LATEST_SECONDS = (INT64_MAX - FILE_TIME_AT_1970) / FILE_TIME_UNITS_PER_SECOND;

// Converts whole seconds since 1970 to a file time; 0 for a time that has
// none (before 1970, or too late to count).
static int32_t ToFileTime(int64_t seconds, FILETIME* out)
{
    if (seconds < 0 || seconds > LATEST_SECONDS) return 0;
    uint64_t units = (uint64_t)(seconds * FILE_TIME_UNITS_PER_SECOND + FILE_TIME_AT_1970);
    out->dwLowDateTime = (DWORD)units;
    out->dwHighDateTime = (DWORD)(units >> 32);
    return 1;
}

static int32_t Win32SetFileTimes(const char* path, const struct FileTimes* times)
{
    FILETIME access, write;
    if (!ToFileTime(times->lastAccess, &access) || !ToFileTime(times->lastWrite, &write)) return 1;
    HANDLE file =
        CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    BOOL set = SetFileTime(file, NULL, &access, &write);  // creation time left alone
    CloseHandle(file);
    return set ? 0 : 1;
}

// ---- code page ------------------------------------------------------------

// Paths are in the system's ANSI code page, whichever it is.
static int32_t Win32IsLeadByte(uint8_t c) { return IsDBCSLeadByte(c) ? 1 : 0; }

static const struct PlatformOps Win32Ops = {
    Win32OpenRegistryKey,   Win32QueryRegistryValue, Win32CloseRegistryKey, Win32MessageBox,
    Win32FindPayloadRecord, Win32PathExists,         Win32CreateFolder,     Win32OpenForWriting,
    Win32WriteFile,         Win32CloseFile,          Win32SetFileTimes,     Win32IsLeadByte,
};

const struct PlatformOps* PlatformDefaultOps(void) { return &Win32Ops; }
