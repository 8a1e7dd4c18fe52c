// pack_speed: packs files and reports size and speed, checking each stream by
// decoding it. For measuring the packer by hand, and bench/run's rows of
// packing whole files once.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "packer/payload_packer.h"
#include "payload/payload_decoder.h"
#include "record/tool_files.h"

namespace quarendale {
namespace {

const char kUsage[] =
    "usage: pack_speed [--optimal | --fast | --both] FILE...\n"
    "\n"
    "Packs each FILE (cut to 4,000,000 bytes) with the optimal parse, the fast\n"
    "one or both, decodes it again and prints one line a file and mode: sizes,\n"
    "seconds, MB/s and whether it came back; then the totals of each mode.\n"
    "Exit status: 0 on success, 1 when a file is at fault, 2 on a usage error.\n";

const std::vector<ToolOption> kOptions = {{"--optimal", nullptr, ToolOption::Flag},
                                          {"--fast", nullptr, ToolOption::Flag},
                                          {"--both", nullptr, ToolOption::Flag}};

// Sums over all files for one mode; in counts bytes after the cut to the size limit.
struct Totals {
    double seconds = 0;
    size_t in = 0;
    size_t out = 0;
};

// Adds to totals and prints its line even when the check fails; the result tells the caller
// whether the bytes came back.
bool PackOne(const char* name, const std::vector<uint8_t>& data, PackMode mode, Totals& totals)
{
    // Only the packing is timed: the clock is read again before the decode buffer is allocated.
    auto started = std::chrono::steady_clock::now();
    std::vector<uint8_t> packed = PackPayload(data.data(), data.size(), mode);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The extra byte gives even an empty file a buffer with real storage, while the decoder is
    // told the exact size.
    std::vector<uint8_t> decoded(data.size() + 1);
    DecodeReport report{};
    DecodePayloadReport(decoded.data(), static_cast<int32_t>(data.size()), packed.data(),
                        static_cast<int32_t>(packed.size()), &report);
    // The produced count matters because the buffer starts as zeros: for a file of two letters and
    // three zero bytes, a stream that stopped after the letters would still compare equal.
    bool sound = report.status == DECODE_SOUND && report.produced == static_cast<int32_t>(data.size()) &&
                 std::equal(data.begin(), data.end(), decoded.begin());
    // An empty file or a time of zero would divide by zero, so those print 0. A MB is 1,000,000
    // bytes: 4,000,000 bytes in 0.5 s shows as 8.00 MB/s.
    PrintF("%-7s %-40s %9zu -> %9zu (%6.2f%%) %7.3f s %6.2f MB/s %s",
           mode == PackMode::Fast ? "fast" : "optimal", name, data.size(), packed.size(),
           data.empty() ? 0.0 : 100.0 * packed.size() / data.size(), seconds,
           seconds > 0 ? data.size() / 1e6 / seconds : 0.0, sound ? "ok" : "DECODES WRONG");
    totals.seconds += seconds;
    totals.in += data.size();
    totals.out += packed.size();
    return sound;
}

int RunPackSpeed(int argc, char** argv)
{
    ToolArguments args;
    if (std::optional<int> status = ReadCommandLine(kOptions, kUsage, argc, argv, &args)) return *status;
    // The sum counts the flags given, so two different ones are refused even where --both would
    // cover them.
    if (args.Has("--optimal") + args.Has("--fast") + args.Has("--both") > 1)
        return Usage("give one of --optimal, --fast and --both");
    if (args.positional.empty()) return Usage("give one or more files");
    // This default also serves --optimal, which therefore needs no test of its own.
    std::vector<PackMode> modes = {PackMode::Optimal};
    if (args.Has("--fast")) modes = {PackMode::Fast};
    if (args.Has("--both")) modes = {PackMode::Optimal, PackMode::Fast};
    // Slot 0 is the optimal parse and slot 1 the fast one; both loops below index by the same
    // comparison.
    Totals totals[2];
    int status = 0;
    for (const std::string& path : args.positional) {
        std::vector<uint8_t> data;
        std::string error;
        // An unreadable file ends the run here, before any totals, while a stream that decodes
        // wrongly only sets status and the remaining modes and files still run.
        if (!ReadWholeFile(path, &data, &error)) return Fault(path, "cannot read: " + error);
        // The cut also keeps the size within the int32_t that PackOne casts it to.
        if (data.size() > PAYLOAD_UNPACKED_LIMIT) data.resize(PAYLOAD_UNPACKED_LIMIT);
        for (PackMode mode : modes) {
            if (!PackOne(path.c_str(), data, mode, totals[mode == PackMode::Fast]))
                status = Fault(path, "the packed stream does not restore the file (packer fault)");
        }
    }
    // The rate comes from the summed bytes and seconds, not from averaging each file's rate: 4 MB
    // in 1 s and 4 MB in 4 s give 1.60 MB/s, not 2.50.
    for (PackMode mode : modes) {
        const Totals& t = totals[mode == PackMode::Fast];
        PrintF("total %-7s %zu -> %zu bytes in %.3f s (%.2f MB/s)",
               mode == PackMode::Fast ? "fast" : "optimal", t.in, t.out, t.seconds,
               t.seconds > 0 ? t.in / 1e6 / t.seconds : 0.0);
    }
    return status;
}

}  // namespace
}  // namespace quarendale

int main(int argc, char** argv)
{
    return quarendale::RunTool("pack_speed", argc, argv, quarendale::RunPackSpeed);
}
