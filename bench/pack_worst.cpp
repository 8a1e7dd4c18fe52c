// Packs, once, the slowest input found for the optimal parse: 4,000,000
// bytes that repeat every 12 bytes with a changed byte every 4 KB or so (a
// flat area of an image with a little noise), where the match tree's walks
// grow long and the suffix-array finder takes over. Prints the seconds spent
// packing and the packed size; bench/run times it against the fast parse.
//
//   pack_worst optimal|fast
#include <chrono>
#include <cstdio>
#include <cstring>

#include "packer/payload_packer.h"
#include "packer/shaped_inputs.h"
#include "payload/payload_decoder.h"

using namespace quarendale;

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "optimal") != 0 && std::strcmp(argv[1], "fast") != 0)) {
        std::fprintf(stderr, "usage: pack_worst optimal|fast\n");
        return 2;
    }
    const PackMode mode = std::strcmp(argv[1], "fast") == 0 ? PackMode::Fast : PackMode::Optimal;
    const Bytes input = NoisyPeriodic(12, PAYLOAD_UNPACKED_LIMIT, 4096, 1);

    const auto started = std::chrono::steady_clock::now();
    const std::vector<uint8_t> packed = PackPayload(input.data(), input.size(), mode);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    Bytes output(input.size());
    if (DecodePayload(output.data(), packed.data(), static_cast<int32_t>(packed.size())) !=
            static_cast<int32_t>(input.size()) ||
        output != input) {
        std::fprintf(stderr, "pack_worst: the stream does not restore the input\n");
        return 1;
    }
    std::printf("%s %.3f %zu %zu\n", argv[1], seconds, input.size(), packed.size());
    return 0;
}
