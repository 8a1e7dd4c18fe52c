// pcktool: the release engineer's command for payload records. It packs a
// file into a record, unpacks a record into a file with its stored time,
// describes records, and checks a folder of records the way the build does.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "packer/payload_packer.h"
#include "pcktool/inspect.h"
#include "record/payload_names.h"
#include "record/payload_record.h"
#include "record/store_check.h"
#include "record/tool_files.h"

#ifndef QUARENDALE_PAYLOAD_LIST_PATH
#define QUARENDALE_PAYLOAD_LIST_PATH "res/payloads.txt"
#endif

namespace quarendale {
namespace {

const char kHelp[] =
    "usage: pcktool COMMAND ...\n"
    "\n"
    "  pcktool pack FILE -o RECORD [--stamp SECONDS] [--fast] [--raw]\n"
    "      Packs FILE (at most 4,000,000 bytes) into RECORD: an 8-byte header\n"
    "      (PackedSize, StampTime; little-endian) and the packed token stream.\n"
    "      StampTime is SECONDS since 1970-01-01 00:00:00 UTC, by default the\n"
    "      modification time of FILE in whole seconds. --fast trades size for\n"
    "      speed. --raw writes the bare token stream with no header.\n"
    "\n"
    "  pcktool unpack RECORD -o FILE [--raw]\n"
    "      Unpacks RECORD into FILE and sets its last-access and last-write\n"
    "      times to the record's StampTime. --raw reads a bare token stream\n"
    "      and sets no times.\n"
    "\n"
    "  pcktool info RECORD...\n"
    "      One line per record: its name, PackedSize, StampTime as a UTC date,\n"
    "      the unpacked size, the ratio (PackedSize / unpacked size) and whether\n"
    "      the stream is sound (else why it is not).\n"
    "\n"
    "  pcktool store DIR [--names FILE]\n"
    "      Checks that DIR holds exactly the records of the payload list (FILE,\n"
    "      by default " QUARENDALE_PAYLOAD_LIST_PATH "),\n"
    "      names compared without regard to case, each with a sound header and\n"
    "      stream and at most 4,000,000 bytes unpacked: the build's own check.\n"
    "\n"
    "Outputs are written to a temporary name beside them and renamed at the\n"
    "end, so a failed command leaves none behind. Exit status: 0 on success,\n"
    "1 when a file is at fault, 2 on a usage error.\n";

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

int Fault(const std::string& file, const std::string& fault)
{
    std::fprintf(stderr, "pcktool: %s: %s\n", file.c_str(), fault.c_str());
    return kExitFault;
}

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "pcktool: %s (see pcktool --help)\n", problem.c_str());
    return kExitUsage;
}

struct Arguments {
    std::vector<std::string> positional;
    std::string output;
    std::string names;
    std::optional<std::string> stamp;
    bool fast = false;
    bool raw = false;
};

// Options may stand anywhere after the command. Returns "" or the problem.
std::string ParseArguments(int argc, char** argv, Arguments* args)
{
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](std::string* into) -> bool {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        if (arg == "-o" || arg == "--output") {
            if (!value(&args->output)) return arg + " needs a file name";
        } else if (arg == "--names") {
            if (!value(&args->names)) return "--names needs a file name";
        } else if (arg == "--stamp") {
            std::string stamp;
            if (!value(&stamp)) return "--stamp needs a number of seconds";
            args->stamp = stamp;
        } else if (arg == "--fast") {
            args->fast = true;
        } else if (arg == "--raw") {
            args->raw = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else {
            args->positional.push_back(arg);
        }
    }
    return "";
}

bool ParseStamp(const std::string& text, int32_t* stamp)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    *stamp = static_cast<int32_t>(value);
    return true;
}

std::string UtcDate(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return "(no date)";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

int Pack(const Arguments& args)
{
    if (args.positional.size() != 1 || args.output.empty()) return Usage("pack takes FILE -o RECORD");
    const std::string& input = args.positional[0];
    int32_t stamp = 0;
    if (args.stamp) {
        if (!ParseStamp(*args.stamp, &stamp))
            return Usage("--stamp " + *args.stamp + " is not a whole number of seconds in 32 signed bits");
        if (args.raw) return Usage("--raw writes no header, so it takes no --stamp");
    }
    std::vector<uint8_t> data;
    std::string error;
    bool tooLarge = false;
    if (!ReadWholeFile(input, &data, &error, kUnpackedLimit, &tooLarge))
        return Fault(input, tooLarge ? "cannot pack: over 4,000,000 bytes, more than the program can unpack"
                                     : "cannot read: " + error);
    if (!args.stamp && !args.raw) {
        int64_t mtime = 0;
        if (!FileModificationTime(input, &mtime, &error)) return Fault(input, "cannot read its time: " + error);
        if (mtime < INT32_MIN || mtime > INT32_MAX)
            return Fault(input, "modification time " + std::to_string(mtime) + " does not fit a 32-bit StampTime");
        stamp = static_cast<int32_t>(mtime);
    }
    std::vector<uint8_t> packed = PackPayload(data.data(), data.size(), args.fast ? PackMode::Fast : PackMode::Optimal);
    DecodedStream check = DecodeStream(packed.data(), packed.size());
    if (check.fault != StreamFault::None || check.bytes != data)
        return Fault(input, "the packed stream does not restore the file byte for byte (packer fault)");
    std::vector<uint8_t> out = args.raw ? std::move(packed) : MakeRecord(packed, stamp);
    if (!WriteFileAtomically(args.output, out, std::nullopt, &error)) return Fault(args.output, "cannot write: " + error);
    return 0;
}

int Unpack(const Arguments& args)
{
    if (args.positional.size() != 1 || args.output.empty()) return Usage("unpack takes RECORD -o FILE");
    if (args.stamp) return Usage("unpack takes its time from the record, not --stamp");
    const std::string& input = args.positional[0];
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(input, &bytes, &error, kRecordFileLimit)) return Fault(input, "cannot read: " + error);
    const uint8_t* packed = bytes.data();
    size_t packedSize = bytes.size();
    std::optional<int64_t> stamp;
    if (!args.raw) {
        ParsedRecord record = ParseRecord(bytes.data(), bytes.size());
        if (record.fault != RecordFault::None) return Fault(input, DescribeRecordFault(record));
        packed = record.packed;
        packedSize = record.header.packedSize;
        stamp = record.header.stampTime;
    }
    DecodedStream stream = DecodeStream(packed, packedSize);
    if (stream.fault != StreamFault::None) return Fault(input, DescribeStreamFault(stream));
    if (!WriteFileAtomically(args.output, stream.bytes, stamp, &error)) return Fault(args.output, "cannot write: " + error);
    return 0;
}

int Info(const Arguments& args)
{
    if (args.positional.empty()) return Usage("info takes one or more records");
    if (!args.output.empty() || args.raw || args.stamp || args.fast) return Usage("info takes no options");
    int status = 0;
    for (const std::string& input : args.positional) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadWholeFile(input, &bytes, &error, kRecordFileLimit)) {
            status = Fault(input, "cannot read: " + error);
            continue;
        }
        ParsedRecord record = ParseRecord(bytes.data(), bytes.size());
        if (record.fault != RecordFault::None) {
            status = Fault(input, DescribeRecordFault(record));
            continue;
        }
        DecodedStream stream = DecodeStream(record.packed, record.header.packedSize);
        std::string verdict = stream.fault == StreamFault::None ? "sound" : DescribeStreamFault(stream);
        if (stream.fault != StreamFault::None) status = kExitFault;
        char ratio[32] = "-";
        if (!stream.bytes.empty())
            std::snprintf(ratio, sizeof ratio, "%.2f%%", 100.0 * record.header.packedSize / stream.bytes.size());
        std::printf("%s: packed %" PRIu32 " bytes, stamp %s, unpacked %zu bytes%s, ratio %s, %s\n", input.c_str(),
                    record.header.packedSize, UtcDate(record.header.stampTime).c_str(), stream.bytes.size(),
                    stream.fault == StreamFault::None ? "" : " before the fault", ratio, verdict.c_str());
    }
    return status;
}

int Store(const Arguments& args)
{
    if (args.positional.size() != 1) return Usage("store takes one folder");
    if (!args.output.empty() || args.raw || args.stamp || args.fast) return Usage("store takes only --names");
    const std::string& dir = args.positional[0];
    const std::string namesPath = args.names.empty() ? QUARENDALE_PAYLOAD_LIST_PATH : args.names;
    std::vector<std::string> names;
    std::string error;
    if (!ReadPayloadNames(namesPath, &names, &error)) {
        std::fprintf(stderr, "pcktool: %s\n", error.c_str());
        return kExitFault;
    }
    RecordFolderCheck check = CheckRecordFolder(dir, names, {});
    for (const FolderFault& fault : check.faults) std::fprintf(stderr, "pcktool: %s\n", fault.Line().c_str());
    if (!check.faults.empty()) return kExitFault;
    uint64_t recordBytes = 0, unpackedBytes = 0;
    for (const CheckedRecord& record : check.records) {
        recordBytes += record.record.size();
        unpackedBytes += record.unpackedSize;
    }
    std::printf("%s: %zu records as listed in %s, all sound: %" PRIu64 " bytes, %" PRIu64 " unpacked\n", dir.c_str(),
                check.records.size(), namesPath.c_str(), recordBytes, unpackedBytes);
    return 0;
}

}  // namespace
}  // namespace quarendale

int main(int argc, char** argv)
{
    using namespace quarendale;
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "inspect") return RunInspect(argc - 1, argv + 1);
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || command == "help") {
            std::fputs(kHelp, stdout);
            std::fputs(kInspectHelp, stdout);
            return 0;
        }
    }
    Arguments args;
    std::string problem = ParseArguments(argc, argv, &args);
    if (!problem.empty()) return Usage(problem);
    if (command == "pack") return Pack(args);
    if (command == "unpack") return Unpack(args);
    if (command == "info") return Info(args);
    if (command == "store") return Store(args);
    return Usage("unknown command " + command);
}
