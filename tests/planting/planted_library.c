/* A library planted beside a program under a system library's name. If it is
 * ever loaded, it announces itself twice: it exports PlantedLibraryMarker, and
 * as soon as it is attached it writes planted-library-ran.txt beside itself,
 * which shows that its code ran whatever the program does next. */
#include <windows.h>

__declspec(dllexport) int PlantedLibraryMarker(void) { return 1; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH + 32];
        DWORD n = GetModuleFileNameA(instance, path, MAX_PATH);
        while (n > 0 && path[n - 1] != '\\') n--;
        lstrcpyA(path + n, "planted-library-ran.txt");
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, "planted library ran\r\n", 21, &written, NULL);
            CloseHandle(file);
        }
    }
    return TRUE;
}
