// Forced into a test build of the Windows platform layer: the system calls
// whose arguments the layer's test reads go to recorders, which note what
// they were given and then make the real call.
#ifndef QUARENDALE_TESTS_WIN32_RECORDING_H
#define QUARENDALE_TESTS_WIN32_RECORDING_H

#include <windows.h>

struct RecordedCalls {
    // The last CreateFileA made for writing.
    char createPath[MAX_PATH];
    DWORD createAccess, createShare, createDisposition, createFlags;
    int createCount;
    // The last RegOpenKeyExA, RegQueryValueExA and RegCloseKey.
    HKEY openRoot;
    char openSubKey[MAX_PATH];
    DWORD openOptions;
    REGSAM openAccess;
    HKEY openedKey;
    int openCount;
    HKEY queryKey;
    char queryValue[MAX_PATH];
    LPDWORD queryReserved;
    LPBYTE queryData;
    DWORD queryOffered;
    int queryCount;
    HKEY closedKey;
    int closeCount;
    // The last SetFileTime: which times it was given, and those given.
    bool creationGiven, accessGiven, writeGiven;
    FILETIME access, write;
    int timesCount;
};
extern struct RecordedCalls Recorded;

HANDLE WINAPI RecordCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile);
LONG WINAPI RecordRegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY key);
LONG WINAPI RecordRegQueryValueExA(HKEY key, LPCSTR value, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                   LPDWORD size);
LONG WINAPI RecordRegCloseKey(HKEY key);
BOOL WINAPI RecordSetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                              const FILETIME* write);

#define CreateFileA RecordCreateFileA
#define RegOpenKeyExA RecordRegOpenKeyExA
#define RegQueryValueExA RecordRegQueryValueExA
#define RegCloseKey RecordRegCloseKey
#define SetFileTime RecordSetFileTime

#endif
