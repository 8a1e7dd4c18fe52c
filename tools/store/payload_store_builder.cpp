// payload-store-builder: turns a release folder (or a folder of ready
// records) into the program's payload store: OUTDIR/records/<NAME>.PCK and
// the sources that link them in (payload_store.S, payload_store_table.cpp,
// payload_store.rc). Every payload is checked before anything is written, so
// a fault leaves the previous store as it was.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "packer/payload_packer.h"
#include "record/payload_names.h"
#include "record/store_check.h"
#include "record/tool_files.h"
#include "store/release_packing.h"
#include "store/store_sources.h"

namespace quarendale {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: payload-store-builder --names LIST (--release DIR | --payloads DIR) --out OUTDIR\n"
    "                             [--fast] [--omit NAME]...\n"
    "\n"
    "  --names LIST     the payload names the store must hold (res/payloads.txt)\n"
    "  --release DIR    a flat folder of the release files under their plan names;\n"
    "                   each is packed (StampTime: its modification time) and\n"
    "                   proven to restore byte for byte\n"
    "  --payloads DIR   a folder of ready records <NAME>.PCK (any case), checked\n"
    "  --out OUTDIR     receives records/<NAME>.PCK, payload_store.S,\n"
    "                   payload_store_table.cpp and payload_store.rc; files whose\n"
    "                   content is unchanged are left alone\n"
    "  --fast           pack faster, a little larger\n"
    "  --omit NAME      leave this payload out of the store (for test builds)\n";

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "payload-store-builder: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

void PrintFault(const std::string& line) { std::fprintf(stderr, "payload-store-builder: %s\n", line.c_str()); }

struct Options {
    std::string names, release, payloads, out;
    bool fast = false;
    std::vector<std::string> omit;
};

std::string ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string* into = nullptr;
        if (arg == "--names") into = &options->names;
        else if (arg == "--release") into = &options->release;
        else if (arg == "--payloads") into = &options->payloads;
        else if (arg == "--out") into = &options->out;
        else if (arg == "--fast") {
            options->fast = true;
            continue;
        } else if (arg == "--omit") {
            if (i + 1 >= argc) return "--omit needs a payload name";
            options->omit.push_back(argv[++i]);
            continue;
        } else return "unknown argument " + arg;
        if (i + 1 >= argc) return arg + " needs a value";
        *into = argv[++i];
    }
    if (options->names.empty()) return "--names is required";
    if (options->out.empty()) return "--out is required";
    if (options->release.empty() == options->payloads.empty()) return "give exactly one of --release and --payloads";
    return "";
}

struct StoreRecord {
    std::string name;
    std::vector<uint8_t> record;
    size_t unpackedSize = 0;
};

// Writes the records and the generated sources, each only when its content
// changed, and removes records that are no longer part of the store.
bool WriteStore(const fs::path& out, const std::vector<StoreRecord>& records, int* rewritten)
{
    std::error_code ec;
    const fs::path recordDir = fs::absolute(out / "records", ec);
    fs::create_directories(recordDir, ec);
    if (ec) {
        PrintFault(recordDir.string() + ": cannot create the folder: " + ec.message());
        return false;
    }
    std::vector<StoreRecordFile> files;
    std::set<std::string> kept;
    std::string error;
    bool written = false;
    for (const StoreRecord& record : records) {
        const fs::path path = recordDir / record.name;
        if (!WriteFileIfChanged(path.string(), record.record, &written, &error)) {
            PrintFault(path.string() + ": cannot write: " + error);
            return false;
        }
        *rewritten += written;
        files.push_back({record.name, path.lexically_normal().string(), record.record.size()});
        kept.insert(record.name);
    }
    for (fs::directory_iterator it(recordDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!kept.count(name)) fs::remove(it->path(), ec);
    }
    const std::pair<const char*, std::string> sources[] = {
        {"payload_store.S", StoreAssemblySource(files)},
        {"payload_store_table.cpp", StoreTableSource(files)},
        {"payload_store.rc", StoreResourceScript(files)},
    };
    for (const auto& [fileName, text] : sources) {
        const fs::path path = out / fileName;
        if (!WriteFileIfChanged(path.string(), std::vector<uint8_t>(text.begin(), text.end()), &written, &error)) {
            PrintFault(path.string() + ": cannot write: " + error);
            return false;
        }
        *rewritten += written;
    }
    return true;
}

int Run(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> names;
    std::string error;
    if (!ReadPayloadNames(options.names, &names, &error)) {
        PrintFault(error);
        return kExitFault;
    }
    for (const std::string& omitted : options.omit) {
        bool listed = false;
        for (const std::string& name : names) listed = listed || SameNameIgnoringCase(name, omitted);
        if (!listed) {
            PrintFault(options.names + ": --omit " + omitted + " names no listed payload");
            return kExitFault;
        }
    }

    std::vector<StoreRecord> records;
    std::vector<FolderFault> faults;
    if (!options.release.empty()) {
        FolderMatch match = MatchFolderToNames(options.release, names, options.omit, PayloadNameOfReleaseFile);
        faults = match.faults;
        if (faults.empty()) {
            for (PackedReleaseFile& packed :
                 PackReleaseFiles(match.files, options.fast ? PackMode::Fast : PackMode::Optimal)) {
                if (!packed.fault.empty()) faults.push_back({packed.path, packed.fault});
                else records.push_back({UpperAscii(packed.payloadName), std::move(packed.record), packed.unpackedSize});
            }
        }
    } else {
        RecordFolderCheck check = CheckRecordFolder(options.payloads, names, options.omit);
        faults = check.faults;
        for (CheckedRecord& record : check.records)
            records.push_back({UpperAscii(record.payloadName), std::move(record.record), record.unpackedSize});
    }
    for (const FolderFault& fault : faults) PrintFault(fault.Line());
    if (!faults.empty()) return kExitFault;

    int rewritten = 0;
    if (!WriteStore(options.out, records, &rewritten)) return kExitFault;
    uint64_t recordBytes = 0, unpackedBytes = 0;
    for (const StoreRecord& record : records) {
        recordBytes += record.record.size();
        unpackedBytes += record.unpackedSize;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("payload-store-builder: %zu records, %" PRIu64 " bytes (%" PRIu64 " unpacked), in %s; "
                "%d files updated; %.2f s\n",
                records.size(), recordBytes, unpackedBytes, options.out.c_str(), rewritten, seconds);
    return 0;
}

}  // namespace
}  // namespace quarendale

int main(int argc, char** argv)
{
    using namespace quarendale;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Options options;
    std::string problem = ParseOptions(argc, argv, &options);
    if (!problem.empty()) return Usage(problem);
    return Run(options);
}
