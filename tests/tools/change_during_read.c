// Preloaded into a tool under test, so that a file changes at a known step
// of its read rather than by a race. The file QUARENDALE_TEST_CHANGED_FILE
// is changed once: when QUARENDALE_TEST_CHANGE_AT is "read", as soon as the
// tool's first read of it has returned bytes; when it is "close", as the
// tool closes it after reading. It is changed by renaming
// QUARENDALE_TEST_REPLACEMENT over it or, with no replacement given, by
// writing more bytes to its end.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static atomic_int changed;

static int IsWatchedFile(int fd, const char* step)
{
    const char* path = getenv("QUARENDALE_TEST_CHANGED_FILE");
    const char* at = getenv("QUARENDALE_TEST_CHANGE_AT");
    struct stat opened, named;
    return path && at && strcmp(at, step) == 0 && atomic_load(&changed) == 0 && fstat(fd, &opened) == 0 &&
           stat(path, &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

static void ChangeFile(void)
{
    if (atomic_exchange(&changed, 1) != 0) return;
    const char* path = getenv("QUARENDALE_TEST_CHANGED_FILE");
    const char* replacement = getenv("QUARENDALE_TEST_REPLACEMENT");
    if (replacement && *replacement) {
        if (rename(replacement, path) != 0) perror("change_during_read: rename");
        return;
    }
    int fd = open(path, O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, "appended", 8) != 8) perror("change_during_read: append");
    if (fd >= 0) close(fd);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    static ssize_t (*next)(int, void*, size_t);
    if (!next) next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    ssize_t n = next(fd, buffer, size);
    if (n > 0 && IsWatchedFile(fd, "read")) ChangeFile();
    return n;
}

int close(int fd)
{
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int watched = IsWatchedFile(fd, "close");
    int result = next(fd);
    if (watched) ChangeFile();
    return result;
}
