/*
 * Gives the tests their scratch folders, file access, hand-built token streams and child
 * processes. Reads, writes and time calls throw std::runtime_error when they fail, while Exists
 * and ListFolder answer with false or with the names gathered so far. RunProcess builds on the
 * others: it feeds the child from a file in a ScratchDir, waits for it, and reads the captured
 * streams back through ReadBytes before that folder goes. Records are layered the same way, with
 * LiteralRecord wrapping the output of LiteralStream in the header that RecordOf writes.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>

#include "support/stream_writer.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and it
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "quarendale-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A stream that did not open stays failed through the write, so this one check also catches a
    // bad path.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& path)
{
    Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool Exists(const std::string& path)
{
    // lstat looks at a link itself, so a symbolic link whose target is gone still counts as
    // existing.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void SetTimes(const std::string& path, int64_t seconds, long nanoseconds)
{
    struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                {static_cast<time_t>(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set times of " + path);
}

int64_t ModificationTime(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st.st_mtim.tv_sec;
}

int64_t AccessTime(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st.st_atim.tv_sec;
}

std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and the loop body is never entered; an error while
    // stepping ends the loop with the names found until then.
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified, so sorting is what lets a test compare the list with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes TextBytes(size_t size, unsigned seed)
{
    static const char* const words[] = {"the ",     "gate ",    "of ",  "fog ",
                                        "\x82\xa0", "\x81\x42", "\r\n", "\x1a"};
    // The standard fixes the sequence of mt19937, and it is used here without a distribution, so a
    // seed gives the same bytes with every library.
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < size) {
        const char* word = words[random() % 8];
        // The size check also cuts the last word short, even between the bytes of a pair, so the
        // result is exactly size bytes.
        for (const char* p = word; *p && out.size() < size; p++) out.push_back(static_cast<uint8_t>(*p));
    }
    return out;
}

Bytes NoiseBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

Bytes LiteralStream(const Bytes& literals)
{
    Bytes out;
    for (size_t i = 0; i < literals.size(); i++) {
        // 0xFF marks the next eight items as literals. With 9 literals the stream is 11 bytes:
        // flag, eight bytes, flag, one byte; the spare bits of the last flag are not reached.
        if (i % 8 == 0) out.push_back(0xFF);
        out.push_back(literals[i]);
    }
    return out;
}

Bytes RunStream(uint32_t unpackedSize)
{
    StreamWriter w;
    w.Literal('A');
    while (w.produced() < unpackedSize) {
        // LongCopy stores length - 2 in 16 bits, so 65537 (0xFFFF + 2) is the longest copy it can
        // write.
        uint32_t length = std::min<uint32_t>(65537, unpackedSize - w.produced());
        if (length < 2) throw std::logic_error("RunStream cannot end on a 1-byte copy");
        // A copy has at least 2 bytes. For an unpackedSize of 65539, 65538 bytes remain after the
        // "A"; a full 65537 would strand 1, so 65536 are copied and the last copy takes 2.
        if (unpackedSize - w.produced() - length == 1) length--;  // leave room for a last copy of 2
        w.LongCopy(length, 1);
    }
    return w.bytes();
}

Bytes RecordOf(const Bytes& stream, int32_t stampTime)
{
    Bytes out;
    uint32_t size = static_cast<uint32_t>(stream.size());
    uint32_t stamp = static_cast<uint32_t>(stampTime);
    // Both header fields go out low byte first: a size of 0x0102 becomes 02 01 00 00. The stamp is
    // made unsigned above so that a negative time shifts as plain bits.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(size >> shift));
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(stamp >> shift));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

Bytes LiteralRecord(const std::string& content, int32_t stampTime)
{
    return RecordOf(LiteralStream(Bytes(content.begin(), content.end())), stampTime);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options)
{
    ScratchDir capture;
    const std::string outPath = options.stdoutPath.empty() ? capture / "out" : options.stdoutPath;
    const std::string errPath = capture / "err";
    const std::string inPath = capture / "in";
    WriteText(inPath, options.input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so descriptor 1 is already open here. Sharing
    // it gives both streams one file position, and neither overwrites the other.
    if (options.errorsToOut)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not grow or change from here until the
    // spawn.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::set<std::string> given;
    for (const std::string& entry : options.environment) given.insert(nameOf(entry));
    std::vector<std::string> environment;
    // Inherited entries whose name the caller also sets are dropped, which leaves the child with
    // the caller's value alone rather than two entries of one name.
    for (char** e = environ; *e; e++)
        if (!given.count(nameOf(*e))) environment.push_back(*e);
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program has to be a path to the file.
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    if (spawned != 0) throw std::runtime_error("cannot run " + program);
    int status = 0;
    // A tool that blocks is a fault of its own: it is stopped, not waited for.
    for (int waited = 0;; waited += 10) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        // Only the 10 ms sleeps are counted, so the limit is approximate: 120 seconds means 12000
        // sleeps. The waitpid after the kill reaps the child, and death by signal leaves
        // exitStatus at -1.
        if (waited >= options.timeoutSeconds * 1000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        ::usleep(10000);
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    // Output sent to the caller's own path is not read back, so result.out stays empty then;
    // result.err likewise stays empty when errors were joined to the output.
    if (options.stdoutPath.empty()) {
        Bytes out = ReadBytes(outPath);
        result.out.assign(out.begin(), out.end());
    }
    if (!options.errorsToOut) {
        Bytes err = ReadBytes(errPath);
        result.err.assign(err.begin(), err.end());
    }
    return result;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed still counts, while a final line feed opens no further
        // line: "a\n\nb" gives three lines, "a\n" one and an empty text none.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace testsupport
