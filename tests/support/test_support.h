// What every test program may need: a scratch folder, small files read and
// written whole, hand-written token streams and records, and a process runner.
#ifndef QUARENDALE_TESTS_SUPPORT_TEST_SUPPORT_H
#define QUARENDALE_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
// The same as strings of bytes.
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
void SetTimes(const std::string& path, int64_t seconds, long nanoseconds = 0);
int64_t ModificationTime(const std::string& path);
int64_t AccessTime(const std::string& path);
// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> ListFolder(const std::string& path);

// Text shaped like script files, and bytes that barely compress.
Bytes TextBytes(size_t size, unsigned seed);
Bytes NoiseBytes(size_t size, unsigned seed);

// Hand-written token streams (support/stream_writer.h writes any other), so
// that the record checks are tested without the packer.
Bytes LiteralStream(const Bytes& literals);
// "A" then long copies at offset 1: unpacks to exactly unpackedSize bytes
// of 'A' (unpackedSize at least 3).
Bytes RunStream(uint32_t unpackedSize);
Bytes RecordOf(const Bytes& stream, int32_t stampTime);
// The record of a literal-only stream of content.
Bytes LiteralRecord(const std::string& content, int32_t stampTime);

struct ProcessResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    int timeoutSeconds = 120;              // then the process is killed
    std::string input;                     // all of standard input; empty: at its end at once
    std::vector<std::string> environment;  // NAME=value, over this process's own
    std::string stdoutPath;                // where standard output goes; empty: captured
    bool errorsToOut = false;              // standard error into the same file, as 2>&1
};

// Runs program with args (no shell), capturing both output streams.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// The lines of text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

}  // namespace testsupport

#endif
