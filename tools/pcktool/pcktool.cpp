// pcktool: the release engineer's command for payload records. It packs a
// file into a record, unpacks a record into a file with its stored time,
// describes records, and checks a folder of records the way the build does.
#include <sys/stat.h>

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
#include "pcktool/pcktool_command.h"
#include "record/payload_names.h"
#include "record/payload_record.h"
#include "record/store_check.h"
#include "record/tool_files.h"
#include "update/update_plan.h"

namespace quarendale {

// HelpText puts this first, then the help of the commands in table order, then kHelpTail and the
// shared kCommandLineHelp.
const char kHelpHead[] = "usage: pcktool COMMAND ...\n";

const char kHelpTail[] =
    "An existing output is replaced only with -f (--force), and never when it\n"
    "is the input, a symbolic link or not a regular file. Outputs are written\n"
    "to a temporary name beside them and renamed at the end, so a failed\n"
    "command leaves none behind. Each option is given at most once; -- ends\n"
    "the options. Exit status: 0 on success, 1 when a file is at fault, 2 on\n"
    "a usage error.";

namespace {

// An option is its long name, its short name or null, and whether a value follows it. The commands
// look options up by the long name, so a rename here has to reach the matching args.Has and
// args.Value calls too.
const ToolOption kOutput = {"--output", "-o", ToolOption::Value};
const ToolOption kForce = {"--force", "-f", ToolOption::Flag};
const ToolOption kStamp = {"--stamp", nullptr, ToolOption::Value};
const ToolOption kFast = {"--fast", nullptr, ToolOption::Flag};
const ToolOption kRaw = {"--raw", nullptr, ToolOption::Flag};
const ToolOption kNames = {"--names", nullptr, ToolOption::Value};
const ToolOption kAgainst = {"--against", nullptr, ToolOption::Value};
const ToolOption kInstalled = {"--installed", nullptr, ToolOption::Value};
const ToolOption kExtract = {"--extract", nullptr, ToolOption::Value};

// Every command, its help and the options it takes: the one place a
// command is added.
const PcktoolCommand kCommands[] = {
    {"pack",
     {kOutput, kForce, kStamp, kFast, kRaw},
     "  pcktool pack FILE -o RECORD [-f] [--stamp SECONDS] [--fast] [--raw]\n"
     "      Packs FILE (at most 4,000,000 bytes) into RECORD: an 8-byte header\n"
     "      (PackedSize, StampTime; little-endian) and the packed token stream.\n"
     "      StampTime is SECONDS since 1970-01-01 00:00:00 UTC (0 to 2147483647),\n"
     "      by default the modification time of FILE in whole seconds. --fast\n"
     "      trades size for speed. --raw writes the bare token stream with no\n"
     "      header.\n",
     RunPack},
    {"unpack",
     {kOutput, kForce, kRaw},
     "  pcktool unpack RECORD -o FILE [-f] [--raw]\n"
     "      Unpacks RECORD into FILE and sets its last-access and last-write\n"
     "      times to the record's StampTime. --raw reads a bare token stream\n"
     "      and sets no times.\n",
     RunUnpack},
    {"info",
     {},
     "  pcktool info RECORD...\n"
     "      One line per record: its name, PackedSize, StampTime as a UTC date,\n"
     "      the unpacked size, the ratio (PackedSize / unpacked size) and whether\n"
     "      the stream is sound (else why it is not).\n",
     RunInfo},
    {"store",
     {kNames},
     "  pcktool store DIR [--names FILE]\n"
     "      Checks that DIR holds exactly the records of the payload list (FILE,\n"
     "      by default the update plan's " +
         std::to_string(PLAN_ROW_COUNT) +
         " payloads, which pcktool carries),\n"
         "      names compared without regard to case, each with a sound header and\n"
         "      stream, a StampTime from 1970 on and at most 4,000,000 bytes\n"
         "      unpacked: the build's own check.\n",
     RunStore},
    {"inspect", {kAgainst, kInstalled, kExtract, kForce}, kInspectHelp, RunInspect},
    {"plan",
     {},
     "  pcktool plan\n"
     "      Prints the update plan, one row a line in the order the update\n"
     "      writes them: the row number, counting from 1 for the executable,\n"
     "      the kind of file (executable, scripts, images), the folder below\n"
     "      the install folder (\".\" for the install folder itself, levels\n"
     "      joined by \"/\"), the file name as the update writes it and the\n"
     "      stored payload name, separated by one space.\n",
     RunPlan},
};

// Built from kCommands at the time of the call, so a new table row shows up in the help without a
// change here. A blank line parts one command from the next.
std::string HelpText()
{
    std::string text = kHelpHead;
    for (const PcktoolCommand& command : kCommands) text += std::string("\n") + command.help;
    return text + "\n" + kHelpTail + "\n\n" + kCommandLineHelp;
}

// Returns false and leaves *stamp alone unless the whole text is a decimal number that fits in 32
// signed bits. A negative number such as -5 passes here; whether a time is acceptable in a record
// is a separate question that RunPack puts to StampTimeFault.
bool ParseStamp(const std::string& text, int32_t* stamp)
{
    // Digits only, with an optional minus: no spaces, no plus, no hex.
    size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    // The size test refuses both "" (size 0, start 0) and "-" (size 1, start 1). The digit test is
    // needed because strtoll stops quietly at the first odd character and would read "12x" as 12.
    if (text.size() == start || text.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Two ranges are tested: 2147483648 fits a long long and falls to the INT32_MAX test, while a
    // number of thirty digits overflows strtoll itself and shows in errno.
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
    *stamp = static_cast<int32_t>(value);
    return true;
}

// The output named by -o, checked before any work; "" when it may be written.
std::string OutputFault(const ToolArguments& args, const std::string& input)
{
    return CheckOutputPath(args.Value("--output"), args.Has("--force"), {input});
}

// The stamp becomes the time of the written file; nullopt asks for none. On failure the reason is
// left in *error for the caller to report with the output's name.
bool WriteOutput(const ToolArguments& args, const std::vector<uint8_t>& bytes, std::optional<int64_t> stamp,
                 std::string* error)
{
    return WriteFileAtomically(args.Value("--output"), bytes, stamp, error, args.Has("--force"));
}

}  // namespace

// Formats a time for people, so 0 gives "1970-01-01 00:00:00 UTC". It stands outside the unnamed
// namespace and can be called from other source files.
std::string UtcDate(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // gmtime_r returns null when the year does not fit in struct tm, and tm must not be read then.
    if (!gmtime_r(&t, &tm)) return "(no date)";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Works in the order usage, output path, input, stamp, packing, proof, writing. The output is
// written last, so a refusal at an earlier step leaves an existing record as it was.
int RunPack(const ToolArguments& args)
{
    if (args.positional.size() != 1 || !args.Has("--output")) return Usage("pack takes FILE -o RECORD");
    const std::string& input = args.positional[0];
    int32_t stamp = 0;
    if (args.Has("--stamp")) {
        if (!ParseStamp(args.Value("--stamp"), &stamp))
            return Usage("--stamp " + args.Value("--stamp") +
                         " is not a whole number of seconds in 32 signed bits");
        if (args.Has("--raw")) return Usage("--raw writes no header, so it takes no --stamp");
        // A bad time given by hand is reported as a usage error, whereas a bad modification time
        // further down is reported as a fault of the input file.
        const std::string fault = StampTimeFault(stamp);
        if (!fault.empty())
            return Usage("--stamp " + args.Value("--stamp") + " for " + args.Value("--output") + ": " +
                         fault);
    }
    // Asked before the input is read, so that a refused output costs no packing time.
    std::string error = OutputFault(args, input);
    if (!error.empty()) return Fault(args.Value("--output"), "cannot write: " + error);
    std::vector<uint8_t> data;
    bool tooLarge = false;
    struct stat status;
    // tooLarge tells a file over kUnpackedLimit from one that could not be read, as the two get
    // different messages. The same call fills status, which supplies the modification time below.
    if (!ReadWholeFile(input, &data, &error, kUnpackedLimit, &tooLarge, &status))
        return Fault(input, tooLarge ? "cannot pack: " + OverUnpackedLimitFault() : "cannot read: " + error);
    // With --raw there is no header to hold a time, so a file whose modification time would be
    // refused can still be packed that way.
    if (!args.Has("--stamp") && !args.Has("--raw")) {
        // tv_sec leaves out the fraction: a file changed at 1000.9 seconds is stamped 1000.
        const int64_t mtime = status.st_mtim.tv_sec;
        std::string fault = ReleaseTimeFault(mtime);
        if (!fault.empty()) return Fault(input, fault + " (give one with --stamp)");
        stamp = static_cast<int32_t>(mtime);
    }
    std::vector<uint8_t> packed =
        PackPayload(data.data(), data.size(), args.Has("--fast") ? PackMode::Fast : PackMode::Optimal);
    // The new stream is unpacked again and compared with the input before anything is written, so
    // a packer error ends in a message and not in a record that unpacks to something else. This
    // holds for both pack modes.
    DecodedStream check = DecodeStream(packed.data(), packed.size());
    if (check.fault != StreamFault::None || check.bytes != data)
        return Fault(input, "the packed stream does not restore the file byte for byte (packer fault)");
    // With --raw the vector is moved out, so packed must not be used after this line.
    std::vector<uint8_t> out = args.Has("--raw") ? std::move(packed) : MakeRecord(packed, stamp);
    // No file time is passed: the stamp lives in the record's header, and the record file itself
    // is not given that time.
    if (!WriteOutput(args, out, std::nullopt, &error))
        return Fault(args.Value("--output"), "cannot write: " + error);
    return 0;
}

// The reverse of RunPack. The stream is decoded completely in memory and a fault returns before
// WriteOutput, so a damaged record does not yield a partial file.
int RunUnpack(const ToolArguments& args)
{
    if (args.positional.size() != 1 || !args.Has("--output")) return Usage("unpack takes RECORD -o FILE");
    const std::string& input = args.positional[0];
    std::string error = OutputFault(args, input);
    if (!error.empty()) return Fault(args.Value("--output"), "cannot write: " + error);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(input, &bytes, &error, kRecordFileLimit)) return Fault(input, "cannot read: " + error);
    // packed points into bytes and is no copy, so bytes must stay alive and unchanged until
    // DecodeStream has run. With --raw the whole file is taken as the stream; otherwise the parsed
    // header narrows the range.
    const uint8_t* packed = bytes.data();
    size_t packedSize = bytes.size();
    // Stays empty with --raw, which is how WriteOutput learns that there is no time to set.
    std::optional<int64_t> stamp;
    if (!args.Has("--raw")) {
        ParsedRecord record = ParseRecord(bytes.data(), bytes.size());
        if (record.fault != RecordFault::None) return Fault(input, DescribeRecordFault(record));
        packed = record.packed;
        packedSize = record.header.packedSize;
        stamp = record.header.stampTime;
    }
    DecodedStream stream = DecodeStream(packed, packedSize);
    if (stream.fault != StreamFault::None) return Fault(input, DescribeStreamFault(stream));
    if (!WriteOutput(args, stream.bytes, stamp, &error))
        return Fault(args.Value("--output"), "cannot write: " + error);
    return 0;
}

// A bad record does not stop the run; the remaining ones are still described. status is never set
// back to 0, so one fault among many sound records still shows in the exit status.
int RunInfo(const ToolArguments& args)
{
    if (args.positional.empty()) return Usage("info takes one or more records");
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
        // A damaged stream, unlike an unreadable file or a bad header, still gets its line on
        // standard output, with the bytes decoded before the fault.
        if (stream.fault != StreamFault::None) status = kExitFault;
        // The dash stands when nothing was unpacked, which also avoids a division by zero.
        // Otherwise 250000 packed bytes for 1000000 unpacked give 25.00%; the header is not
        // counted in PackedSize.
        char ratio[32] = "-";
        if (!stream.bytes.empty())
            std::snprintf(ratio, sizeof ratio, "%.2f%%",
                          100.0 * record.header.packedSize / stream.bytes.size());
        char line[256];
        std::snprintf(line, sizeof line,
                      ": packed %" PRIu32 " bytes, stamp %s, unpacked %zu bytes%s, ratio %s, ",
                      record.header.packedSize, UtcDate(record.header.stampTime).c_str(), stream.bytes.size(),
                      stream.fault == StreamFault::None ? "" : " before the fault", ratio);
        // The name and the verdict are joined as strings because their length has no fixed bound,
        // unlike the numbers formatted into line.
        PrintLine(input + line + verdict);
    }
    return status;
}

// The expected names come from the --names file or from the plan, and CheckRecordFolder compares
// the folder with them. The summary is printed only when there are no faults.
int RunStore(const ToolArguments& args)
{
    if (args.positional.size() != 1) return Usage("store takes one folder");
    const std::string& dir = args.positional[0];
    std::string namesFrom = "the update plan";
    std::vector<std::string> names;
    if (args.Has("--names")) {
        namesFrom = args.Value("--names");
        std::string error;
        if (!ReadPayloadNames(namesFrom, &names, &error)) {
            std::fprintf(stderr, "pcktool: %s\n", error.c_str());
            return kExitFault;
        }
    } else {
        names = PlanPayloadNames();
    }
    RecordFolderCheck check = CheckRecordFolder(dir, names, {});
    // All faults found are listed before the command fails, so that one run shows everything there
    // is to mend.
    for (const FolderFault& fault : check.faults) std::fprintf(stderr, "pcktool: %s\n", fault.Line().c_str());
    if (!check.faults.empty()) return kExitFault;
    uint64_t recordBytes = 0, unpackedBytes = 0;
    for (const CheckedRecord& record : check.records) {
        recordBytes += record.record.size();
        unpackedBytes += record.unpackedSize;
    }
    PrintLine(dir + ": " + std::to_string(check.records.size()) + " records as listed in " + namesFrom +
              ", all sound: " + std::to_string(recordBytes) + " bytes, " + std::to_string(unpackedBytes) +
              " unpacked");
    return 0;
}

// Gathers the whole listing in text and prints it once after the last row.
int RunPlan(const ToolArguments& args)
{
    if (!args.positional.empty()) return Usage("plan takes no arguments");
    std::string text;
    for (int32_t index = 0; index < PLAN_ROW_COUNT; index++) {
        char folder[PATH_BUFFER_SIZE];
        PlanRowFolder(index, '/', folder);
        const PlanNames names = PlanRowNames(index);
        // Rows are indexed from 0 but printed from 1, so index 0 appears as row 1. An empty folder
        // is printed as "." to keep the number of fields the same, and the payload name is put in
        // upper case.
        text += std::to_string(index + 1) + " " + PlanRowGroup(index)->kind + " " +
                (folder[0] ? folder : ".") + " " + names.fileName + " " + UpperAscii(names.payloadName) +
                "\n";
    }
    PrintText(text);
    return 0;
}

// Finds the command, answers help and version requests, and only then complains about a missing or
// unknown command or parses the options. A request for help therefore works even when the rest of
// the line would be refused.
int RunPcktool(int argc, char** argv)
{
    const PcktoolCommand* command = nullptr;
    for (const PcktoolCommand& c : kCommands)
        if (argc >= 2 && std::strcmp(argv[1], c.name) == 0) command = &c;
    // A command's own options say which words are their values.
    static const std::vector<ToolOption> noOptions;
    const std::vector<ToolOption>& options = command ? command->options : noOptions;
    // The scan starts after the command name if there is one, else at argv[1], so that "pcktool
    // --help" is seen too.
    const int first = command ? 2 : 1;
    if (AsksForHelp(options, first, argc, argv) || (argc >= 2 && std::strcmp(argv[1], "help") == 0)) {
        PrintText(HelpText());
        return 0;
    }
    if (AsksForVersion(options, first, argc, argv)) return PrintVersion();
    if (argc < 2) {
        std::string names;
        // Gives "pack, unpack, info, store, inspect, plan", taken from the table so that it cannot
        // fall behind it.
        for (const PcktoolCommand& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
        return Usage("give a command: " + names);
    }
    if (!command) return Usage("unknown command " + std::string(argv[1]));
    ToolArguments args;
    // Parsing starts at 2, past the program and command names. args is handed to the command only
    // if no problem was found.
    std::string problem = ParseOptions(command->options, command->name, 2, argc, argv, &args);
    if (!problem.empty()) return Usage(problem);
    return command->run(args);
}

}  // namespace quarendale

int main(int argc, char** argv) { return quarendale::RunTool("pcktool", argc, argv, quarendale::RunPcktool); }
