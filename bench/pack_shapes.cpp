// Writes the shapes of input that bench/run packs to find the packer's
// slowest input: every shape of tests/packer/shaped_inputs.h at the
// program's 4,000,000 bytes, the ones with a period, a run length or a noise
// gap at a few of them, one file each, named after its shape. bench/run times
// pack_speed on each file with both parses and names the slowest.
//
//   pack_shapes DIR
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "packer/shaped_inputs.h"
#include "payload/payload_decoder.h"
#include "support/test_support.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pack_shapes DIR\n");
        return 2;
    }
    if (mkdir(argv[1], 0777) != 0) {
        std::fprintf(stderr, "pack_shapes: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    constexpr size_t n = PAYLOAD_UNPACKED_LIMIT;
    const struct {
        const char* name;
        std::function<Bytes()> make;
    } shapes[] = {
        {"random", [] { return RandomBytes(n, 1); }},
        {"run", [] { return Run(n, 0); }},
        {"periodic_12", [] { return Periodic(12, n, 2); }},
        {"periodic_1023", [] { return Periodic(1023, n, 3); }},
        // A flat area of an image with a little noise, where the match
        // tree's walks grow long and the suffix-array finder takes over.
        {"noisy_periodic_12_every_4096", [] { return NoisyPeriodic(12, n, 4096, 1); }},
        {"noisy_periodic_3_every_60", [] { return NoisyPeriodic(3, n, 60, 4); }},
        {"noisy_periodic_251_every_700", [] { return NoisyPeriodic(251, n, 700, 5); }},
        {"text", [] { return Text(n, 6); }},
        {"japanese_script", [] { return JapaneseScript(n, 7); }},
        {"executable_like", [] { return ExecutableLike(n, 8); }},
        {"varied_runs_20", [] { return VariedRuns(n, 20, 9); }},
        {"varied_runs_100", [] { return VariedRuns(n, 100, 10); }},
        {"varied_runs_300", [] { return VariedRuns(n, 300, 11); }},
        {"varied_two_byte_runs_40",
         [] {
             return VariedRuns(n, 40, 12, Bytes{0x00, 0x41});
         }},
        {"code_then_one_colour", [] { return Concat(ExecutableLike(n / 2, 13), Run(n - n / 2, 0x7F)); }},
    };
    try {
        for (const auto& shape : shapes)
            testsupport::WriteBytes(std::string(argv[1]) + "/" + shape.name, shape.make());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_shapes: %s\n", e.what());
        return 1;
    }
    return 0;
}
