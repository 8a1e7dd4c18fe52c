// Packing a release folder's files into payload records, all hardware
// threads at once, each record proven to restore its file byte for byte.
#ifndef QUARENDALE_TOOLS_RELEASE_PACKING_H
#define QUARENDALE_TOOLS_RELEASE_PACKING_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packer/payload_packer.h"
#include "record/store_check.h"

namespace quarendale {

struct PackedReleaseFile {
    std::string payloadName;
    std::string path;             // the release file
    std::vector<uint8_t> record;  // header and stream; empty when fault is set
    size_t unpackedSize = 0;
    std::vector<uint8_t> bytes;  // the file's bytes as read
    struct stat status {};       // of the open file they were read from
    std::string fault;           // "" when the record is good
};

// One result per file, in the order given. StampTime is each file's
// modification time in whole seconds, rounded down, taken from the open file
// its bytes were read from.
std::vector<PackedReleaseFile> PackReleaseFiles(const std::vector<MatchedFile>& files, PackMode mode);

}  // namespace quarendale

#endif
