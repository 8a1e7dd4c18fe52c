#include "record/tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace quarendale {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// write may take fewer bytes than asked, so the loop moves on by what was taken. On failure errno
// is left for the caller.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// POSIX has no call that only reads the mask, so it is set to 0 and then put back.
mode_t CurrentUmask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// "out/a.PCK" gives "out", "a.PCK" gives "." and "/a.PCK" gives "/".
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

constexpr size_t kRandomSize = 6;  // mkstemp's XXXXXX

// The mkstemp template of a side name for path (see IsSideName).
std::string SideTemplate(const std::string& path, const char* mark)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string random(kRandomSize, 'X');
    if (name.size() + std::strlen(mark) + kRandomSize > NAME_MAX) return FolderOf(path) + "/" + mark + random;
    return FolderOf(path) + "/" + name + mark + random;
}

std::string TypeFault(mode_t mode)
{
    if (S_ISDIR(mode) || S_ISLNK(mode)) return std::string("is ") + FileTypeName(mode) + ", not a file";
    return "not a regular file";
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time is compared too: a writer can set the last-write time back, but doing so moves
// the change time.
bool SameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

}  // namespace

// Moves temp to path only if nothing is there yet.
bool RenameWithoutReplacing(const std::string& temp, const std::string& path)
{
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Other errors, an existing target (EEXIST) among them, are final, and errno is left as it is
    // for the caller's message.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails as well on an
    // existing name.
    if (::link(temp.c_str(), path.c_str()) != 0) return false;
    ::unlink(temp.c_str());
    return true;
}

const char kTemporaryMark[] = ".tmp-";
const char kAsideMark[] = ".old-";

bool IsSideName(const std::string& name, const std::string& target, const char* mark)
{
    const size_t markSize = std::strlen(mark);
    if (name.size() != target.size() + markSize + kRandomSize) return false;
    if (name.compare(0, target.size(), target) != 0 || name.compare(target.size(), markSize, mark) != 0)
        return false;
    for (size_t i = target.size() + markSize; i < name.size(); i++) {
        const char c = name[i];
        if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z')) return false;
    }
    return true;
}

const char* FileTypeName(mode_t mode)
{
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a folder";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "an entry of unknown type";
    }
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, uint64_t maxSize,
                   bool* tooLarge, struct stat* status)
{
    if (tooLarge) *tooLarge = false;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText();
        return false;
    }
    // Asks the descriptor rather than the path, so type and size belong to the file that was
    // opened even if the name is reused.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = ErrnoText();
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = TypeFault(st.st_mode);
        ::close(fd);
        return false;
    }
    auto refuseAsTooLarge = [&] {
        *error = "larger than " + std::to_string(maxSize) + " bytes";
        if (tooLarge) *tooLarge = true;
        ::close(fd);
        return false;
    };
    if (static_cast<uint64_t>(st.st_size) > maxSize) return refuseAsTooLarge();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // The size is only a hint: read until the end, one byte past the limit
    // at most.
    bytes->clear();
    size_t done = 0;
    // The extra byte lets the end show without growing the buffer: for 100 bytes the first read
    // can fill 100 of 101, and the next returns 0.
    size_t want = static_cast<size_t>(st.st_size) + 1;
    for (;;) {
        // With a limit of 10 the buffer stops at 11 bytes, enough to prove the file too large.
        // UINT64_MAX is left out because adding 1 would wrap to 0.
        if (maxSize != UINT64_MAX && want > maxSize + 1) want = static_cast<size_t>(maxSize + 1);
        if (bytes->size() < want) bytes->resize(want);
        ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = ErrnoText();
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
        if (done > maxSize) return refuseAsTooLarge();
        // A full buffer must grow before the next read, since a read of length 0 also returns 0
        // and would pass for the end. A file claiming 0 bytes goes from 1 byte of room to 65538.
        if (done == bytes->size()) want = bytes->size() * 2 + 65536;
    }
    bytes->resize(done);
    struct stat after;
    if (::fstat(fd, &after) != 0) {
        *error = ErrnoText();
        ::close(fd);
        return false;
    }
    ::close(fd);
    if (!SameVersion(st, after)) {
        *error = "changed while it was read";
        return false;
    }
    if (status) *status = after;
    return true;
}

std::string FileChangedSince(const std::string& path, const struct stat& status)
{
    struct stat now;
    if (::stat(path.c_str(), &now) != 0) return "gone: " + ErrnoText();
    // Identity comes before version, so a file renamed over the path is told apart from one
    // written in place.
    if (now.st_dev != status.st_dev || now.st_ino != status.st_ino) return "replaced by another file";
    if (!SameVersion(now, status)) return "written to";
    return "";
}

std::string CheckOutputPath(const std::string& path, bool force, const std::vector<std::string>& inputs)
{
    struct stat out;
    if (::lstat(path.c_str(), &out) != 0) return errno == ENOENT ? "" : ErrnoText();
    if (!S_ISREG(out.st_mode)) return std::string("output ") + TypeFault(out.st_mode);
    // Device and inode are compared, so another spelling of the path or a hard link to an input is
    // caught. This precedes the force test, so -f does not allow it.
    for (const std::string& input : inputs) {
        struct stat in;
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return "output is the input itself";
    }
    if (!force) return "already exists (use -f to replace it)";
    return "";
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::optional<int64_t> stampTime, std::string* error, bool replace)
{
    std::string temp = SideTemplate(path, kTemporaryMark);
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = ErrnoText();
        return false;
    }
    bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
    if (ok && stampTime) {
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(*stampTime);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ok = ::futimens(fd, times) == 0;
    }
    if (!ok) *error = ErrnoText();
    if (::close(fd) != 0 && ok) {
        *error = ErrnoText();
        ok = false;
    }
    if (ok && !replace) {
        if (!RenameWithoutReplacing(temp, path)) {
            *error = ErrnoText();
            ok = false;
        }
    } else if (ok) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            *error = std::string("output ") + TypeFault(st.st_mode);
            ok = false;
        } else if (::rename(temp.c_str(), path.c_str()) != 0) {
            *error = ErrnoText();
            ok = false;
        }
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string MoveAside(const std::string& path, std::string* error)
{
    // The name is made (empty) first, so that the rename replaces nothing
    // but it.
    std::string aside = SideTemplate(path, kAsideMark);
    int fd = ::mkstemp(aside.data());
    if (fd < 0) {
        *error = ErrnoText();
        return "";
    }
    ::close(fd);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        *error = ErrnoText();
        ::unlink(aside.c_str());
        return "";
    }
    return aside;
}

bool WriteFileIfChanged(const std::string& path, const std::vector<uint8_t>& bytes, bool* written,
                        std::string* error)
{
    std::vector<uint8_t> current;
    std::string ignored;
    // The new length serves as the limit, so a longer file is refused early. Any read failure, a
    // missing file included, leads to a write.
    if (ReadWholeFile(path, &current, &ignored, bytes.size()) && current == bytes) {
        *written = false;
        return true;
    }
    *written = true;
    return WriteFileAtomically(path, bytes, std::nullopt, error);
}

}  // namespace quarendale
