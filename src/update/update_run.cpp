#include "update/update_run.h"

#include "platform/platform.h"
#include "update/apply_update.h"

const char ProgramCaption[] = "quarendale 1.01";

static const char RegistryKey[] = "Software\\TAMBRIC\\quarendale";
static const char RegistryValue[] = "DataDir";

// Every text is CP932 with single line feeds.
// "quarendaleがインストールされていません。"
static const char NotInstalledText[] =
    "quarendale\x82\xAA\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82"
    "\xDC\x82\xB9\x82\xF1\x81\x42";
// "quarendale.exeが見つかりません。"
static const char NotFoundText[] =
    "quarendale.exe\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// "quarendale Ver1.01\nにアップデートします。\n書き換えてよろしいですか？"
static const char QuestionText[] =
    "quarendale Ver1.01\n"
    "\x82\xC9\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xB5\x82\xDC\x82\xB7\x81\x42\n"
    "\x8F\x91\x82\xAB\x8A\xB7\x82\xA6\x82\xC4\x82\xE6\x82\xEB\x82\xB5\x82\xA2\x82\xC5\x82\xB7\x82\xA9\x81"
    "\x48";
// "プログラムの更新が終了しました。"
static const char FinishedText[] =
    "\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x82\xCC\x8D\x58\x90\x56\x82\xAA\x8F\x49\x97\xB9\x82\xB5\x82\xDC"
    "\x82\xB5\x82\xBD\x81\x42";
// "\nに書き込みできません。"
static const char CannotWriteTail[] =
    "\n"
    "\x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// "書き込みに失敗しました。\nディスク領域が不足しています。\nディスクの空き領域を増やしてから、もう一度実行してください。"
static const char DiskFullText[] =
    "\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42\n"
    "\x83\x66\x83\x42\x83\x58\x83\x4E\x97\xCC\x88\xE6\x82\xAA\x95\x73\x91\xAB\x82\xB5\x82\xC4\x82\xA2\x82\xDC"
    "\x82\xB7\x81\x42\n"
    "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xCC\x8B\xF3\x82\xAB\x97\xCC\x88\xE6\x82\xF0\x91\x9D\x82\xE2\x82\xB5"
    "\x82\xC4\x82\xA9\x82\xE7\x81\x41\x82\xE0\x82\xA4\x88\xEA\x93\x78\x8E\xC0\x8D\x73\x82\xB5\x82\xC4\x82\xAD"
    "\x82\xBE\x82\xB3\x82\xA2\x81\x42";

// The whole cannot-write message: a path of at most 259 bytes, the tail of
// 23 bytes and the terminator.
enum { MESSAGE_BUFFER_SIZE = 283 };
static_assert(MESSAGE_BUFFER_SIZE == (PATH_BUFFER_SIZE - 1) + sizeof CannotWriteTail,
              "the cannot-write message holds the longest path, the tail and the terminator");

int32_t ReadInstallFolder(void)
{
    PlatformHandle key;
    InstallFolder[0] = 0;
    if (PlatformOpenRegistryKey(RegistryKey, &key) != 0) return 0;
    uint32_t size = PATH_BUFFER_SIZE;
    if (PlatformQueryRegistryValue(key, RegistryValue, (uint8_t*)InstallFolder, &size) != 0) {
        InstallFolder[0] = 0;
    } else if (size < PATH_BUFFER_SIZE) {
        InstallFolder[size] = 0;  // a value stored without its terminator still ends here
    } else {
        // A value that fills the whole buffer must carry its own terminator:
        // without one it is no folder the rest of the run could use.
        int32_t terminated = 0;
        for (int32_t i = 0; i < PATH_BUFFER_SIZE; i++)
            if (InstallFolder[i] == 0) terminated = 1;
        if (!terminated) InstallFolder[0] = 0;
    }
    PlatformCloseRegistryKey(key);
    return 1;
}

// True when the byte at index last of text is the second byte of a
// double-byte character, read from the start of the string: a trail byte can
// itself hold a lead value, so only a walk from the start tells them apart.
static int32_t IsLastByteTrail(const char* text, int32_t last)
{
    int32_t i = 0;
    while (i < last) i += PlatformIsLeadByte((uint8_t)text[i]) ? 2 : 1;
    return i > last;
}

int32_t FindGameExecutable(char* path, char* folder)
{
    int32_t n = 0;
    while (folder[n]) n++;
    // Only a backslash that is a character of its own ends the folder; the
    // same byte as the second half of a double-byte character is part of a
    // name.
    if (n > 0 && folder[n - 1] == '\\' && !IsLastByteTrail(folder, n - 1)) folder[n - 1] = 0;
    if (!ComposeExecutablePath(path, folder)) return 0;
    return PlatformPathExists(path) ? 1 : 0;
}

static void ShowCannotWrite(void)
{
    char message[MESSAGE_BUFFER_SIZE];
    int32_t n = 0;
    for (const char* p = TargetPath; *p && n < PATH_BUFFER_SIZE - 1; p++) message[n++] = *p;
    for (const char* p = CannotWriteTail; *p; p++) message[n++] = *p;
    message[n] = 0;
    PlatformMessageBox(message, ProgramCaption, PLATFORM_MB_OK);
}

int UpdateMain(void* instance, void* previousInstance, char* commandLine, int showState)
{
    (void)instance;
    (void)previousInstance;
    (void)commandLine;
    (void)showState;

    ReadInstallFolder();
    if (InstallFolder[0] == 0) {
        PlatformMessageBox(NotInstalledText, ProgramCaption, PLATFORM_MB_OK);
        return 0;
    }
    if (!FindGameExecutable(TargetPath, InstallFolder)) {
        PlatformMessageBox(NotFoundText, ProgramCaption, PLATFORM_MB_OK);
        return 0;
    }
    if (PlatformMessageBox(QuestionText, ProgramCaption, PLATFORM_MB_OKCANCEL | PLATFORM_MB_ICONQUESTION) !=
        PLATFORM_IDOK)
        return 0;

    switch (ApplyUpdate()) {
        case EXTRACT_OK:
            PlatformMessageBox(FinishedText, ProgramCaption, PLATFORM_MB_OK);
            break;
        case EXTRACT_CANNOT_OPEN:
            ShowCannotWrite();
            break;
        case EXTRACT_SHORT_WRITE:
            PlatformMessageBox(DiskFullText, ProgramCaption, PLATFORM_MB_OK);
            break;
        default:  // a missing payload has shown its own message
            break;
    }
    return 0;
}
