// The operations the updater needs from the system it runs on, behind one
// header. win32/ provides them with the Windows ANSI calls and is what
// ships; posix/ stands in for them on Linux so that the logic can be run and
// tested there, and never ships. Every operation goes through the table of
// the active platform, so a test can install a table of its own that records
// calls, scripts answers and injects faults, and forwards the rest to the
// default. The entry points and the Windows start-up stand above the seam and
// the run it serves, in main/; nothing here includes the run.
//
// Paths are byte strings in the program's form: "\" between components, bytes
// in the ANSI code page (CP932 for the Japanese system). Texts are CP932.
#ifndef QUARENDALE_PLATFORM_H
#define QUARENDALE_PLATFORM_H

#include <stdint.h>

// Message box styles and answers, with the values Windows gives them.
enum {
    PLATFORM_MB_OK = 0x00,
    PLATFORM_MB_OKCANCEL = 0x01,
    PLATFORM_MB_ICONQUESTION = 0x20,
    PLATFORM_IDOK = 1,
    PLATFORM_IDCANCEL = 2,
};

// Failures of the registry operations, with the numbers Windows gives them;
// 0 is success.
enum {
    PLATFORM_ERROR_FILE_NOT_FOUND = 2,
    PLATFORM_ERROR_INVALID_DATA = 13,
    PLATFORM_ERROR_MORE_DATA = 234,
};

// A handle of an open registry key or an open file. 0 is never a valid one.
typedef intptr_t PlatformHandle;

// The last-access and last-write times to give a file, in whole seconds
// since 1970-01-01 00:00:00 UTC.
struct FileTimes {
    int64_t lastAccess;
    int64_t lastWrite;
};

struct PlatformOps {
    // Opens subKey under the current user's root for reading. Returns 0 and
    // sets *key when the key is open; any other result: not open, nothing to
    // close.
    int32_t (*openRegistryKey)(const char* subKey, PlatformHandle* key);

    // Reads the value valueName of an open key into data, which holds *size
    // bytes; on return *size is the count delivered. Returns 0 when the
    // value's bytes stand at the start of data; any other result (no value,
    // value larger than *size): nothing usable. The value's type is not told.
    int32_t (*queryRegistryValue)(PlatformHandle key, const char* valueName, uint8_t* data, uint32_t* size);

    // Closes a key that openRegistryKey opened.
    void (*closeRegistryKey)(PlatformHandle key);

    // Shows a modal box with no owner window and blocks until it is
    // dismissed. Returns the answer: PLATFORM_IDOK for OK, anything else for
    // Cancel, Escape, the close box or a box that could not be shown.
    int32_t (*messageBox)(const char* text, const char* caption, uint32_t style);

    // The payload record stored under name, compared without regard to ASCII
    // letter case, and in *size the count of bytes the store holds for it;
    // null when the store has none. The bytes stay valid and unchanged until
    // the program exits.
    const uint8_t* (*findPayloadRecord)(const char* name, uint32_t* size);

    // Nonzero when anything (a file, a folder) exists at path.
    int32_t (*pathExists)(const char* path);

    // Creates the last level of path if it can; fails without effect when
    // something of that name exists, the parent is missing or access is
    // refused. Returns 0 on success; callers may ignore the result.
    int32_t (*createFolder)(const char* path);

    // Opens path for writing: creates it when missing, truncates it when it
    // exists, raw bytes, a new file readable and writable. Fails, leaving an
    // existing file unchanged, when the file is read-only, a folder has that
    // name or the parent is missing. Returns the handle, or 0 on failure.
    PlatformHandle (*openForWriting)(const char* path);

    // Writes size bytes with one request. Returns the count written (fewer
    // than size when the device could take no more), or -1 on failure. A
    // request of 0 bytes writes nothing and returns 0.
    int32_t (*writeFile)(PlatformHandle file, const uint8_t* data, uint32_t size);

    // Closes a file that openForWriting opened.
    void (*closeFile)(PlatformHandle file);

    // Sets the last-access and last-write times of the file at path, by path,
    // in whole seconds; the creation time is left alone. Returns 0 on success.
    int32_t (*setFileTimes)(const char* path, const struct FileTimes* times);

    // Nonzero when c is the first byte of a double-byte character in the
    // code page that paths are in: the system's ANSI code page on Windows,
    // CP932 elsewhere.
    int32_t (*isLeadByte)(uint8_t c);
};

// The table this build provides (Windows or POSIX).
const struct PlatformOps* PlatformDefaultOps(void);

// Makes ops the active table; null brings back the default. For tests.
void PlatformInstallOps(const struct PlatformOps* ops);

// The operations, through the active table.
int32_t PlatformOpenRegistryKey(const char* subKey, PlatformHandle* key);
int32_t PlatformQueryRegistryValue(PlatformHandle key, const char* valueName, uint8_t* data, uint32_t* size);
void PlatformCloseRegistryKey(PlatformHandle key);
int32_t PlatformMessageBox(const char* text, const char* caption, uint32_t style);
const uint8_t* PlatformFindPayloadRecord(const char* name, uint32_t* size);
int32_t PlatformPathExists(const char* path);
int32_t PlatformCreateFolder(const char* path);
PlatformHandle PlatformOpenForWriting(const char* path);
int32_t PlatformWriteFile(PlatformHandle file, const uint8_t* data, uint32_t size);
void PlatformCloseFile(PlatformHandle file);
int32_t PlatformSetFileTimes(const char* path, const struct FileTimes* times);
int32_t PlatformIsLeadByte(uint8_t c);

#endif
