// payload-store-builder: turns a release folder (or a folder of ready
// records) into the program's payload store: OUTDIR/records/<NAME>.PCK and
// the sources that link them in (payload_store.S, payload_store_table.cpp,
// payload_store.rc) and their check values (plan_checks.cpp). Every payload
// is checked before anything is written, and the new store is built beside
// the old one and swapped in, so a fault leaves the previous store whole.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "packer/payload_packer.h"
#include "payload/crc32.h"
#include "record/payload_names.h"
#include "record/store_check.h"
#include "record/tool_files.h"
#include "store/release_packing.h"
#include "store/store_sources.h"
#include "update/update_plan.h"

namespace quarendale {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: payload-store-builder (--release DIR [--files LIST] | --payloads DIR)\n"
    "                             --out OUTDIR [--names LIST] [--fast] [--omit NAME]...\n"
    "                             [--fingerprint FILE]\n"
    "       payload-store-builder (--release DIR | --payloads DIR) --fingerprint FILE\n"
    "\n"
    "The store holds the payloads of the update plan (pcktool plan lists them),\n"
    "and its check values follow the plan's rows.\n"
    "\n"
    "  --release DIR      a flat folder of the release files under their names in\n"
    "                     the update (letter case aside); each is packed\n"
    "                     (StampTime: its modification time) and proven to\n"
    "                     restore byte for byte\n"
    "  --names LIST       only these payloads of the plan, one a line in any order\n"
    "                     (for test builds); a name outside the plan is refused\n"
    "  --files LIST       the release's file names for them, one a line, each the\n"
    "                     plan's (for test builds)\n"
    "  --payloads DIR     a folder of ready records <NAME>.PCK (any case), checked\n"
    "  --out OUTDIR       the store: records/<NAME>.PCK, payload_store.S,\n"
    "                     payload_store_table.cpp and payload_store.rc, built whole\n"
    "                     beside it and swapped in; files whose content is\n"
    "                     unchanged keep their times\n"
    "  --fast             pack faster, a little larger\n"
    "  --omit NAME        leave this payload out of the store (for test builds)\n"
    "  --fingerprint FILE write only FILE: each entry of the input folder with its\n"
    "                     type, size, time (in whole seconds, as the store has it)\n"
    "                     and a hash of its bytes, and only when\n"
    "                     that differs from what FILE holds, so that a build can\n"
    "                     rebuild the store exactly when its input changed; with\n"
    "                     --out, FILE lists the input as the store was built from\n"
    "                     it\n"
    "\n"
    "A file that changes while the store is built fails the build.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file is at fault, 2 on a usage error.\n";

const std::vector<ToolOption> kOptions = {
    {"--names", nullptr, ToolOption::Value},        {"--release", nullptr, ToolOption::Value},
    {"--files", nullptr, ToolOption::Value},        {"--payloads", nullptr, ToolOption::Value},
    {"--out", nullptr, ToolOption::Value},          {"--fast", nullptr, ToolOption::Flag},
    {"--omit", nullptr, ToolOption::RepeatedValue}, {"--fingerprint", nullptr, ToolOption::Value},
};

// An empty string stands for an option that was not given, and Run branches on that: an empty
// release means payloads holds the input folder.
struct Options {
    std::string names, files, release, payloads, out, fingerprint;
    bool fast = false;
    std::vector<std::string> omit;
};

// The options that go together; returns "" or the misuse.
std::string ReadOptions(const ToolArguments& args, Options* options)
{
    if (!args.positional.empty()) return "unexpected argument " + args.positional[0];
    options->names = args.Value("--names");
    options->files = args.Value("--files");
    options->release = args.Value("--release");
    options->payloads = args.Value("--payloads");
    options->out = args.Value("--out");
    options->fingerprint = args.Value("--fingerprint");
    options->fast = args.Has("--fast");
    options->omit = args.Values("--omit");
    if (options->release.empty() == options->payloads.empty())
        return "give exactly one of --release and --payloads";
    // A fingerprint without --out asks for the listing alone. The options tested here would have
    // no effect on it, and the early return keeps the --out check below from rejecting this form.
    if (!options->fingerprint.empty() && options->out.empty()) {
        for (const char* other : {"--names", "--fast", "--omit"})
            if (args.Has(other)) return std::string("--fingerprint takes no ") + other;
        return "";
    }
    if (options->out.empty()) return "--out is required";
    if (!options->payloads.empty() && !options->files.empty()) return "--files goes with --release only";
    return "";
}

uint64_t HashBytes(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The product wraps modulo 2^64, which unsigned arithmetic defines and FNV-1a relies on. An
    // empty file keeps the starting value, listed as cbf29ce484222325.
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

// A regular file's line of the listing, after its name: its size, time and
// hash, from one read. The time is the file's stamp as the store gives it,
// in whole seconds rounded down: a fraction changes nothing the build makes,
// and a copy of the folder that drops it (tar's ustar form) lists the same.
std::string ListingOfRead(const std::vector<uint8_t>& bytes, const struct stat& status)
{
    char line[128];
    std::snprintf(line, sizeof line, " %zu bytes, time %lld, hash %016" PRIx64 "\n", bytes.size(),
                  static_cast<long long>(status.st_mtim.tv_sec), HashBytes(bytes));
    return line;
}

// One line per entry of dir, by name: what a build must notice when it
// changes. Nothing but regular files is opened, so a FIFO cannot block it.
// A symbolic link is listed as what it leads to, which is what the build
// reads.
// Entries in known (file name to its line) are listed as given: the reads a
// store was just built from.
std::string FolderFingerprint(const std::string& dir, std::string* error,
                              const std::map<std::string, std::string>& known = {})
{
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) {
        *error = dir + ": cannot read the folder: " + ec.message();
        return "";
    }
    std::sort(names.begin(), names.end());
    std::string text = std::string("# ") + dir + "\n";
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        text += name;
        if (known.count(name)) {
            text += known.at(name);
            continue;
        }
        if (::stat(path.c_str(), &st) != 0) {
            const std::string reason = std::strerror(errno);
            struct stat link;
            const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
            text += std::string(isLink ? " a symbolic link, unreadable: " : " unreadable: ") + reason + "\n";
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            text += std::string(" ") + FileTypeName(st.st_mode) + "\n";
            continue;
        }
        std::vector<uint8_t> bytes;
        std::string reason;
        struct stat read;
        if (!ReadWholeFile(path, &bytes, &reason, kRecordFileLimit, nullptr, &read)) {
            char line[128];
            std::snprintf(line, sizeof line, " %lld bytes, unreadable", static_cast<long long>(st.st_size));
            text += line + std::string(": ") + reason + "\n";
            continue;
        }
        text += ListingOfRead(bytes, read);
    }
    return text;
}

struct StoreRecord {
    std::string name;
    std::vector<uint8_t> record;
    size_t unpackedSize = 0;
};

// The order is tied to the sources array in WriteStore, which pairs the two by index.
// CheckStoreFolder also takes its permitted files from here, so a source written under any other
// name would make the next build refuse the store.
const char* const kSourceNames[] = {"payload_store.S", "payload_store_table.cpp", "payload_store.rc",
                                    "plan_checks.cpp"};

bool SameBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> current;
    std::string ignored;
    // A missing or unreadable file counts as different, which leads to its being written anew.
    return ReadWholeFile(path.string(), &current, &ignored, bytes.size()) && current == bytes;
}

// An existing OUTDIR must hold nothing but a store, since a new build takes
// its place whole. Returns "" or the fault.
std::string CheckStoreFolder(const fs::path& out)
{
    std::error_code ec;
    // symlink_status looks at a link itself, not its target. A link at this path, even a dangling
    // one, therefore counts as existing and is turned down on the next line as not a folder.
    if (!fs::exists(fs::symlink_status(out, ec))) return "";
    if (!fs::is_directory(fs::symlink_status(out, ec))) return "not a folder";
    std::set<std::string> allowed(std::begin(kSourceNames), std::end(kSourceNames));
    allowed.insert("store.stamp");  // the build's own, touched after each run
    for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The separate link test is needed because is_directory and is_regular_file follow links.
        // Files inside records are not looked at here; WriteStore counts them.
        if (name == "records" && it->is_directory(ec) && !it->is_symlink(ec)) continue;
        if (!allowed.count(name) || !it->is_regular_file(ec) || it->is_symlink(ec))
            return "not a store folder: it holds " + name + " (give a new or an earlier store folder)";
    }
    if (ec) return "cannot read the folder: " + ec.message();
    return "";
}

// Builds the whole store in a new folder beside out, its unchanged files
// linked from the current one so that they keep their times, and swaps it
// in; a failure before the swap leaves the current store as it was.
bool WriteStore(const fs::path& out, const std::vector<StoreRecord>& records, int* rewritten)
{
    std::error_code ec;
    std::string fault = CheckStoreFolder(out);
    if (!fault.empty()) {
        PrintFault(out.string() + ": " + fault);
        return false;
    }
    const fs::path recordDir = out / "records";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // path below out, bytes
    std::vector<StoreRecordFile> recordFiles;
    for (const StoreRecord& record : records) {
        files.push_back({"records/" + record.name, record.record});
        // The path lies under the final folder, not the temporary one the file is first written
        // to, because the generated sources embed it and are used after the swap.
        recordFiles.push_back({record.name, (recordDir / record.name).string(), record.record.size(),
                               Crc32(record.record.data(), static_cast<uint32_t>(record.record.size()))});
    }
    const std::string sources[] = {StoreAssemblySource(recordFiles), StoreTableSource(recordFiles),
                                   StoreResourceScript(recordFiles), PlanChecksSource(recordFiles)};
    for (size_t i = 0; i < std::size(sources); i++)
        files.push_back({kSourceNames[i], {sources[i].begin(), sources[i].end()}});

    // Nothing to do when the store already is exactly this.
    size_t current = 0;
    // Comparing the expected files below would not reveal a surplus record, so the entries are
    // counted too: 12 entries against 11 records means a rebuild. A missing records folder sets ec
    // and has the same result.
    for (fs::directory_iterator it(recordDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        current++;
    bool same = !ec && current == records.size();
    for (const auto& [name, bytes] : files) same = same && SameBytes(out / name, bytes);
    if (same) return true;

    // New stores left by builds that were killed before their swap.
    const std::string prefix = out.filename().string() + ".new-";
    for (fs::directory_iterator it(out.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        // Six is the number of characters mkdtemp fills in: for a folder named store,
        // store.new-a1B2c3 is removed while store.new-old, with three, stays.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            fs::remove_all(it->path(), ignored);
    }
    ec.clear();
    // The temporary folder is a sibling of out because link and rename work only within one file
    // system.
    std::string temp = out.string() + ".new-XXXXXX";
    if (!::mkdtemp(temp.data())) {
        PrintFault(temp + ": cannot create the folder: " + std::strerror(errno));
        return false;
    }
    const fs::path next = temp;
    // Reports first, then clears away the half-built folder. The message, with its errno text, is
    // put together before the call, so remove_all cannot disturb it.
    auto fail = [&](const std::string& line) {
        PrintFault(line);
        fs::remove_all(next, ec);
        return false;
    };
    if (::mkdir((next / "records").c_str(), 0777) != 0)
        return fail((next / "records").string() + ": cannot create the folder: " + std::strerror(errno));
    std::string error;
    for (const auto& [name, bytes] : files) {
        // A hard link shares the old file's inode and with it the modification time. Where linking
        // fails, as on a file system without hard links, the file is written and counted as
        // rewritten although its bytes are the same.
        if (SameBytes(out / name, bytes) && ::link((out / name).c_str(), (next / name).c_str()) == 0)
            continue;
        if (!WriteFileAtomically((next / name).string(), bytes, std::nullopt, &error))
            return fail((out / name).string() + ": cannot write: " + error);
        ++*rewritten;
    }
    if (fs::exists(fs::symlink_status(out, ec))) {
        // The exchange is one atomic step, so the path out goes straight from the old store to the
        // new one. It needs both paths to exist, which is why a first build takes the plain rename
        // at the end.
        if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) == 0) {
            fs::remove_all(next, ec);  // now the previous store
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return fail(out.string() + ": cannot swap in the new store: " + std::strerror(errno));
        // No exchange on this file system: the old store steps aside first.
        const std::string aside = out.string() + ".old-" + std::to_string(::getpid());
        if (::rename(out.c_str(), aside.c_str()) != 0)
            return fail(out.string() + ": cannot move the previous store aside: " + std::strerror(errno));
        if (::rename(next.c_str(), out.c_str()) != 0) {
            // Saved because the rename that brings the previous store back can overwrite errno,
            // and the report must name the first failure.
            const int error = errno;
            ::rename(aside.c_str(), out.c_str());
            return fail(out.string() + ": cannot put the new store in place: " + std::strerror(error));
        }
        fs::remove_all(aside, ec);
    } else if (::rename(next.c_str(), out.c_str()) != 0) {
        return fail(out.string() + ": cannot put the new store in place: " + std::strerror(errno));
    }
    return true;
}

// Neither folder may lie inside the other: the build replaces OUTDIR whole
// and must never write or remove an input.
std::string CheckFoldersApart(const std::string& input, const fs::path& out)
{
    std::error_code ec;
    // weakly_canonical resolves links and .. in the part of the path that exists and accepts a
    // remainder that does not, as for a store not built yet. Comparing the raw strings would miss
    // an overlap through a link.
    const fs::path a = fs::weakly_canonical(input, ec);
    const fs::path b = fs::weakly_canonical(out, ec);
    if (ec) return "";
    auto within = [](const fs::path& inner, const fs::path& outer) {
        auto i = inner.begin(), o = outer.begin();
        // Compares part by part, not as text: /data/input is not within /data/in, but
        // /data/in/store is, since each part of outer matches. Equal paths count as within each
        // other.
        for (; o != outer.end(); ++i, ++o)
            if (i == inner.end() || *i != *o) return false;
        return true;
    };
    if (within(a, b) || within(b, a))
        return out.string() + ": the store folder and the input folder " + input + " must lie apart";
    return "";
}

// Writes the listing to path when it differs from what path holds; returns
// 0, or 1 once the fault is reported.
int WriteFingerprint(const std::string& path, const std::string& text)
{
    bool written = false;
    std::string error;
    if (WriteFileIfChanged(path, {text.begin(), text.end()}, &written, &error)) return 0;
    PrintFault(path + ": cannot write: " + error);
    return kExitFault;
}

// The folder the store is made from, whichever kind it is.
const std::string& InputFolder(const Options& options)
{
    return options.release.empty() ? options.payloads : options.release;
}

// --fingerprint without --out: the input folder's listing, and no store.
int WriteInputListing(const Options& options)
{
    std::string error;
    std::string text = FolderFingerprint(InputFolder(options), &error);
    if (!error.empty()) text = "# " + error + "\n";  // the build itself reports it
    return WriteFingerprint(options.fingerprint, text);
}

// What a store is made from, from either kind of folder: the folder, the
// store's folder, and the store's payloads with their files in the plan's
// order, whatever order a list gives.
struct StoreInput {
    std::chrono::steady_clock::time_point start;
    std::string folder;
    fs::path out;
    std::vector<std::string> names, fileNames;
};

// A file read for the store, to be found unchanged once the store is made.
struct InputRead {
    std::string path;
    const std::vector<uint8_t>* bytes;
    struct stat status;
};

// Fills input from the options; returns 0, or 1 once the fault is reported.
int ChooseStoreInput(const Options& options, StoreInput* input)
{
    input->start = std::chrono::steady_clock::now();
    input->folder = InputFolder(options);
    std::vector<std::string> listed;
    std::string error;
    if (!options.names.empty() && !ReadPlanPayloadNames(options.names, &listed, &error)) {
        PrintFault(error);
        return kExitFault;
    }
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
        const PlanNames plan = PlanRowNames(index);
        const std::string name = UpperAscii(plan.payloadName);
        if (options.names.empty() || std::find(listed.begin(), listed.end(), name) != listed.end()) {
            input->names.push_back(name);
            input->fileNames.push_back(plan.fileName);
        }
    }
    for (const std::string& omitted : options.omit) {
        bool named = false;
        for (const std::string& name : input->names) named = named || SameNameIgnoringCase(name, omitted);
        if (!named) {
            PrintFault((options.names.empty() ? std::string("the update plan") : options.names) +
                       ": --omit " + omitted + " names no listed payload");
            return kExitFault;
        }
    }
    input->out = fs::absolute(options.out).lexically_normal();
    std::string apart = CheckFoldersApart(input->folder, input->out);
    if (!apart.empty()) {
        PrintFault(apart);
        return kExitFault;
    }
    return 0;
}

// After the records are read with the faults met on the way: holds every
// file read to what it was then, writes the store, and its listing with
// --fingerprint, and says what it made. Returns the exit status.
int FinishStore(const Options& options, const StoreInput& input, std::vector<FolderFault> faults,
                const std::vector<StoreRecord>& records, const std::vector<InputRead>& reads)
{
    if (faults.empty()) {
        for (const InputRead& read : reads) {
            std::string change = FileChangedSince(read.path, read.status);
            if (!change.empty())
                faults.push_back(
                    {read.path, "changed while the store was built (" + change + "); build again"});
        }
    }
    for (const FolderFault& fault : faults) PrintFault(fault.Line());
    if (!faults.empty()) return kExitFault;

    int rewritten = 0;
    if (!WriteStore(input.out, records, &rewritten)) return kExitFault;
    if (!options.fingerprint.empty()) {
        // The listing of what the store was made from, not of what the folder
        // holds by now, so that a later change always rebuilds it.
        std::map<std::string, std::string> known;
        for (const InputRead& read : reads)
            known[fs::path(read.path).filename().string()] = ListingOfRead(*read.bytes, read.status);
        std::string error;
        std::string text = FolderFingerprint(input.folder, &error, known);
        if (!error.empty()) {
            PrintFault(error);
            return kExitFault;
        }
        if (WriteFingerprint(options.fingerprint, text) != 0) return kExitFault;
    }
    uint64_t recordBytes = 0, unpackedBytes = 0;
    for (const StoreRecord& record : records) {
        recordBytes += record.record.size();
        unpackedBytes += record.unpackedSize;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - input.start).count();
    std::printf("payload-store-builder: %zu records, %" PRIu64 " bytes (%" PRIu64
                " unpacked), in %s; "
                "%d files updated; %.2f s\n",
                records.size(), recordBytes, unpackedBytes, options.out.c_str(), rewritten, seconds);
    return 0;
}

// --release: every file of the release packed and proven to restore.
int BuildFromRelease(const Options& options)
{
    StoreInput input;
    if (ChooseStoreInput(options, &input) != 0) return kExitFault;
    std::string error;
    if (!options.files.empty() &&
        !ReadReleaseFileNames(options.files, input.names, &input.fileNames, &error)) {
        PrintFault(error);
        return kExitFault;
    }
    std::vector<ExpectedFile> expected;
    for (size_t i = 0; i < input.names.size(); i++) expected.push_back({input.fileNames[i], input.names[i]});
    FolderMatch match = MatchFolderToFiles(options.release, expected, options.omit,
                                           options.files.empty() ? "update plan" : "release file list");
    std::vector<PackedReleaseFile> packedFiles;
    if (match.faults.empty())
        packedFiles = PackReleaseFiles(match.files, options.fast ? PackMode::Fast : PackMode::Optimal);
    std::vector<StoreRecord> records;
    std::vector<InputRead> reads;
    for (PackedReleaseFile& packed : packedFiles) {
        if (!packed.fault.empty()) {
            match.faults.push_back({packed.path, packed.fault});
            continue;
        }
        records.push_back({UpperAscii(packed.payloadName), std::move(packed.record), packed.unpackedSize});
        reads.push_back({packed.path, &packed.bytes, packed.status});
    }
    return FinishStore(options, input, match.faults, records, reads);
}

// --payloads: a folder of ready records, each checked.
int BuildFromRecords(const Options& options)
{
    StoreInput input;
    if (ChooseStoreInput(options, &input) != 0) return kExitFault;
    RecordFolderCheck check = CheckRecordFolder(options.payloads, input.names, options.omit);
    std::vector<StoreRecord> records;
    std::vector<InputRead> reads;
    for (CheckedRecord& record : check.records) {
        reads.push_back({record.path, &record.record, record.status});
        records.push_back({UpperAscii(record.payloadName), record.record, record.unpackedSize});
    }
    return FinishStore(options, input, check.faults, records, reads);
}

int Run(const Options& options)
{
    if (!options.fingerprint.empty() && options.out.empty()) return WriteInputListing(options);
    return options.release.empty() ? BuildFromRecords(options) : BuildFromRelease(options);
}

int RunBuilder(int argc, char** argv)
{
    ToolArguments args;
    // A status here means the run ends with it; without one, the option combinations are checked
    // next.
    if (std::optional<int> status = ReadCommandLine(kOptions, kUsage, argc, argv, &args)) return *status;
    Options options;
    std::string problem = ReadOptions(args, &options);
    if (!problem.empty()) return Usage(problem);
    return Run(options);
}

}  // namespace
}  // namespace quarendale

int main(int argc, char** argv)
{
    return quarendale::RunTool("payload-store-builder", argc, argv, quarendale::RunBuilder);
}
