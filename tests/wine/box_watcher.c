/*
 * box_watcher: runs a program under Wine and answers its message boxes.
 *
 *   box_watcher.exe [--no-shots] [--timeout SECONDS] [--hold PATH]... [--hide PATH]...
 *                   LOG ANSWER PROGRAM [ARGS...]
 *
 * Starts PROGRAM, waits for each message box (a visible top-level window of
 * class "#32770" that belongs to it) and writes one line per box to LOG:
 *
 *   box N caption=HEX text=HEX buttons=OK,CANCEL default=OK icon=question
 *       rect=LEFT,TOP,RIGHT,BOTTOM answer=ok via=bm_click
 *
 * caption and text are the raw ANSI bytes (GetWindowTextA of the box and of
 * its text control) in hex; buttons lists the visible push buttons; icon is
 * none, question, error, warning, information or other. The box with a
 * Cancel button (the question) gets ANSWER: ok, cancel, escape (a key press)
 * or close (the close box, SC_CLOSE); every other box gets OK. When the
 * program has exited the last line is "exit CODE". Before each box line come
 * "ctl" lines, one per control of the box (id, class, style, text), for the
 * record.
 *
 * --hold PATH keeps PATH open while PROGRAM runs, for reading and sharing
 * only reading, as Windows holds the file of a running program. --hide PATH
 * gives PATH the hidden attribute before the start, and after the exit logs
 * "attributes HEX PATH" with what it has then.
 *
 * Screenshots: unless --no-shots, before pressing anything the watcher writes
 * LOG.boxN.rect (the box's screen rectangle) and waits until the driver has
 * created LOG.boxN.shot, so the driver can grab the screen with the box on it.
 */
#include <windows.h>

#include <shellapi.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_BOXES 32
#define TEXT_CONTROL_ID 0xFFFF
#define ICON_CONTROL_ID 0x14 /* Windows; Wine uses 0x440 */
#define WINE_ICON_CONTROL_ID 0x440
#define SHOT_WAIT_MS 20000
#define CLOSE_WAIT_MS 3000
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740
#endif

static FILE *Log;
static const char *LogPath;
static int TakeShots = 1;

static void LogLine(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vfprintf(Log, fmt, args);
    va_end(args);
    fputc('\n', Log);
    fflush(Log);
}

static void ToHex(const char *bytes, int count, char *out)
{
    static const char digits[] = "0123456789abcdef";
    int i;
    for (i = 0; i < count; i++) {
        out[2 * i] = digits[((unsigned char)bytes[i]) >> 4];
        out[2 * i + 1] = digits[((unsigned char)bytes[i]) & 15];
    }
    out[2 * count] = 0;
}

/* --- finding the boxes ------------------------------------------------- */

struct BoxSearch {
    DWORD processId;
    HWND seen[MAX_BOXES];
    int seenCount;
    HWND found;
};

static int AlreadySeen(const struct BoxSearch *search, HWND hwnd)
{
    int i;
    for (i = 0; i < search->seenCount; i++)
        if (search->seen[i] == hwnd) return 1;
    return 0;
}

static BOOL CALLBACK FindBoxProc(HWND hwnd, LPARAM param)
{
    struct BoxSearch *search = (struct BoxSearch *)param;
    char className[64];
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->processId || !IsWindowVisible(hwnd)) return TRUE;
    if (!GetClassNameA(hwnd, className, sizeof className)) return TRUE;
    if (strcmp(className, "#32770") != 0 || AlreadySeen(search, hwnd)) return TRUE;
    search->found = hwnd;
    return FALSE;
}

/* --- describing a box -------------------------------------------------- */

struct ControlScan {
    HWND textControl;
    HWND iconControl;
    int okVisible, cancelVisible;
    char otherButtons[128];
};

static BOOL CALLBACK ScanControlProc(HWND child, LPARAM param)
{
    struct ControlScan *scan = (struct ControlScan *)param;
    char className[64], text[512], hex[1025];
    int id = GetDlgCtrlID(child);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    int visible = IsWindowVisible(child) ? 1 : 0;
    int length;
    GetClassNameA(child, className, sizeof className);
    length = GetWindowTextA(child, text, sizeof text);
    ToHex(text, length, hex);
    LogLine("ctl id=0x%x class=%s style=0x%08lx visible=%d text=%s", id & 0xFFFF, className,
            (unsigned long)style, visible, hex);

    if (_stricmp(className, "Button") == 0 && visible) {
        if (id == IDOK)
            scan->okVisible = 1;
        else if (id == IDCANCEL)
            scan->cancelVisible = 1;
        else {
            char item[16];
            sprintf(item, "%s%d", scan->otherButtons[0] ? "," : "", id);
            strncat(scan->otherButtons, item, sizeof scan->otherButtons - strlen(scan->otherButtons) - 1);
        }
    }
    if (_stricmp(className, "Static") == 0) {
        if ((id & 0xFFFF) == TEXT_CONTROL_ID) scan->textControl = child;
        if ((id & 0xFFFF) == ICON_CONTROL_ID || (id & 0xFFFF) == WINE_ICON_CONTROL_ID ||
            (style & SS_TYPEMASK) == SS_ICON) {
            if (!scan->iconControl) scan->iconControl = child;
        }
    }
    return TRUE;
}

/* Icon handles do not cross processes under Wine, so the icon is told by its
 * pixels: the control as it stands on the screen is compared with each stock
 * icon drawn on the same background. */
/* A top-down 32-bit bitmap of width x height selected into nothing yet; its
 * pixels are at *pixels while it lives. */
static HBITMAP CreatePixelBitmap(HDC memory, int width, int height, DWORD **pixels)
{
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    *pixels = NULL;
    return CreateDIBSection(memory, &info, DIB_RGB_COLORS, (void **)pixels, NULL, 0);
}

/* A copy of the pixels that outlives their bitmap; NULL when out of memory. */
static DWORD *CopyPixels(const DWORD *pixels, int width, int height)
{
    DWORD *copy = malloc((size_t)width * height * 4);
    if (copy) memcpy(copy, pixels, (size_t)width * height * 4);
    return copy;
}

static DWORD *CaptureScreen(const RECT *rect, int width, int height)
{
    DWORD *pixels, *copy = NULL;
    HDC screen = GetDC(NULL), memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreatePixelBitmap(memory, width, height, &pixels);
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, rect->left, rect->top, SRCCOPY);
        GdiFlush();
        copy = CopyPixels(pixels, width, height);
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return copy;
}

static DWORD *RenderIcon(HICON icon, DWORD background, int width, int height)
{
    DWORD *pixels, *copy = NULL;
    HDC memory = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreatePixelBitmap(memory, width, height, &pixels);
    int i;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        for (i = 0; i < width * height; i++) pixels[i] = background;
        DrawIconEx(memory, 0, 0, icon, 0, 0, 0, NULL, DI_NORMAL);
        GdiFlush();
        copy = CopyPixels(pixels, width, height);
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return copy;
}

/* The stock icon shown in rect: its name, "none" when the area is blank, or
 * "other". */
static const char *MatchIcon(const RECT *rect)
{
    static const struct {
        LPCSTR id;
        const char *name;
    } stock[] = {
        {IDI_QUESTION, "question"},
        {IDI_HAND, "error"},
        {IDI_EXCLAMATION, "warning"},
        {IDI_ASTERISK, "information"},
    };
    int width = rect->right - rect->left, height = rect->bottom - rect->top;
    int count = width * height, i, uniform = 1;
    const char *name = "other";
    DWORD *shown;
    size_t s;
    if (width <= 0 || height <= 0 || width > 256 || height > 256) return "none";
    shown = CaptureScreen(rect, width, height);
    if (!shown) return "unknown";
    for (i = 1; i < count; i++)
        if (shown[i] != shown[0]) uniform = 0;
    if (uniform) name = "none";
    for (s = 0; !uniform && s < sizeof stock / sizeof stock[0]; s++) {
        DWORD *drawn = RenderIcon(LoadIconA(NULL, stock[s].id), shown[0], width, height);
        int same = 0;
        if (!drawn) continue;
        for (i = 0; i < count; i++)
            if ((drawn[i] & 0xFFFFFF) == (shown[i] & 0xFFFFFF)) same++;
        free(drawn);
        if (same * 100 >= count * 98) {
            name = stock[s].name;
            break;
        }
    }
    free(shown);
    return name;
}

static const char *IconName(HWND iconControl)
{
    DWORD_PTR result = 0;
    RECT rect;
    const char *name;
    int tries;
    if (!iconControl || !IsWindowVisible(iconControl)) return "none";
    if (!SendMessageTimeoutA(iconControl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &result))
        return "unknown";
    if (!result) return "none";
    /* The control holds an icon: give a slow machine time to paint it. */
    for (tries = 0;; tries++) {
        GetWindowRect(iconControl, &rect);
        name = MatchIcon(&rect);
        if ((strcmp(name, "other") != 0 && strcmp(name, "none") != 0) || tries == 30) return name;
        Sleep(100);
    }
}

static const char *DefaultButtonName(HWND box)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &result)) return "unknown";
    if (HIWORD(result) != DC_HASDEFID) return "none";
    switch (LOWORD(result)) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "CANCEL";
        default:
            return "other";
    }
}

/* --- screenshots ------------------------------------------------------- */

static void WaitForShot(int number, const RECT *rect)
{
    char rectPath[MAX_PATH], partPath[MAX_PATH], shotPath[MAX_PATH];
    FILE *f;
    int waited;
    if (!TakeShots) return;
    _snprintf(rectPath, sizeof rectPath, "%s.box%d.rect", LogPath, number);
    _snprintf(shotPath, sizeof shotPath, "%s.box%d.shot", LogPath, number);
    /* Written aside and renamed, so the driver never reads half a line. */
    _snprintf(partPath, sizeof partPath, "%s.part", rectPath);
    f = fopen(partPath, "wb");
    if (!f) return;
    fprintf(f, "%ld %ld %ld %ld\n", rect->left, rect->top, rect->right, rect->bottom);
    fclose(f);
    if (!MoveFileA(partPath, rectPath)) return;
    for (waited = 0; waited < SHOT_WAIT_MS; waited += 50) {
        if (GetFileAttributesA(shotPath) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(50);
    }
    LogLine("shot-timeout box %d", number);
}

/* --- pressing ---------------------------------------------------------- */

static int WaitClosed(HWND box, int ms)
{
    int waited;
    for (waited = 0; waited < ms; waited += 20) {
        if (!IsWindow(box) || !IsWindowVisible(box)) return 1;
        Sleep(20);
    }
    return 0;
}

static void PostKey(HWND target, WORD key)
{
    UINT scan = MapVirtualKeyA(key, 0);
    PostMessageA(target, WM_KEYDOWN, key, 1 | (scan << 16));
    PostMessageA(target, WM_KEYUP, key, 1 | (scan << 16) | 0xC0000000u);
}

/* Presses the answer; returns how it got through. */
static const char *Press(HWND box, const char *answer)
{
    if (strcmp(answer, "close") == 0) {
        PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
        if (WaitClosed(box, CLOSE_WAIT_MS)) return "sc_close";
        return "sc_close-failed";
    }
    if (strcmp(answer, "escape") == 0) {
        DWORD thread = GetWindowThreadProcessId(box, NULL);
        GUITHREADINFO info;
        HWND focus = box;
        if (GetForegroundWindow() == box) {
            INPUT keys[2];
            memset(keys, 0, sizeof keys);
            keys[0].type = keys[1].type = INPUT_KEYBOARD;
            keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
            keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
            SendInput(2, keys, sizeof keys[0]);
            if (WaitClosed(box, CLOSE_WAIT_MS)) return "sendinput";
        }
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(thread, &info) && info.hwndFocus) focus = info.hwndFocus;
        PostKey(focus, VK_ESCAPE);
        if (WaitClosed(box, CLOSE_WAIT_MS)) return "posted_key";
        return "escape-failed";
    }
    {
        int id = strcmp(answer, "cancel") == 0 ? IDCANCEL : IDOK;
        HWND button = GetDlgItem(box, id);
        if (button) {
            PostMessageA(button, BM_CLICK, 0, 0);
            if (WaitClosed(box, CLOSE_WAIT_MS)) return "bm_click";
        }
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        if (WaitClosed(box, CLOSE_WAIT_MS)) return "wm_command";
        return "press-failed";
    }
}

static void HandleBox(HWND box, int number, const char *questionAnswer)
{
    struct ControlScan scan;
    char caption[512], text[1024];
    char captionHex[1025], textHex[2049], buttons[160];
    int captionLength, textLength = 0;
    const char *answer, *via, *icon, *defaultButton;
    RECT rect;

    Sleep(300); /* let the box paint before it is described and photographed */
    memset(&scan, 0, sizeof scan);
    EnumChildWindows(box, ScanControlProc, (LPARAM)&scan);
    captionLength = GetWindowTextA(box, caption, sizeof caption);
    if (scan.textControl) textLength = GetWindowTextA(scan.textControl, text, sizeof text);
    ToHex(caption, captionLength, captionHex);
    ToHex(text, textLength, textHex);
    buttons[0] = 0;
    if (scan.okVisible) strcat(buttons, "OK");
    if (scan.cancelVisible) strcat(buttons, buttons[0] ? ",CANCEL" : "CANCEL");
    if (scan.otherButtons[0]) {
        if (buttons[0]) strcat(buttons, ",");
        strncat(buttons, scan.otherButtons, sizeof buttons - strlen(buttons) - 1);
    }
    icon = IconName(scan.iconControl);
    defaultButton = DefaultButtonName(box);
    GetWindowRect(box, &rect);
    answer = scan.cancelVisible ? questionAnswer : "ok";

    WaitForShot(number, &rect);
    via = Press(box, answer);
    LogLine("box %d caption=%s text=%s buttons=%s default=%s icon=%s rect=%ld,%ld,%ld,%ld answer=%s via=%s",
            number, captionHex, textHex, buttons[0] ? buttons : "none", defaultButton, icon, rect.left,
            rect.top, rect.right, rect.bottom, answer, via);
}

/* --- starting the program ---------------------------------------------- */

static int StartProgram(int argc, char **argv, int first, HANDLE *process, DWORD *processId)
{
    char commandLine[4096];
    STARTUPINFOA startup;
    PROCESS_INFORMATION info;
    int i;
    commandLine[0] = 0;
    for (i = first; i < argc; i++) {
        if (i > first) strcat(commandLine, " ");
        strcat(commandLine, "\"");
        strncat(commandLine, argv[i], sizeof commandLine - strlen(commandLine) - 4);
        strcat(commandLine, "\"");
    }
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (CreateProcessA(argv[first], commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
        CloseHandle(info.hThread);
        *process = info.hProcess;
        *processId = info.dwProcessId;
        return 1;
    }
    if (GetLastError() == ERROR_ELEVATION_REQUIRED) {
        /* The program asks for administrator rights: start it as the shell would. */
        SHELLEXECUTEINFOA shell;
        const char *parameters = strchr(commandLine + strlen(argv[first]) + 2, ' ');
        memset(&shell, 0, sizeof shell);
        shell.cbSize = sizeof shell;
        shell.fMask = SEE_MASK_NOCLOSEPROCESS;
        shell.lpVerb = "runas";
        shell.lpFile = argv[first];
        shell.lpParameters = parameters ? parameters + 1 : NULL;
        shell.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExA(&shell) && shell.hProcess) {
            *process = shell.hProcess;
            *processId = GetProcessId(shell.hProcess);
            LogLine("started via runas");
            return 1;
        }
    }
    LogLine("start-failed error=%lu", (unsigned long)GetLastError());
    return 0;
}

int main(int argc, char **argv)
{
    struct BoxSearch search;
    HANDLE process;
    DWORD exitCode = 0, waited = 0, timeoutMs = 90000;
    const char *questionAnswer;
    int argi = 1, boxes = 0, i;
    const char *held[8], *hidden[8];
    HANDLE holds[8];
    int heldCount = 0, hiddenCount = 0;

    while (argi < argc && strncmp(argv[argi], "--", 2) == 0) {
        if (strcmp(argv[argi], "--no-shots") == 0)
            TakeShots = 0, argi++;
        else if (strcmp(argv[argi], "--hold") == 0 && argi + 1 < argc && heldCount < 8)
            held[heldCount++] = argv[argi + 1], argi += 2;
        else if (strcmp(argv[argi], "--hide") == 0 && argi + 1 < argc && hiddenCount < 8)
            hidden[hiddenCount++] = argv[argi + 1], argi += 2;
        else if (strcmp(argv[argi], "--timeout") == 0 && argi + 1 < argc)
            timeoutMs = 1000u * atoi(argv[argi + 1]), argi += 2;
        else
            break;
    }
    if (argc - argi < 3) {
        fprintf(stderr,
                "usage: box_watcher [--no-shots] [--timeout S] [--hold PATH]... [--hide PATH]... "
                "LOG ok|cancel|escape|close PROGRAM [ARGS...]\n");
        return 64;
    }
    LogPath = argv[argi];
    questionAnswer = argv[argi + 1];
    if (strcmp(questionAnswer, "ok") && strcmp(questionAnswer, "cancel") &&
        strcmp(questionAnswer, "escape") && strcmp(questionAnswer, "close")) {
        fprintf(stderr, "box_watcher: unknown answer %s\n", questionAnswer);
        return 64;
    }
    Log = fopen(LogPath, "wb");
    if (!Log) {
        fprintf(stderr, "box_watcher: cannot write %s\n", LogPath);
        return 65;
    }

    for (i = 0; i < hiddenCount; i++) {
        DWORD attributes = GetFileAttributesA(hidden[i]);
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            !SetFileAttributesA(hidden[i], attributes | FILE_ATTRIBUTE_HIDDEN)) {
            LogLine("cannot hide %s (error %lu)", hidden[i], (unsigned long)GetLastError());
            return 4;
        }
    }
    for (i = 0; i < heldCount; i++) {
        holds[i] = CreateFileA(held[i], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (holds[i] == INVALID_HANDLE_VALUE) {
            LogLine("cannot hold %s (error %lu)", held[i], (unsigned long)GetLastError());
            return 4;
        }
    }

    memset(&search, 0, sizeof search);
    if (!StartProgram(argc, argv, argi + 2, &process, &search.processId)) return 3;

    for (;;) {
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) break;
        waited += 50;
        if (waited > timeoutMs) {
            LogLine("timeout");
            TerminateProcess(process, 259);
            return 2;
        }
        search.found = NULL;
        EnumWindows(FindBoxProc, (LPARAM)&search);
        if (search.found && search.seenCount < MAX_BOXES) {
            search.seen[search.seenCount++] = search.found;
            HandleBox(search.found, ++boxes, questionAnswer);
        }
    }
    GetExitCodeProcess(process, &exitCode);
    for (i = 0; i < heldCount; i++) CloseHandle(holds[i]);
    for (i = 0; i < hiddenCount; i++)
        LogLine("attributes 0x%lx %s", (unsigned long)GetFileAttributesA(hidden[i]), hidden[i]);
    LogLine("exit %lu", (unsigned long)exitCode);
    fclose(Log);
    return 0;
}
