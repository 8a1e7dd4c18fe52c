// Packing a release folder's files into payload records, all hardware
// threads at once, each record proven to restore its file byte for byte.
#ifndef QUARENDALE_TOOLS_RELEASE_PACKING_H
#define QUARENDALE_TOOLS_RELEASE_PACKING_H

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
    std::string fault;  // "" when the record is good
};

// One result per file, in the order given. StampTime is each file's
// modification time in whole seconds.
std::vector<PackedReleaseFile> PackReleaseFiles(const std::vector<MatchedFile>& files, PackMode mode);

}  // namespace quarendale

#endif
