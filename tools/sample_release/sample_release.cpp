#include "sample_release/sample_release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sample_release/sample_content.h"

std::vector<uint8_t> GenerateSampleFile(const SampleFile& file)
{
    SampleRandom random = SampleRandom::ForName(file.name);
    switch (file.kind) {
    case SampleKind::Executable: return GenerateExecutable(file.size, random);
    case SampleKind::Script: return GenerateScript(file.size, random);
    case SampleKind::Image: return GenerateImage(file.size, random);
    }
    return {};
}

static bool Fail(std::string* error, const std::string& what, const std::string& path)
{
    if (error) *error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

static bool WriteStampedFile(const std::string& path, const std::vector<uint8_t>& bytes,
                             int64_t stamp, std::string* error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(error, "cannot open", path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return Fail(error, "cannot write", path);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return Fail(error, "cannot close", path);

    // Access and modification time alike, in whole seconds, as the updater
    // stamps the installed files.
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(stamp);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Fail(error, "cannot stamp", path);
    return true;
}

bool WriteSampleRelease(const std::string& folder, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        if (error) *error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    for (const SampleFile& file : SampleReleaseFiles()) {
        std::string path = folder + "/" + file.name;
        if (!WriteStampedFile(path, GenerateSampleFile(file), SampleStampTime(file), error)) return false;
    }
    return true;
}
