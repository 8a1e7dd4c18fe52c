// `pcktool inspect FILE` on arbitrary bytes, the way a reviewer runs it on
// an updater that anyone may have made: the PE reader, the resource tree,
// the certificate table, and what inspect does with the records it finds.
//
// The reader: only PeFormatError leaves it; what it returns lies inside the
// file; a certificate table without faults is one Authenticode entry
// ending the file, its padding zero.
//
// The tool, run as `pcktool inspect` is (its whole command, on a file that
// holds the input): exit status 0 or 1, never an exception; 1 exactly when
// it says something on stderr, every such line naming the file; 1 whenever
// the reader finds the file damaged or its certificate table at fault, each
// of the table's faults said; and nothing it prints carries a control
// character, since what it prints comes from the file and goes to a
// terminal.
//
// Then --extract into a folder not yet there: a file the list refuses is
// refused, nothing created; one it takes is written out, and --against the
// files written finds no difference.
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "certificate_table.h"
#include "fuzz_check.h"
#include "pe_image.h"

// pcktool's main, under another name in this target (fuzz/CMakeLists.txt).
int quarendale_pcktool_main(int argc, char** argv);

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, uint64_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The input as a file, which is what the tool reads: one memory file,
// rewritten for every input.
const std::string& InputPath(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("inspect-input", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0, "memfd_create failed");
    FUZZ_CHECK(ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == ssize_t(size)),
               "cannot write the input file");
    return path;
}

struct ReaderVerdict {
    bool damaged = true;  // the headers or the resources cannot be read
    std::vector<std::string> tableFaults;
};

void CheckTable(const PeImage& image, const CertificateTable& table, ReaderVerdict* verdict)
{
    const uint64_t fileSize = image.bytes.size(), end = uint64_t(table.offset) + table.size;
    FUZZ_CHECK(table.cut == (table.size && end > fileSize), "cut %d for %u bytes at %u in a file of %zu",
               table.cut, table.size, table.offset, image.bytes.size());
    FUZZ_CHECK(table.size || table.faults.empty(), "faults in a table of 0 bytes");
    FUZZ_CHECK(!table.cut || !table.faults.empty(), "a table cut short, and no fault");
    for (const std::string& fault : table.faults)
        FUZZ_CHECK(!fault.empty() && fault.find('\n') == std::string::npos, "fault \"%s\"", fault.c_str());
    if (table.size && table.faults.empty()) {
        FUZZ_CHECK(end == fileSize, "a table to byte %llu accepted in a file of %zu bytes",
                   static_cast<unsigned long long>(end), image.bytes.size());
        FUZZ_CHECK(table.size >= 8, "an entry of %u bytes accepted", table.size);
        const uint32_t length = Le32(image.bytes, table.offset);
        FUZZ_CHECK((uint64_t(length) + 7) / 8 * 8 == table.size, "one entry of %u bytes in a table of %u",
                   length, table.size);
        FUZZ_CHECK(Le32(image.bytes, table.offset + 4) == 0x00020200, "not an Authenticode entry");
        FUZZ_CHECK(table.signatureSize >= 2 && 8 + uint64_t(table.signatureSize) <= length,
                   "a signature of %u bytes in an entry of %u", table.signatureSize, length);
        FUZZ_CHECK(image.bytes[table.offset + 8] == 0x30, "the signature is no SEQUENCE");
        for (uint64_t i = table.offset + 8 + uint64_t(table.signatureSize); i < end; i++)
            FUZZ_CHECK(image.bytes[i] == 0, "nonzero padding at byte %llu accepted",
                       static_cast<unsigned long long>(i));
    }
    verdict->tableFaults = table.faults;
}

ReaderVerdict CheckReader(const std::string& path, size_t size)
{
    ReaderVerdict verdict;
    PeImage image;
    try {
        image = ReadPeImage(path);
    } catch (const PeFormatError&) {
        return verdict;
    }
    FUZZ_CHECK(image.bytes.size() == size, "read %zu bytes of %zu", image.bytes.size(), size);
    if (image.optionalMagic != 0x10B) return verdict;
    for (const PeSection& s : image.sections)
        FUZZ_CHECK(uint64_t(s.fileOffset) + s.fileSize <= size, "section %s outside the file",
                   s.name.c_str());
    try {
        uint64_t total = 0;
        for (const PeResource& r : ReadPeResources(image)) total += r.data.size();
        FUZZ_CHECK(total <= size, "resources of %llu bytes in a file of %zu",
                   static_cast<unsigned long long>(total), size);
        verdict.damaged = false;
    } catch (const PeFormatError&) {
    }
    try {
        ReadPeImports(image);
    } catch (const PeFormatError&) {
    }
    CheckTable(image, ReadCertificateTable(image), &verdict);
    return verdict;
}

// Text a stream collected.
struct Captured {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ~Captured() { std::free(text); }
    std::string Close()
    {
        std::fclose(stream);
        return std::string(text, size);
    }
};

struct ToolRun {
    int status = 0;
    std::string out, err;
};

void RemoveTree(const std::string& dir)
{
    nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// The folder that --extract writes into, made once and removed at the end.
const std::string& Scratch()
{
    // Never destroyed, so that it is still there when the exit handler
    // removes the folder.
    static const std::string& dir = *[] {
        const char* tmp = std::getenv("TMPDIR");
        auto* name = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/inspect-fuzzer-XXXXXX");
        FUZZ_CHECK(mkdtemp(&(*name)[0]), "cannot make a scratch folder %s", name->c_str());
        std::atexit([] { RemoveTree(Scratch()); });
        return name;
    }();
    return dir;
}

ToolRun RunInspect(const std::string& path, const std::vector<std::string>& options = {})
{
    std::vector<std::string> words = {"pcktool", "inspect", path};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    Captured out, err;
    FILE* const savedOut = stdout;
    FILE* const savedErr = stderr;
    stdout = out.stream;
    stderr = err.stream;
    ToolRun run;
    std::string thrown;
    try {
        run.status = quarendale_pcktool_main(int(words.size()), argv.data());
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "(not a std::exception)";
    }
    stdout = savedOut;
    stderr = savedErr;
    run.out = out.Close();
    run.err = err.Close();
    FUZZ_CHECK(thrown.empty(), "inspect threw: %s", thrown.c_str());
    return run;
}

void CheckPrintable(const std::string& text, const char* stream)
{
    size_t line = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') line = i + 1;
        FUZZ_CHECK(c == '\n' || (c >= 0x20 && c != 0x7F), "control character 0x%02X in this line of %s: %s",
                   c, stream, text.substr(line, text.find('\n', i) - line).c_str());
    }
}

// What every run says on stderr: lines that name the file (or, given, the
// folder), nothing unprintable anywhere.
void CheckLines(const ToolRun& run, const std::string& path, const std::string& folder = "")
{
    CheckPrintable(run.out, "stdout");
    CheckPrintable(run.err, "stderr");
    FUZZ_CHECK(run.err.empty() || run.err.back() == '\n', "stderr not ended by a line feed");
    for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
        const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        const bool names = line.rfind("pcktool: " + path + ": ", 0) == 0 ||
                           (!folder.empty() && line.rfind("pcktool: " + folder, 0) == 0);
        FUZZ_CHECK(names, "a line that does not name the file: %s", line.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = InputPath(data, size);
    const ReaderVerdict verdict = CheckReader(path, size);
    const ToolRun run = RunInspect(path);

    FUZZ_CHECK(run.status == 0 || run.status == 1, "exit status %d: %s", run.status, run.err.c_str());
    CheckLines(run, path);
    FUZZ_CHECK((run.status == 0) == run.err.empty(), "exit status %d with stderr \"%s\"", run.status,
               run.err.c_str());
    const std::string prefix = "pcktool: " + path + ": ";
    if (verdict.damaged) FUZZ_CHECK(run.status == 1, "a file the reader cannot read passed");
    // The table is judged once the records are read; its last line of
    // stdout says they were.
    const bool listed = ("\n" + run.out).find("\n" + path + ": ") != std::string::npos;
    if (listed)
        for (const std::string& fault : verdict.tableFaults)
            FUZZ_CHECK(run.err.find(prefix + fault + "\n") != std::string::npos,
                       "the table's fault \"%s\" unsaid", fault.c_str());

    const std::string folder = Scratch() + "/out";
    RemoveTree(folder);
    const ToolRun extract = RunInspect(path, {"--extract", folder});
    CheckLines(extract, path, folder);
    struct stat st;
    const bool written = lstat(folder.c_str(), &st) == 0;
    if (run.status != 0) {
        FUZZ_CHECK(extract.status == 1, "--extract gave %d on a file the list refuses", extract.status);
        FUZZ_CHECK(!written, "--extract made its folder for a file the list refuses");
        return 0;
    }
    FUZZ_CHECK(extract.status == 0 && extract.err.empty() && written, "--extract gave %d: %s", extract.status,
               extract.err.c_str());
    const ToolRun against = RunInspect(path, {"--against", folder});
    CheckLines(against, path, folder);
    FUZZ_CHECK(against.status == 0 && against.err.empty(), "--against what it wrote gave %d: %s%s",
               against.status, against.out.c_str(), against.err.c_str());
    return 0;
}
