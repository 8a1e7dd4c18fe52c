// The registry stand-in of the native build: the file that regedit writes
// and imports, either "REGEDIT4" in the ANSI code page or "Windows Registry
// Editor Version 5.00", which regedit writes as UTF-16LE with a byte order
// mark. The file is read as a stream through one small buffer, so neither
// the file nor a value has a size limit; a value is delivered into the
// caller's buffer as it is read, and only its size is kept beyond that.
//
// As an import would: a key may stand in several sections, which add up; the
// last assignment of a value wins; "[-key]" removes a key (and the keys
// below it) and "name"=- a value. A line that cannot be read is reported once
// on stderr, naming the file and the line, and is passed over.
#include "platform/posix/registry_file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/ascii_case.h"

enum {
    READ_BUFFER_SIZE = 4096,
    UNIT_END = -1,    // end of the file
    UNIT_FAULT = -2,  // the file cannot be read on
};

struct RegistryReader {
    const char* path;
    int fd;
    int32_t wide;  // UTF-16LE
    uint8_t buffer[READ_BUFFER_SIZE];
    int32_t length;
    int32_t at;
    int32_t pushedBack;  // a unit given back, or UNIT_END for none
    int32_t line;
    int32_t faultLine;  // the line that the entry being read began on
    int32_t report;     // whether faults go to stderr
    int32_t reported;
};

static struct RegistryReader Reader;
static const char CurrentUserRoot[] = "HKEY_CURRENT_USER\\";
static const char HeaderAnsi[] = "REGEDIT4";
static const char HeaderUnicode[] = "Windows Registry Editor Version 5.00";

static void ReportFault(const char* fault)
{
    if (!Reader.report || Reader.reported) return;
    Reader.reported = 1;
    if (Reader.faultLine > 0)
        fprintf(stderr, "registry file %s, line %d: %s\n", Reader.path, (int)Reader.faultLine, fault);
    else
        fprintf(stderr, "registry file %s: %s\n", Reader.path, fault);
}

static int32_t NextByte(void)
{
    if (Reader.at == Reader.length) {
        ssize_t n;
        do n = read(Reader.fd, Reader.buffer, sizeof Reader.buffer);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            ReportFault(strerror(errno));
            return UNIT_FAULT;
        }
        if (n == 0) return UNIT_END;
        Reader.length = (int32_t)n;
        Reader.at = 0;
    }
    return Reader.buffer[Reader.at++];
}

// The next character: a byte, or a UTF-16 unit in a wide file.
static int32_t NextUnit(void)
{
    int32_t c = Reader.pushedBack;
    if (c != UNIT_END) {
        Reader.pushedBack = UNIT_END;
    } else {
        c = NextByte();
        if (c >= 0 && Reader.wide) {
            int32_t high = NextByte();
            if (high == UNIT_END) {
                ReportFault("the file ends in half a UTF-16 character");
                return UNIT_FAULT;
            }
            c = high < 0 ? high : c | high << 8;
        }
    }
    if (c == '\n') Reader.line++;
    return c;
}

static void PushBack(int32_t c)
{
    if (c == '\n') Reader.line--;
    Reader.pushedBack = c;
}

// Inside a quoted string, after a backslash: the unit it stands for. Only
// "\\" and "\"" are escapes; any other backslash stands for itself.
static int32_t EscapedUnit(void)
{
    int32_t next = NextUnit();
    if (next == '\\' || next == '"') return next;
    PushBack(next);
    return '\\';
}

static void SkipSpaces(void)
{
    int32_t c;
    do c = NextUnit();
    while (c == ' ' || c == '\t' || c == '\r');
    PushBack(c);
}

// Skips the rest of the line, its line feed included.
static void SkipLine(void)
{
    int32_t c;
    do c = NextUnit();
    while (c >= 0 && c != '\n');
}

// Whether only spaces are left on the line; consumes it either way.
static int32_t LineEndsHere(void)
{
    SkipSpaces();
    int32_t c = NextUnit();
    if (c == UNIT_END || c == '\n') return 1;
    if (c >= 0) SkipLine();
    return 0;
}

static int32_t OpenReader(const char* path, int32_t report)
{
    memset(&Reader, 0, sizeof Reader);
    Reader.path = path;
    Reader.pushedBack = UNIT_END;
    Reader.report = report;
    // O_NONBLOCK: a FIFO in the file's place must not wait for a writer.
    Reader.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Reader.fd < 0) {
        ReportFault(strerror(errno));
        return 0;
    }
    struct stat st;
    int32_t statFailed = fstat(Reader.fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode)) {
        ReportFault(statFailed            ? strerror(errno)
                    : S_ISDIR(st.st_mode) ? "is a folder, not a file"
                                          : "not a regular file");
        close(Reader.fd);
        return 0;
    }
    fcntl(Reader.fd, F_SETFL, fcntl(Reader.fd, F_GETFL) & ~O_NONBLOCK);

    int32_t first = NextByte(), second = NextByte();
    if (first == 0xFF && second == 0xFE) {
        Reader.wide = 1;
    } else if (first == 0xEF && second == 0xBB && NextByte() == 0xBF) {
        // UTF-8 with a mark: read as bytes.
    } else {
        Reader.at = 0;  // both bytes are still in the buffer
    }
    Reader.line = 1;
    // The header line.
    const char* header = 0;
    int32_t c = NextUnit();
    int32_t matchedAnsi = 1, matchedUnicode = 1, n = 0;
    for (; c >= 0 && c != '\n' && c != '\r'; c = NextUnit(), n++) {
        matchedAnsi = matchedAnsi && n < (int32_t)sizeof HeaderAnsi - 1 && c == HeaderAnsi[n];
        matchedUnicode = matchedUnicode && n < (int32_t)sizeof HeaderUnicode - 1 && c == HeaderUnicode[n];
    }
    if (matchedAnsi && n == (int32_t)sizeof HeaderAnsi - 1) header = HeaderAnsi;
    if (matchedUnicode && n == (int32_t)sizeof HeaderUnicode - 1) header = HeaderUnicode;
    PushBack(c);
    if (!header || !LineEndsHere()) {
        Reader.faultLine = 1;
        ReportFault(
            "not a registry file: the first line is neither REGEDIT4 nor "
            "Windows Registry Editor Version 5.00");
        close(Reader.fd);
        return 0;
    }
    return 1;
}

// ---- what one walk of the file looks for ---------------------------------

struct RegistryWalk {
    const char* subKey;
    const char* valueName;  // null: only whether the key exists
    uint8_t* data;
    uint32_t capacity;
    int32_t keyExists;
    int32_t inKey;       // the current section is the key
    int32_t valueState;  // 0 absent, 1 set, -1 unreadable
    uint32_t valueSize;  // the size the value needs, its terminator counted
};

// The current section's name against HKEY_CURRENT_USER\subKey, letter case
// ignored: 2 the key itself, 1 a key above it, 0 another.
static int32_t ReadSectionName(const struct RegistryWalk* walk, int32_t* closed)
{
    size_t rootLength = strlen(CurrentUserRoot), keyLength = strlen(walk->subKey);
    size_t n = 0;
    int32_t equal = 1, c;
    *closed = 0;
    while ((c = NextUnit()) >= 0 && c != '\n') {
        if (c == ']') {
            *closed = 1;
            break;
        }
        char want = n < rootLength               ? CurrentUserRoot[n]
                    : n < rootLength + keyLength ? walk->subKey[n - rootLength]
                                                 : 0;
        equal = equal && want && FoldAsciiCase(c) == FoldAsciiCase(want);
        n++;
    }
    if (c == '\n') PushBack(c);
    if (!equal) return 0;
    if (n == rootLength + keyLength) return 2;
    if (n > rootLength && n < rootLength + keyLength && walk->subKey[n - rootLength] == '\\') return 1;
    return 0;
}

static iconv_t WideToAnsi = (iconv_t)-1;

// Appends one character of a string value in the program's ANSI code page.
static void AppendCharacter(struct RegistryWalk* walk, int32_t deliver, uint32_t* n, int32_t c,
                            int32_t* pendingHigh)
{
    char out[8];
    size_t count = 1;
    out[0] = (char)c;
    if (Reader.wide && c >= 0x80) {
        uint8_t in[4];
        size_t inLeft = 2;
        if (c >= 0xD800 && c <= 0xDBFF) {
            *pendingHigh = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF && *pendingHigh) {
            in[0] = (uint8_t)*pendingHigh;
            in[1] = (uint8_t)(*pendingHigh >> 8);
            in[2] = (uint8_t)c;
            in[3] = (uint8_t)(c >> 8);
            inLeft = 4;
        } else {
            in[0] = (uint8_t)c;
            in[1] = (uint8_t)(c >> 8);
        }
        *pendingHigh = 0;
        if (WideToAnsi == (iconv_t)-1) WideToAnsi = iconv_open("CP932", "UTF-16LE");
        char* from = (char*)in;
        char* to = out;
        size_t outLeft = sizeof out;
        if (WideToAnsi == (iconv_t)-1 || iconv(WideToAnsi, &from, &inLeft, &to, &outLeft) == (size_t)-1) {
            out[0] = '?';  // as the ANSI query gives a character it cannot map
            count = 1;
        } else {
            count = sizeof out - outLeft;
        }
    }
    for (size_t i = 0; i < count; i++, (*n)++)
        if (deliver && *n < walk->capacity) walk->data[*n] = (uint8_t)out[i];
}

static int32_t HexDigit(int32_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the next units are text (ASCII), consumed when they are.
static int32_t ReadWord(const char* text)
{
    for (; *text; text++) {
        int32_t c = NextUnit();
        if (FoldAsciiCase(c) != FoldAsciiCase(*text)) {
            PushBack(c);
            return 0;
        }
    }
    return 1;
}

// Data that cannot be read: the rest of its line is passed over. last is
// the unit read last.
static int64_t Unreadable(int32_t last)
{
    if (last >= 0 && last != '\n') SkipLine();
    return -2;
}

// Reads the data after '=' to the end of its line (or lines), and that
// line's end. Returns the size it needs, -1 for a deletion, -2 for data
// that cannot be read.
static int64_t ReadValueData(struct RegistryWalk* walk, int32_t deliver)
{
    uint32_t n = 0;
    SkipSpaces();
    int32_t c = NextUnit();
    if (c == '-') return LineEndsHere() ? -1 : -2;
    if (c == '"') {
        // In an ANSI file a backslash escapes the byte after it wherever it
        // stands, the second byte of a CP932 character included.
        int32_t pendingHigh = 0;
        for (;;) {
            c = NextUnit();
            if (c < 0 || c == '\n') return -2;
            if (c == '"') break;
            if (c == '\\') c = EscapedUnit();
            AppendCharacter(walk, deliver, &n, c, &pendingHigh);
        }
        if (deliver && n < walk->capacity) walk->data[n] = 0;
        return LineEndsHere() ? (int64_t)n + 1 : -2;
    }
    PushBack(c);
    if (ReadWord("dword:")) {
        uint32_t value = 0;
        int32_t digits = 0;
        while (HexDigit(c = NextUnit()) >= 0 && digits < 9) {
            value = value << 4 | (uint32_t)HexDigit(c);
            digits++;
        }
        PushBack(c);
        int32_t ends = LineEndsHere();
        if (digits == 0 || digits > 8 || !ends) return -2;
        for (int32_t i = 0; i < 4; i++, n++)
            if (deliver && n < walk->capacity) walk->data[n] = (uint8_t)(value >> (8 * i));
        return 4;
    }
    if (!ReadWord("hex")) return Unreadable(0);
    c = NextUnit();
    if (c == '(') {
        while (HexDigit(c = NextUnit()) >= 0) {
        }
        if (c != ')') return Unreadable(c);
        c = NextUnit();
    }
    if (c != ':') return Unreadable(c);
    // Pairs of hex digits, commas between, a backslash continuing the line.
    for (;;) {
        SkipSpaces();
        c = NextUnit();
        if (c == UNIT_END || c == '\n') return n;
        if (c == ',') continue;
        if (c == '\\') {
            if (!LineEndsHere()) return -2;
            continue;
        }
        int32_t low = NextUnit();
        if (HexDigit(c) < 0 || HexDigit(low) < 0) return Unreadable(low);
        if (deliver && n < walk->capacity) walk->data[n] = (uint8_t)(HexDigit(c) << 4 | HexDigit(low));
        n++;
    }
}

// A value line, its opening quote read (or '@' for the default value).
static void ReadValueLine(struct RegistryWalk* walk, int32_t isDefault)
{
    const char* want = walk->valueName;
    int32_t equal = walk->inKey && want && !isDefault, c = 0;
    size_t n = 0;
    if (!isDefault) {
        for (;;) {
            c = NextUnit();
            if (c < 0 || c == '\n') {
                ReportFault("a value name without its closing quote");
                return;
            }
            if (c == '"') break;
            if (c == '\\') c = EscapedUnit();
            equal = equal && want[n] && FoldAsciiCase(c) == FoldAsciiCase(want[n]);
            n++;
        }
        equal = equal && want[n] == 0;
    }
    SkipSpaces();
    c = NextUnit();
    if (c != '=') {
        ReportFault("a value without '='");
        Unreadable(c);
        return;
    }
    int64_t size = ReadValueData(walk, equal);
    if (size == -2) ReportFault("value data that cannot be read");
    if (!equal) return;
    walk->valueState = size == -2 ? -1 : size == -1 ? 0 : 1;
    walk->valueSize = size >= 0 ? (size > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)size) : 0;
}

// Reads the whole file once. Returns 0 when it could be read.
static int32_t WalkRegistryFile(struct RegistryWalk* walk, int32_t report)
{
    const char* path = getenv("QUARENDALE_REGISTRY");
    if (!path || !*path || !OpenReader(path, report)) return 1;
    for (;;) {
        SkipSpaces();
        Reader.faultLine = Reader.line;
        int32_t c = NextUnit();
        if (c == UNIT_END || c == UNIT_FAULT) break;
        if (c == '\n') continue;
        if (c == ';') {
            SkipLine();
        } else if (c == '[') {
            int32_t removal = 0, closed = 0;
            c = NextUnit();
            if (c == '-')
                removal = 1;
            else
                PushBack(c);
            int32_t match = ReadSectionName(walk, &closed);
            if (!closed || !LineEndsHere()) {
                ReportFault("a key without its closing ']'");
                match = 0;
            }
            walk->inKey = !removal && match == 2;
            if (removal && match) {
                walk->keyExists = 0;
                walk->valueState = 0;
            } else if (walk->inKey) {
                walk->keyExists = 1;
            }
        } else if (c == '"' || c == '@') {
            ReadValueLine(walk, c == '@');
        } else {
            ReportFault("neither a key, a value nor a comment");
            PushBack(c);
            SkipLine();
        }
    }
    close(Reader.fd);
    return 0;
}

enum { KEY_NAME_SIZE = 256 };
static char OpenedKey[KEY_NAME_SIZE];

int32_t RegistryFileOpenKey(const char* subKey, PlatformHandle* key)
{
    if (strlen(subKey) >= sizeof OpenedKey) return PLATFORM_ERROR_FILE_NOT_FOUND;
    struct RegistryWalk walk;
    memset(&walk, 0, sizeof walk);
    walk.subKey = subKey;
    if (WalkRegistryFile(&walk, 1) != 0 || !walk.keyExists) return PLATFORM_ERROR_FILE_NOT_FOUND;
    strcpy(OpenedKey, subKey);
    *key = 1;
    return 0;
}

// Strings count their terminator, as the Windows query does.
int32_t RegistryFileQueryValue(PlatformHandle key, const char* valueName, uint8_t* data, uint32_t* size)
{
    (void)key;  // the one key opened last
    struct RegistryWalk walk;
    memset(&walk, 0, sizeof walk);
    walk.subKey = OpenedKey;
    walk.valueName = valueName;
    walk.data = data;
    walk.capacity = *size;
    if (WalkRegistryFile(&walk, 0) != 0 || !walk.keyExists || walk.valueState == 0)
        return PLATFORM_ERROR_FILE_NOT_FOUND;
    if (walk.valueState < 0) return PLATFORM_ERROR_INVALID_DATA;
    if (walk.valueSize > *size) {
        *size = walk.valueSize;  // too large: nothing usable
        return PLATFORM_ERROR_MORE_DATA;
    }
    *size = walk.valueSize;
    return 0;
}

void RegistryFileCloseKey(PlatformHandle key) { (void)key; }
