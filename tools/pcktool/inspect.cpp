// `pcktool inspect UPDATER.exe`: the records inside a built updater, checked
// one by one, compared with a release folder or an installation, or written
// out under their plan names.
#include "pcktool/inspect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate_table.h"
#include "manifest_elements.h"
#include "payload/crc32.h"
#include "pcktool/extract.h"
#include "pcktool/pcktool_command.h"
#include "pe_image.h"
#include "record/payload_names.h"
#include "record/payload_record.h"
#include "record/tool_files.h"
#include "update/plan_checks.h"
#include "update/update_plan.h"

namespace quarendale {

const char kInspectHelp[] =
    "  pcktool inspect UPDATER.exe [--against RELEASE_DIR | --installed INSTALL_DIR | --extract DIR [-f]]\n"
    "      Lists the records a built updater (signed or not) carries: name,\n"
    "      PackedSize, StampTime as a UTC date, unpacked size, whether the\n"
    "      stream is sound, whether the record is as built (its size and\n"
    "      CRC-32 against the values the program carries); and the manifest's\n"
    "      execution level. A record changed after the build, missing from\n"
    "      the plan, not in it, damaged or stamped before 1970, and a\n"
    "      certificate table that is not one Authenticode signature ending\n"
    "      the file (cut short, a second entry, an entry longer than its\n"
    "      signature and 7 bytes of zero padding, nonzero padding, a size in\n"
    "      the directory other than its entries', bytes after it), give exit\n"
    "      status 1 in every form, each named. So does a signature that\n"
    "      carries more than one signature needs: an unauthenticated\n"
    "      attribute other than one time stamp (an RFC 3161 token, under\n"
    "      RFC 3161's or Authenticode's type, or a countersignature), a\n"
    "      certificate that is neither its signer's nor an issuer of one in\n"
    "      that chain (the time stamp's likewise), revocation lists, a second\n"
    "      signer, DER that is not canonical; and a PE checksum that is not\n"
    "      the file's (an unsigned file may claim none, 0), named when\n"
    "      nothing else is. The signature is not verified. --against\n"
    "      compares every record's bytes and stamp with the release folder's\n"
    "      file of its plan name, --installed with an installation laid out\n"
    "      as the update lays it out (bytes and last-write times): one line a\n"
    "      difference, exit status 1 when there is any. --extract writes the\n"
    "      files under their plan names with their stamped times into DIR;\n"
    "      existing files are replaced only with -f. Every target is checked\n"
    "      before the first is written, and a write that fails puts back what\n"
    "      was there.\n"
    "      A run names each side file it makes, NAME.old-XXXXXX (a file it\n"
    "      moves aside) and NAME.tmp-XXXXXX (a write not yet in place), in\n"
    "      DIR/.pcktool-extract-journal before it makes it, and removes the\n"
    "      journal when it ends. A run killed midway leaves the journal; the\n"
    "      next run into DIR puts back each missing target that one side file\n"
    "      it names holds, removes the other side files it names and says so\n"
    "      in one line on stderr, before anything else. No other file is\n"
    "      touched, whatever its name: a file of those shapes that no journal\n"
    "      names is not the extraction's. A missing target with several\n"
    "      copies, or a journal that is not one, is refused, nothing touched.\n"
    "      One extraction at a time writes into DIR. A file larger than\n"
    "      536870912 bytes (512 MiB: the plan's records at their largest, the\n"
    "      program and a signature) is no updater and is refused before it is\n"
    "      read.\n";

namespace {

// The largest file an updater can be, so that a larger one is refused before
// it is read: its plan's records, each at most the bytes it unpacks to and a
// flag byte for every 8 of them, with room for the program, its other
// resources and a signature.
constexpr uint64_t kLargestUpdater = uint64_t(512) << 20;
static_assert(PLAN_ROW_COUNT * (8 + kUnpackedLimit + kUnpackedLimit / 8) + (uint64_t(64) << 20) <=
                  kLargestUpdater,
              "an updater the plan allows must fit");

// The plan's file names with their payload names, in the plan's order, from
// the program's own table.
struct PlanFile {
    std::string fileName;
    std::string payloadName;
};
const std::vector<PlanFile>& PlanFiles()
{
    static const std::vector<PlanFile> files = [] {
        std::vector<PlanFile> rows;
        for (int32_t i = 0; i < PLAN_ROW_COUNT; i++) {
            const PlanNames names = PlanRowNames(i);
            rows.push_back({names.fileName, names.payloadName});
        }
        return rows;
    }();
    return files;
}

// Where the update writes a plan file, below the install folder, by the
// plan's own groups: "AdvData/MES", or "" for the executable.
std::string InstalledFolder(const std::string& fileName)
{
    for (int32_t row = 0; row < PLAN_ROW_COUNT; row++) {
        if (PlanFiles()[row].fileName != fileName) continue;
        char folder[PATH_BUFFER_SIZE];
        PlanRowFolder(row, '/', folder);
        return folder;
    }
    return "";
}

// The unpacked bytes are not kept: an updater may carry thousands of
// records, each unpacking to megabytes, so each is unpacked again when it is
// compared or written.
struct Record {
    std::string name;                // as stored, upper case
    const char* fileName = nullptr;  // its plan name; null when the plan has none
    std::vector<uint8_t> bytes;      // the record as the updater carries it
    RecordHeader header;
    size_t unpackedSize = 0;  // what its stream produces, sound or not
    std::string fault;        // empty when the record and its stream are sound
    std::string stampFault;   // empty when the program can give its file the StampTime
    std::string changed;      // how it differs from the values the build made; empty when as built
};

// The record's unpacked bytes; only for a sound record.
std::vector<uint8_t> Unpacked(const Record& record)
{
    ParsedRecord parsed = ParseRecord(record.bytes.data(), record.bytes.size());
    return DecodeStream(parsed.packed, parsed.header.packedSize).bytes;
}

struct Updater {
    std::vector<Record> records;       // in the plan's order, then any others
    std::vector<std::string> missing;  // payloads of the plan it carries no record for
    std::string executionLevel;
    CertificateTable certificates;
    // The PE checksum against the file's: "" when it is the file's, or
    // when an unsigned file claims none.
    std::string checkSumFault;
};

// The check values the program carries beside its plan, found by their
// marker in the sections that are not the resources. Returns "" or the fault.
std::string ReadPlanChecks(const PeImage& image, std::vector<RecordCheck>* checks)
{
    const uint32_t resources =
        image.directories.size() > PE_DIRECTORY_RESOURCE ? image.directories[PE_DIRECTORY_RESOURCE].rva : 0;
    const std::string marker(PLAN_CHECKS_MARKER, sizeof PLAN_CHECKS_MARKER);
    const size_t tableSize = marker.size() + 8 * size_t(PLAN_ROW_COUNT);
    int found = 0;
    for (const PeSection& section : image.sections) {
        if (resources >= section.rva && resources - section.rva < section.virtualSize) continue;
        uint64_t end = uint64_t(section.fileOffset) + section.fileSize;
        if (end > image.bytes.size()) continue;
        const uint8_t* begin = image.bytes.data() + section.fileOffset;
        const std::string_view bytes(reinterpret_cast<const char*>(begin), section.fileSize);
        for (size_t at = bytes.find(marker); at != std::string_view::npos; at = bytes.find(marker, at + 1)) {
            if (++found > 1) return "carries its check values twice";
            if (bytes.size() - at < tableSize) return "its check values are cut short";
            checks->clear();
            for (int32_t row = 0; row < PLAN_ROW_COUNT; row++) {
                const uint8_t* entry = begin + at + marker.size() + 8 * size_t(row);
                checks->push_back({ReadLittleEndian32(entry), ReadLittleEndian32(entry + 4)});
            }
        }
    }
    if (!found) return "carries no check values of its records";
    return "";
}

std::string Hex32(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIX32, value);
    return text;
}

// Reads the updater; on a fault returns the line that names it.
std::string ReadUpdater(const std::string& path, Updater* updater)
{
    std::vector<uint8_t> probe;
    std::string error;
    bool tooLarge = false;
    if (!ReadWholeFile(path, &probe, &error, kLargestUpdater, &tooLarge))
        return tooLarge ? "larger than " + std::to_string(kLargestUpdater) +
                              " bytes, more than an updater can be (its plan's records at their largest, the "
                              "program and a signature); not read"
                        : "cannot read: " + error;
    if (probe.size() < 2 || probe[0] != 'M' || probe[1] != 'Z') return "not a Windows program (no MZ header)";
    PeImage image;
    std::vector<PeResource> resources;
    try {
        image = ReadPeImage(path);
        if (image.optionalMagic != 0x10B) return "not a 32-bit Windows program";
        resources = ReadPeResources(image);
    } catch (const PeFormatError& e) {
        return std::string("truncated or damaged Windows program: ") + e.what();
    }
    updater->certificates = ReadCertificateTable(image);
    // A signing tool sets the checksum after it adds the signature, which
    // does not cover it: any other value is four bytes nothing vouches for.
    const uint32_t checkSum = PeFileCheckSum(image);
    if (image.checkSum != checkSum && (image.checkSum || updater->certificates.size))
        updater->checkSumFault =
            "its PE checksum is 0x" + Hex32(image.checkSum) + ", not the file's 0x" + Hex32(checkSum);

    std::map<std::string, PeResource*> byName;
    for (PeResource& r : resources) {
        if (r.type == "BIN") byName[r.name] = &r;
        if (r.type == "#24" && r.name == "#1") {
            try {
                for (const ManifestElement& e :
                     ReadManifestElements(std::string(r.data.begin(), r.data.end())))
                    if (e.name == "requestedExecutionLevel" && e.attributes.count("level"))
                        updater->executionLevel = e.attributes.at("level");
            } catch (const ManifestFormatError& e) {
                return std::string("damaged manifest: ") + e.what();
            }
        }
    }
    if (byName.empty()) return "holds no payload store (no records of type BIN)";
    std::vector<RecordCheck> checks;
    std::string fault = ReadPlanChecks(image, &checks);
    if (!fault.empty()) return fault;

    auto add = [&](const std::string& name, PeResource& resource, const char* fileName,
                   const RecordCheck* check) {
        Record record;
        record.name = name;
        record.fileName = fileName;
        record.bytes = std::move(resource.data);
        const uint32_t size = uint32_t(record.bytes.size());
        const uint32_t crc = Crc32(record.bytes.data(), size);
        if (!check) {
            record.changed = "not in the update plan";
        } else if (size != check->size || crc != check->crc) {
            record.changed = "changed after the build (" + std::to_string(size) + " bytes, CRC-32 " +
                             Hex32(crc) + "; as built " + std::to_string(check->size) + " bytes, CRC-32 " +
                             Hex32(check->crc) + ")";
        }
        ParsedRecord parsed = ParseRecord(record.bytes.data(), record.bytes.size());
        if (parsed.fault != RecordFault::None) {
            record.fault = DescribeRecordFault(parsed);
        } else {
            record.header = parsed.header;
            const DecodedStream stream = DecodeStream(parsed.packed, parsed.header.packedSize);
            if (stream.fault != StreamFault::None) record.fault = DescribeStreamFault(stream);
            record.unpackedSize = stream.bytes.size();
            record.stampFault = StampTimeFault(parsed.header.stampTime);
        }
        updater->records.push_back(std::move(record));
    };
    for (size_t row = 0; row < PlanFiles().size(); row++) {
        const PlanFile& file = PlanFiles()[row];
        std::string name = UpperAscii(file.payloadName);
        auto found = byName.find(name);
        if (found == byName.end()) {
            updater->missing.push_back(name);
            continue;
        }
        add(name, *found->second, file.fileName.c_str(), &checks[row]);
        byName.erase(found);
    }
    for (const auto& [name, resource] : byName) add(name, *resource, nullptr, nullptr);
    return "";
}

// path, or the entry of another letter case where path itself is missing
// (an installation copied from Windows keeps the case it was first given).
std::string FindIgnoringCase(const std::string& folder, const std::string& relative)
{
    std::string at = folder;
    size_t begin = 0;
    while (begin <= relative.size()) {
        size_t slash = relative.find('/', begin);
        std::string part =
            relative.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        std::string exact = at + "/" + part;
        struct stat st;
        if (stat(exact.c_str(), &st) != 0) {
            if (DIR* dir = opendir(at.c_str())) {
                while (struct dirent* entry = readdir(dir)) {
                    if (SameNameIgnoringCase(entry->d_name, part)) {
                        exact = at + "/" + entry->d_name;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        at = exact;
        if (slash == std::string::npos) break;
        begin = slash + 1;
    }
    return at;
}

void List(const std::string& path, const Updater& updater)
{
    for (const Record& r : updater.records) {
        const std::string built =
            (r.changed.empty() ? "as built" : r.changed) + (r.stampFault.empty() ? "" : ", " + r.stampFault);
        if (r.fault.empty() || r.unpackedSize) {
            PrintF("%-18s packed %8" PRIu32 "  stamp %s  unpacked %8zu  %s, %s", r.name.c_str(),
                   r.header.packedSize, UtcDate(r.header.stampTime).c_str(), r.unpackedSize,
                   r.fault.empty() ? "sound" : r.fault.c_str(), built.c_str());
        } else {
            PrintF("%-18s %s, %s", r.name.c_str(), r.fault.c_str(), built.c_str());
        }
    }
    for (const std::string& name : updater.missing)
        PrintF("%-18s missing: the update plan names it", name.c_str());
    // The signature's digest is not checked against the file here, so its
    // presence says nothing of the bytes.
    const CertificateTable& table = updater.certificates;
    const std::string tableSize = std::to_string(table.size) + " bytes";
    const std::string signature =
        !table.size ? "not signed"
        : table.cut ? "signature cut short (its table of " + tableSize + " runs past the end of the file)"
        : table.signatureSize
            ? "signature present (" + std::to_string(table.signatureSize) + " bytes), not verified"
            : "no signature readable in its certificate table of " + tableSize;
    PrintF("%s: %zu records; manifest execution level %s; %s", path.c_str(), updater.records.size(),
           updater.executionLevel.empty() ? "(none)" : updater.executionLevel.c_str(), signature.c_str());
}

// The file's own faults beside its records': its certificate table, its
// signature's contents and its checksum. The checksum, a sum over the whole
// file, is named only when nothing else is (recordsAtFault: a record
// changed, missing or not in the plan), as any change elsewhere changes it.
std::vector<std::string> FileFaults(const Updater& updater, bool recordsAtFault)
{
    const CertificateTable& table = updater.certificates;
    std::vector<std::string> faults = table.faults;
    faults.insert(faults.end(), table.signatureFaults.begin(), table.signatureFaults.end());
    if (!recordsAtFault && table.faults.empty() && !updater.checkSumFault.empty())
        faults.push_back(updater.checkSumFault);
    return faults;
}

bool RecordsAtFault(const Updater& updater)
{
    if (!updater.missing.empty()) return true;
    for (const Record& r : updater.records)
        if (!r.changed.empty() || !r.fault.empty() || !r.stampFault.empty()) return true;
    return false;
}

// A record's faults as every report words them.
std::string ChangedLine(const Record& r) { return "record " + r.name + " " + r.changed; }
std::string DamagedLine(const Record& r) { return "record " + r.name + " is damaged: " + r.fault; }
std::string StampLine(const Record& r) { return "record " + r.name + ": " + r.stampFault; }

// Everything that keeps the updater from being the one built and signed,
// one line each: a record changed, missing or not in the plan, a damaged
// record, a StampTime no file can be given, a certificate table that is not
// one signature ending the file. Empty when none.
std::vector<std::string> Faults(const Updater& updater)
{
    std::vector<std::string> faults;
    for (const Record& r : updater.records)
        if (r.fileName && !r.changed.empty()) faults.push_back(ChangedLine(r));
    for (const std::string& name : updater.missing)
        faults.push_back("carries no record " + name + ", which the plan names");
    for (const Record& r : updater.records)
        if (!r.fileName) faults.push_back("record " + r.name + " is " + r.changed);
    for (const Record& r : updater.records) {
        if (!r.changed.empty()) continue;  // said already: its bytes are not the built ones
        if (!r.fault.empty()) faults.push_back(DamagedLine(r));
        if (!r.stampFault.empty()) faults.push_back(StampLine(r));
    }
    const std::vector<std::string> file = FileFaults(updater, !faults.empty());
    faults.insert(faults.end(), file.begin(), file.end());
    return faults;
}

// Compares every record with the file of its plan name under folder; the
// installed layout puts the data files in their folders. One line a
// difference on stdout; returns how many.
int Compare(const Updater& updater, const std::string& folder, bool installed)
{
    int differences = 0;
    auto differ = [&](const std::string& what, const std::string& line) {
        PrintLine(what + ": " + line);
        differences++;
    };
    std::map<std::string, bool> carried;
    for (const Record& r : updater.records) {
        carried[r.name] = true;
        if (!r.fileName) {
            differ(r.name, "a record the update plan does not name");
            continue;
        }
        std::string relative = r.fileName;
        if (installed) {
            std::string sub = InstalledFolder(r.fileName);
            if (!sub.empty()) relative = sub + "/" + relative;
        }
        // A release folder, like an installation, may hold the names in
        // another letter case.
        std::string path = FindIgnoringCase(folder, relative);
        std::vector<uint8_t> bytes;
        std::string error;
        struct stat status;
        if (!ReadWholeFile(path, &bytes, &error, UINT64_MAX, nullptr, &status)) {
            differ(relative, "cannot read " + path + ": " + error);
            continue;
        }
        // A record at fault is one difference, its first fault.
        if (!r.changed.empty() || !r.fault.empty() || !r.stampFault.empty()) {
            differ(relative, !r.changed.empty() ? ChangedLine(r)
                             : !r.fault.empty() ? DamagedLine(r)
                                                : StampLine(r));
            continue;
        }
        const std::vector<uint8_t> want = Unpacked(r);
        if (bytes != want) {
            size_t at = 0;
            while (at < bytes.size() && at < want.size() && bytes[at] == want[at]) at++;
            differ(relative, "bytes differ from record " + r.name + " (" + std::to_string(bytes.size()) +
                                 " bytes on disk, " + std::to_string(want.size()) +
                                 " in the record, first at byte " + std::to_string(at) + ")");
        }
        // The second, rounded down: what the update gives a file.
        const int64_t mtime = status.st_mtim.tv_sec;
        if (mtime != r.header.stampTime) {
            differ(relative, "last written " + UtcDate(mtime) + ", record " + r.name + " is stamped " +
                                 UtcDate(r.header.stampTime));
        }
    }
    for (const PlanFile& file : PlanFiles())
        if (!carried.count(UpperAscii(file.payloadName)))
            differ(file.fileName, "the updater carries no record " + UpperAscii(file.payloadName));
    return differences;
}

// Writes every record under its plan name, each unpacked only when it is
// written.
int Extract(const std::string& path, const Updater& updater, const std::string& folder, bool force)
{
    struct stat input;
    const bool inputKnown = stat(path.c_str(), &input) == 0;
    std::vector<ExtractFile> files;
    for (const Record& r : updater.records) files.push_back({r.fileName, int64_t(r.header.stampTime)});
    return ExtractFiles(
        path, inputKnown ? &input : nullptr, files, [&](size_t i) { return Unpacked(updater.records[i]); },
        folder, force);
}

}  // namespace

int RunInspect(const ToolArguments& args)
{
    std::optional<std::string> against, installed, extract;
    if (args.Has("--against")) against = args.Value("--against");
    if (args.Has("--installed")) installed = args.Value("--installed");
    if (args.Has("--extract")) extract = args.Value("--extract");
    bool force = args.Has("--force");
    const std::vector<std::string>& positional = args.positional;
    if (positional.size() != 1) return Usage("inspect takes one updater");
    if (int(against.has_value()) + int(installed.has_value()) + int(extract.has_value()) > 1)
        return Usage("--against, --installed and --extract go one at a time");
    if (force && !extract) return Usage("-f goes with --extract");

    const std::string& path = positional[0];
    Updater updater;
    std::string fault = ReadUpdater(path, &updater);
    if (!fault.empty()) return Fault(path, fault);
    const std::vector<std::string> faults = Faults(updater);

    if (extract) {
        for (const std::string& line : faults) Fault(path, line + "; nothing written");
        if (!faults.empty()) return kExitFault;
        return Extract(path, updater, *extract, force);
    }
    if (against || installed) {
        const std::string& folder = against ? *against : *installed;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fault(folder, "not a folder");
        int differences = Compare(updater, folder, installed.has_value());
        PrintF("%s: %zu records against %s: %d difference%s", path.c_str(), updater.records.size(),
               folder.c_str(), differences, differences == 1 ? "" : "s");
        // The records' faults are differences; the file's own are said here.
        const std::vector<std::string> file = FileFaults(updater, RecordsAtFault(updater));
        for (const std::string& line : file) Fault(path, line);
        return differences || !file.empty() ? kExitFault : 0;
    }
    List(path, updater);
    for (const std::string& line : faults) Fault(path, line);
    return faults.empty() ? 0 : kExitFault;
}

}  // namespace quarendale
