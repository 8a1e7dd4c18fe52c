#include "record/tool_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarendale {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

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

mode_t CurrentUmask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   uint64_t maxSize, bool* tooLarge)
{
    if (tooLarge) *tooLarge = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText();
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = ErrnoText();
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "not a regular file";
        ::close(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
        *error = "larger than " + std::to_string(maxSize) + " bytes";
        if (tooLarge) *tooLarge = true;
        ::close(fd);
        return false;
    }
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = ErrnoText();
            ::close(fd);
            return false;
        }
        if (n == 0) break;  // shrank while being read
        done += static_cast<size_t>(n);
    }
    bytes->resize(done);
    ::close(fd);
    return true;
}

bool FileModificationTime(const std::string& path, int64_t* seconds, std::string* error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *error = ErrnoText();
        return false;
    }
    *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::optional<int64_t> stampTime, std::string* error)
{
    std::string temp = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = ErrnoText();
        return false;
    }
    bool ok = WriteAll(fd, bytes.data(), bytes.size()) &&
              ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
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
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = ErrnoText();
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool WriteFileIfChanged(const std::string& path, const std::vector<uint8_t>& bytes, bool* written,
                        std::string* error)
{
    std::vector<uint8_t> current;
    std::string ignored;
    if (ReadWholeFile(path, &current, &ignored, bytes.size()) && current == bytes) {
        *written = false;
        return true;
    }
    *written = true;
    return WriteFileAtomically(path, bytes, std::nullopt, error);
}

}  // namespace quarendale
