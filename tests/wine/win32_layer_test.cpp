// The Windows platform layer's own calls, read as the system receives them:
// built with win32_recording.h forced into platform_win32.cpp and run under
// Wine. Prints one line per check; the exit status is the number that failed.
//
//   win32_layer_test FOLDER CODEPAGE   (the ANSI code page the system must have)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/update_plan.h"
#include "update/update_run.h"
#include "wine/win32_recording.h"

// Runs the platform layer's file, registry, time and lead-byte operations and compares the
// arguments that reached the system with the expected ones. Calls made by the layer enter the
// recorders below, which note them in this one shared struct and forward them to the real
// functions. Each group of file, registry and time checks zeroes the struct just before the
// operation under test, so counts and values belong to that operation alone. Results are also read
// back from disk by calls that bypass the recorders, since the macros are undone here. Failed
// checks add to a single counter that main returns.
struct RecordedCalls Recorded;

#undef CreateFileA
#undef RegOpenKeyExA
#undef RegQueryValueExA
#undef RegCloseKey
#undef SetFileTime

HANDLE WINAPI RecordCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // Opens that don't ask to write pass through unrecorded, so createCount counts write opens
    // only and a read by the layer can't overwrite the arguments under test.
    if (access & GENERIC_WRITE) {
        lstrcpynA(Recorded.createPath, path, MAX_PATH);
        Recorded.createAccess = access;
        Recorded.createShare = share;
        Recorded.createDisposition = disposition;
        Recorded.createFlags = flags;
        Recorded.createCount++;
    }
    // The #undef above makes this the system's function; with the macro still in force the
    // recorder would call itself without end.
    return CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

LONG WINAPI RecordRegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY key)
{
    Recorded.openRoot = root;
    lstrcpynA(Recorded.openSubKey, subKey, MAX_PATH);
    Recorded.openOptions = options;
    Recorded.openAccess = access;
    Recorded.openCount++;
    // The real call comes first because the key exists only afterwards. A failed open is still
    // counted but leaves openedKey NULL, as *key then holds nothing usable.
    LONG result = RegOpenKeyExA(root, subKey, options, access, key);
    Recorded.openedKey = result == ERROR_SUCCESS ? *key : NULL;
    return result;
}

LONG WINAPI RecordRegQueryValueExA(HKEY key, LPCSTR value, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                   LPDWORD size)
{
    Recorded.queryKey = key;
    lstrcpynA(Recorded.queryValue, value, MAX_PATH);
    Recorded.queryReserved = reserved;
    Recorded.queryData = data;
    // Read before the real call, which replaces *size with the number of bytes the value takes.
    // The layer must pass a non-null size, since it is dereferenced here.
    Recorded.queryOffered = *size;
    Recorded.queryCount++;
    return RegQueryValueExA(key, value, reserved, type, data, size);
}

LONG WINAPI RecordRegCloseKey(HKEY key)
{
    Recorded.closedKey = key;
    Recorded.closeCount++;
    return RegCloseKey(key);
}

BOOL WINAPI RecordSetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                              const FILETIME* write)
{
    Recorded.creationGiven = creation != NULL;
    Recorded.accessGiven = access != NULL;
    Recorded.writeGiven = write != NULL;
    // The values are copied because the pointers belong to the caller. A time passed as NULL
    // leaves its field as it was, so the flags above tell a missing time from a zero one.
    if (access) Recorded.access = *access;
    if (write) Recorded.write = *write;
    Recorded.timesCount++;
    return SetFileTime(file, creation, access, write);
}

static int Failures;

// A failure is counted and the run goes on, so one bad case doesn't hide the results of those
// after it.
static void Check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "  ok   " : "  FAIL ", what.c_str());
    if (!ok) Failures++;
}

static std::string Hex(DWORD v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", (unsigned long)v);
    return text;
}

// Leaves a 9-byte file carrying the given attributes; 0 means leave it as created.
static void WriteOldWithAttributes(const std::string& path, DWORD attributes)
{
    // CREATE_ALWAYS with normal attributes is denied on an existing hidden or system file, so
    // those are cleared first. On a missing file this call just fails, harmlessly.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD n;
    WriteFile(f, "old bytes", 9, &n, NULL);
    CloseHandle(f);
    // Set after the handle is closed, so the file's final attributes don't depend on how it was
    // created.
    if (attributes) SetFileAttributesA(path.c_str(), attributes);
}

// Returns at most 63 bytes, enough for the short texts written here. The text for a failed open
// matches no expected content, so it fails the comparison.
static std::string Content(const std::string& path)
{
    char bytes[64] = {};
    DWORD n = 0;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return "(cannot read)";
    ReadFile(f, bytes, sizeof bytes - 1, &n, NULL);
    CloseHandle(f);
    return std::string(bytes, n);
}

// An existing file's hidden and system attributes are asked for, so the
// open does not refuse it and it keeps them; others get a normal file.
static void OpenForWriting(const std::string& folder)
{
    const struct Case {
        const char* name;
        bool exists;
        DWORD attributes;  // of the existing file
        DWORD asked;       // what the open must ask for
    } cases[] = {
        {"missing.mes", false, 0, FILE_ATTRIBUTE_NORMAL},
        {"plain.mes", true, 0, FILE_ATTRIBUTE_NORMAL},
        {"archive.mes", true, FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL},
        {"hidden.mes", true, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
        {"system.mes", true, FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
        {"both.mes", true, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    const struct PlatformOps* ops = PlatformDefaultOps();
    for (const Case& c : cases) {
        std::string path = folder + "\\" + c.name;
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
        if (c.exists) WriteOldWithAttributes(path, c.attributes);
        // Clears the previous case's record; without this createCount would reach 2 in the second
        // case.
        std::memset(&Recorded, 0, sizeof Recorded);
        PlatformHandle file = ops->openForWriting(path.c_str());
        Check(file != 0, std::string(c.name) + ": opened");
        Check(Recorded.createCount == 1 && path == Recorded.createPath,
              std::string(c.name) + ": one open of the path");
        Check(Recorded.createAccess == GENERIC_WRITE &&
                  Recorded.createShare == (FILE_SHARE_READ | FILE_SHARE_WRITE) &&
                  Recorded.createDisposition == CREATE_ALWAYS,
              std::string(c.name) + ": write access, others may read and write, CREATE_ALWAYS");
        // Compared for equality, so an extra attribute fails too. For both.mes the file has 0x26
        // (hidden 0x2, system 0x4, archive 0x20) and the open must ask for 0x6.
        Check(Recorded.createFlags == c.asked, std::string(c.name) + ": attributes asked " +
                                                   Hex(Recorded.createFlags) + ", want " + Hex(c.asked));
        if (!file) continue;
        ops->writeFile(file, (const uint8_t*)"new", 3);
        // Must come before Content, which shares the file for reading only and would be refused
        // while a write handle is open.
        ops->closeFile(file);
        // Without truncation the old text would show through: "new" over "old bytes" gives "new
        // bytes".
        Check(Content(path) == "new", std::string(c.name) + ": truncated and written");
        DWORD now = GetFileAttributesA(path.c_str());
        // Archive is masked out because the system may set it on any file that is written; only
        // hidden and system must survive.
        DWORD kept = c.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        Check((now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == kept,
              std::string(c.name) + ": attributes afterwards " + Hex(now));
    }
}

// The key is opened for reading under the current user, the query offered
// the whole of InstallFolder, and only an opened key is closed.
static void Registry()
{
    static const char Key[] = "Software\\TAMBRIC\\quarendale";
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, Key, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    // The size includes the terminator: four characters and a zero make 5.
    RegSetValueExA(key, "DataDir", 0, REG_SZ, (const BYTE*)"C:\\G", 5);
    RegCloseKey(key);

    std::memset(&Recorded, 0, sizeof Recorded);
    int32_t result = ReadInstallFolder();
    Check(result == 1 && std::strcmp(InstallFolder, "C:\\G") == 0, "the folder is read");
    Check(Recorded.openCount == 1 && Recorded.openRoot == HKEY_CURRENT_USER &&
              std::strcmp(Recorded.openSubKey, Key) == 0 && Recorded.openOptions == 0,
          std::string("opened ") + Recorded.openSubKey + " under HKEY_CURRENT_USER with options 0");
    Check(Recorded.openAccess == KEY_READ && KEY_READ == 0x20019,
          "access " + Hex(Recorded.openAccess) + ", KEY_READ");
    // Comparing the pointer with InstallFolder shows that the value goes straight into it, not
    // through a temporary buffer.
    Check(Recorded.queryCount == 1 && Recorded.queryKey == Recorded.openedKey &&
              std::strcmp(Recorded.queryValue, "DataDir") == 0 && Recorded.queryReserved == NULL &&
              Recorded.queryData == (LPBYTE)InstallFolder,
          "DataDir queried into InstallFolder through the opened key, no reserved argument");
    Check(Recorded.queryOffered == 260, "offered " + std::to_string(Recorded.queryOffered) + " bytes");
    Check(Recorded.closeCount == 1 && Recorded.closedKey == Recorded.openedKey,
          "the opened key is closed once");

    // The count delivered is the value's, terminator included, not the
    // buffer's capacity.
    RegCreateKeyExA(HKEY_CURRENT_USER, Key, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    RegSetValueExA(key, "DataDir", 0, REG_SZ, (const BYTE*)"C:\\quarendale", 14);
    RegCloseKey(key);
    const struct PlatformOps* ops = PlatformDefaultOps();
    PlatformHandle opened = 0;
    uint8_t value[260];
    // Goes in as the buffer's capacity, 260, and comes back as the bytes delivered: 13 characters
    // and the terminator, 14.
    uint32_t size = sizeof value;
    result = ops->openRegistryKey(Key, &opened);
    Check(result == 0 && ops->queryRegistryValue(opened, "DataDir", value, &size) == 0 && size == 14 &&
              std::memcmp(value, "C:\\quarendale", 14) == 0,
          "C:\\quarendale delivered as " + std::to_string(size) + " bytes, 14 with its terminator");
    if (result == 0) ops->closeRegistryKey(opened);

    // Removes the key with its values. InstallFolder still holds C:\G from the first read, so the
    // check below also shows that a failed read empties it.
    RegDeleteKeyA(HKEY_CURRENT_USER, Key);
    std::memset(&Recorded, 0, sizeof Recorded);
    result = ReadInstallFolder();
    Check(result == 0 && InstallFolder[0] == 0, "no key: not installed");
    Check(Recorded.openCount == 1 && Recorded.queryCount == 0 && Recorded.closeCount == 0,
          "no key: nothing queried, nothing closed");
}

// Formats without conversion to local time, so results don't depend on the machine's time zone.
// Milliseconds are included so that a stray fraction of a second fails the comparison.
static std::string Utc(const FILETIME& time)
{
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&time, &t)) return "(no time)";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// Asks for the time by path without opening the file, so it neither touches the record nor needs a
// handle.
static std::string LastWrite(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return "(cannot read)";
    return Utc(data.ftLastWriteTime);
}

// Whole seconds since 1970 UTC, 1970 itself included; a time before it has
// no file time and is refused without touching the file. The creation time
// is never set: the file keeps the one it has.
static void SetTimes(const std::string& folder)
{
    const struct Case {
        int64_t access, write;
        const char* accessUtc;  // null: refused
        const char* writeUtc;
    } cases[] = {
        {0, 0, "1970-01-01 00:00:00.000", "1970-01-01 00:00:00.000"},
        {1285294963, 1285294963, "2010-09-24 02:22:43.000", "2010-09-24 02:22:43.000"},
        {1285294963, 0, "2010-09-24 02:22:43.000", "1970-01-01 00:00:00.000"},
        {-1, 0, nullptr, nullptr},
        {0, -1, nullptr, nullptr},
    };
    const struct PlatformOps* ops = PlatformDefaultOps();
    std::string path = folder + "\\times.mes";
    WriteOldWithAttributes(path, 0);
    for (const Case& c : cases) {
        std::string what = "times " + std::to_string(c.access) + ", " + std::to_string(c.write);
        // Taken before the call, as a refused row must leave the time set by the row before it.
        std::string before = LastWrite(path);
        std::memset(&Recorded, 0, sizeof Recorded);
        struct FileTimes times = {c.access, c.write};
        int32_t result = ops->setFileTimes(path.c_str(), &times);
        if (!c.writeUtc) {
            Check(result != 0 && Recorded.timesCount == 0 && LastWrite(path) == before,
                  what + ": refused, the file's times left alone");
            continue;
        }
        Check(result == 0 && Recorded.timesCount == 1, what + ": set");
        Check(!Recorded.creationGiven && Recorded.accessGiven && Recorded.writeGiven,
              what + ": access and write times given, no creation time");
        // Checks the values handed to the system; the next check reads the write time back from
        // the file itself.
        Check(Utc(Recorded.access) == c.accessUtc && Utc(Recorded.write) == c.writeUtc,
              what + ": gave " + Utc(Recorded.access) + " and " + Utc(Recorded.write) + " UTC");
        Check(LastWrite(path) == c.writeUtc, what + ": the file's last write is " + LastWrite(path) + " UTC");
    }
}

// Lead bytes come from the system's ANSI code page: CP932's under a
// Japanese system, none under a Western one.
static void LeadBytes(UINT expectedCodePage)
{
    const struct PlatformOps* ops = PlatformDefaultOps();
    UINT codePage = GetACP();
    Check(codePage == expectedCodePage, "the ANSI code page is " + std::to_string(codePage));
    const struct {
        uint8_t c;
        int32_t lead;  // in CP932
    } cases[] = {{0x5C, 0}, {0x80, 0}, {0x81, 1}, {0x93, 1}, {0x9F, 1}, {0xA0, 0},
                 {0xB1, 0}, {0xE0, 1}, {0xFA, 1}, {0xFC, 1}, {0xFD, 0}};
    for (const auto& c : cases) {
        // Follows the page actually in force, so a wrong system fails the check above without
        // failing each byte as well. Expecting no lead bytes elsewhere holds for single-byte pages
        // such as 1252.
        int32_t lead = codePage == 932 ? c.lead : 0;
        Check((ops->isLeadByte(c.c) != 0) == (lead != 0), Hex(c.c) + (lead ? " leads" : " does not lead"));
    }
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: win32_layer_test FOLDER CODEPAGE\n");
        // Can't be mistaken for a count of failures, as a full run makes 71 checks.
        return 100;
    }
    // The result is ignored because the folder may already exist; its parent must exist, since
    // only one level is created.
    CreateDirectoryA(argv[1], NULL);
    OpenForWriting(argv[1]);
    Registry();
    SetTimes(argv[1]);
    LeadBytes((UINT)std::atoi(argv[2]));
    std::printf("%d failed\n", Failures);
    return Failures;
}
