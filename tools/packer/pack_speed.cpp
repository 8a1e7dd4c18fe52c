// pack_speed: packs files and reports size and speed, checking each stream by
// decoding it. For measuring the packer by hand, and bench/run's rows of
// packing whole files once:
//   pack_speed [--optimal | --fast | --both] FILE...
// Files are cut to the 4,000,000-byte payload limit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packer/payload_packer.h"
#include "payload/payload_decoder.h"

namespace quarendale {
namespace {

struct Totals {
    double seconds = 0;
    size_t in = 0;
    size_t out = 0;
};

bool PackOne(const char* name, const std::vector<uint8_t>& data, PackMode mode, Totals& totals)
{
    auto started = std::chrono::steady_clock::now();
    std::vector<uint8_t> packed = PackPayload(data.data(), data.size(), mode);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::vector<uint8_t> decoded(data.size() + 1);
    DecodeReport report{};
    DecodePayloadReport(decoded.data(), static_cast<int32_t>(data.size()), packed.data(),
                        static_cast<int32_t>(packed.size()), &report);
    bool sound = report.status == DECODE_SOUND && report.produced == static_cast<int32_t>(data.size()) &&
                 std::equal(data.begin(), data.end(), decoded.begin());
    std::printf("%-7s %-40s %9zu -> %9zu (%6.2f%%) %7.3f s %6.2f MB/s %s\n",
                mode == PackMode::Fast ? "fast" : "optimal", name, data.size(), packed.size(),
                data.empty() ? 0.0 : 100.0 * packed.size() / data.size(), seconds,
                seconds > 0 ? data.size() / 1e6 / seconds : 0.0, sound ? "ok" : "DECODES WRONG");
    totals.seconds += seconds;
    totals.in += data.size();
    totals.out += packed.size();
    return sound;
}

}  // namespace
}  // namespace quarendale

int main(int argc, char** argv)
{
    using namespace quarendale;
    std::vector<PackMode> modes = {PackMode::Optimal};
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--optimal") == 0) {
        first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "--fast") == 0) {
        modes = {PackMode::Fast};
        first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "--both") == 0) {
        modes = {PackMode::Optimal, PackMode::Fast};
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: pack_speed [--optimal | --fast | --both] FILE...\n");
        return 2;
    }
    Totals totals[2];
    bool allSound = true;
    for (int a = first; a < argc; a++) {
        std::ifstream file(argv[a], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "pack_speed: cannot read %s\n", argv[a]);
            return 1;
        }
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (data.size() > PAYLOAD_UNPACKED_LIMIT) data.resize(PAYLOAD_UNPACKED_LIMIT);
        for (PackMode mode : modes) {
            allSound &= PackOne(argv[a], data, mode, totals[mode == PackMode::Fast]);
        }
    }
    for (PackMode mode : modes) {
        const Totals& t = totals[mode == PackMode::Fast];
        std::printf("total %-7s %zu -> %zu bytes in %.3f s (%.2f MB/s)\n",
                    mode == PackMode::Fast ? "fast" : "optimal", t.in, t.out, t.seconds,
                    t.seconds > 0 ? t.in / 1e6 / t.seconds : 0.0);
    }
    return allSound ? 0 : 1;
}
