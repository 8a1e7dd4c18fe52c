// The platform operations on Linux, standing in for Windows so that the
// program's logic runs and is tested natively.
//
// - Paths come in the program's form; "\" becomes "/" when a path reaches the
//   file system, except where 0x5C is the second byte of a CP932 character.
// - The registry is a file in the format regedit exports and imports, named
//   by QUARENDALE_REGISTRY, so one fixture serves here and under Wine
//   (registry_file_posix.cpp).
// - A message box prints its caption and text on the terminal in UTF-8; the
//   question reads its answer from standard input: "OK" or an empty line is
//   OK, anything else or the end of input Cancel.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/payload_store_table.h"
#include "platform/platform.h"
#include "platform/registry_file_posix.h"

enum { NATIVE_PATH_SIZE = 1024, MESSAGE_UTF8_SIZE = 4096 };

// The one statement of CP932's lead bytes in the program.
static int32_t PosixIsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Maps path to native separators in out. Returns 0 when it does not fit.
static int32_t ToNativePath(const char* path, char* out)
{
    int32_t n = 0;
    for (const char* p = path; *p; p++) {
        if (n >= NATIVE_PATH_SIZE - 2) return 0;
        uint8_t c = (uint8_t)*p;
        if (PosixIsLeadByte(c) && p[1]) {
            out[n++] = *p++;
            out[n++] = *p;
            continue;
        }
        out[n++] = c == '\\' ? '/' : (char)c;
    }
    out[n] = 0;
    return 1;
}

static int32_t EqualIgnoringCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
        if (x != y) return 0;
    }
    return 1;
}

// ---- message boxes --------------------------------------------------------

static void ToUtf8(const char* cp932, char* out, size_t outSize)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    char* in = (char*)cp932;
    size_t inLeft = strlen(cp932), outLeft = outSize - 1;
    char* to = out;
    if (cd != (iconv_t)-1) {
        while (inLeft > 0 && outLeft > 0) {
            if (iconv(cd, &in, &inLeft, &to, &outLeft) != (size_t)-1) break;
            if (errno == E2BIG) break;
            *to++ = '?';  // a byte outside CP932: shown, not dropped
            outLeft--;
            in++;
            inLeft--;
        }
        iconv_close(cd);
    }
    *to = 0;
}

static int32_t PosixMessageBox(const char* text, const char* caption, uint32_t style)
{
    static char captionUtf8[MESSAGE_UTF8_SIZE], textUtf8[MESSAGE_UTF8_SIZE];
    ToUtf8(caption, captionUtf8, sizeof captionUtf8);
    ToUtf8(text, textUtf8, sizeof textUtf8);
    printf("[%s]\n%s\n", captionUtf8, textUtf8);
    if ((style & 0x0F) != PLATFORM_MB_OKCANCEL) {
        printf("[OK]\n\n");
        fflush(stdout);
        return PLATFORM_IDOK;
    }
    printf("[OK] [Cancel] > ");
    fflush(stdout);
    char answer[64];
    int32_t result = PLATFORM_IDCANCEL;
    if (fgets(answer, sizeof answer, stdin)) {
        // An empty line is Enter, which presses the default button, OK.
        size_t n = strcspn(answer, "\r\n");
        if (n == 0 || (n == 2 && EqualIgnoringCase(answer, "OK", 2))) result = PLATFORM_IDOK;
    }
    printf("%s\n\n", result == PLATFORM_IDOK ? "OK" : "Cancel");
    fflush(stdout);
    return result;
}

// ---- payload store --------------------------------------------------------

static const uint8_t* PosixFindPayloadRecord(const char* name, uint32_t* size)
{
    return FindPayloadStoreEntry(PayloadStoreEntries, PayloadStoreEntryCount, name, size);
}

// ---- files and folders ----------------------------------------------------

static int32_t PosixPathExists(const char* path)
{
    char native[NATIVE_PATH_SIZE];
    struct stat st;
    return ToNativePath(path, native) && stat(native, &st) == 0;
}

static int32_t PosixCreateFolder(const char* path)
{
    char native[NATIVE_PATH_SIZE];
    if (!ToNativePath(path, native)) return -1;
    return mkdir(native, 0777) == 0 ? 0 : -1;
}

static PlatformHandle PosixOpenForWriting(const char* path)
{
    char native[NATIVE_PATH_SIZE];
    if (!ToNativePath(path, native)) return 0;
    // A file without any write bit is read-only, as on Windows, even for
    // root, whom the kernel would otherwise let through.
    struct stat st;
    if (stat(native, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return 0;
    int fd = open(native, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? 0 : (PlatformHandle)fd + 1;
}

static int32_t PosixWriteFile(PlatformHandle file, const uint8_t* data, uint32_t size)
{
    if (size == 0) return 0;
    ssize_t n = write((int)(file - 1), data, size);
    return n < 0 ? -1 : (int32_t)n;
}

static void PosixCloseFile(PlatformHandle file) { close((int)(file - 1)); }

static int32_t PosixSetFileTimes(const char* path, const struct FileTimes* times)
{
    char native[NATIVE_PATH_SIZE];
    if (!ToNativePath(path, native)) return -1;
    struct timespec both[2];
    both[0].tv_sec = (time_t)times->lastAccess;
    both[0].tv_nsec = 0;
    both[1].tv_sec = (time_t)times->lastWrite;
    both[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, native, both, 0) == 0 ? 0 : -1;
}

static const struct PlatformOps PosixOps = {
    RegistryFileOpenKey,    RegistryFileQueryValue, RegistryFileCloseKey, PosixMessageBox,
    PosixFindPayloadRecord, PosixPathExists,        PosixCreateFolder,    PosixOpenForWriting,
    PosixWriteFile,         PosixCloseFile,         PosixSetFileTimes,    PosixIsLeadByte,
};

const struct PlatformOps* PlatformDefaultOps(void) { return &PosixOps; }
