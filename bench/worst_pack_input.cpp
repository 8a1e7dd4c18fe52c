// Writes the slowest input found for the optimal parse: 4,000,000 bytes that
// repeat every 12 bytes with a changed byte every 4 KB or so (a flat area of
// an image with a little noise), where the match tree's walks grow long and
// the suffix-array finder takes over. bench/run times pack_speed on it
// against the fast parse.
//
//   worst_pack_input FILE
#include <cstdio>
#include <exception>

#include "packer/shaped_inputs.h"
#include "payload/payload_decoder.h"
#include "support/test_support.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: worst_pack_input FILE\n");
        return 2;
    }
    if (testsupport::Exists(argv[1])) {
        std::fprintf(stderr, "worst_pack_input: %s already exists\n", argv[1]);
        return 1;
    }
    try {
        testsupport::WriteBytes(argv[1], NoisyPeriodic(12, PAYLOAD_UNPACKED_LIMIT, 4096, 1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "worst_pack_input: %s\n", e.what());
        return 1;
    }
    return 0;
}
