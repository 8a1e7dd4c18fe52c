// A reader for the parts of a 32-bit PE file that the program's checks look
// at: the headers, the import list and the resource tree. Every read is
// checked against the file's bounds; a malformed file throws PeFormatError.
#ifndef QUARENDALE_PE_IMAGE_H
#define QUARENDALE_PE_IMAGE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct PeFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum PeDirectoryIndex {
    PE_DIRECTORY_IMPORT = 1,
    PE_DIRECTORY_RESOURCE = 2,
    PE_DIRECTORY_SECURITY = 4,  // the Authenticode signature; a file offset, not an RVA
    PE_DIRECTORY_BASE_RELOCATION = 5,
    PE_DIRECTORY_DEBUG = 6,
    PE_DIRECTORY_TLS = 9,
    PE_DIRECTORY_DELAY_IMPORT = 13,
};

struct PeDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct PeSection {
    std::string name;
    uint32_t rva = 0;
    uint32_t virtualSize = 0;
    uint32_t fileOffset = 0;
    uint32_t fileSize = 0;
    uint32_t characteristics = 0;  // IMAGE_SCN_* flags
};

struct PeImage {
    std::vector<uint8_t> bytes;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t timeDateStamp = 0;
    uint32_t symbolTableOffset = 0;
    uint32_t symbolCount = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t fileAlignment = 0;
    uint16_t optionalMagic = 0;
    uint16_t subsystem = 0;
    uint16_t dllCharacteristics = 0;
    uint32_t checkSum = 0;        // as the optional header gives it
    uint32_t checkSumOffset = 0;  // the field's file offset; 0 for a file that has none
    std::vector<PeDirectory> directories;
    std::vector<PeSection> sections;
};

struct PeImport {
    std::string library;
    std::vector<std::string> functions;  // by name; "#n" for an ordinal
};

struct PeResource {
    std::string type;  // a name (printable ASCII, '?' for any other character), or "#n" for a numeric id
    std::string name;  // likewise
    uint32_t language = 0;
    std::vector<uint8_t> data;
};

PeImage ReadPeImage(const std::string& path);

// The checksum the file's own bytes give, as Windows computes it (as
// CheckSumMappedFile does): the file's 16-bit little-endian words added with
// each carry folded back in, the checksum field itself counted as zero, then
// the file's size added.
uint32_t PeFileCheckSum(const PeImage& image);

// size bytes at rva, inside one section's file data.
const uint8_t* PeBytesAt(const PeImage& image, uint32_t rva, uint32_t size);

std::vector<PeImport> ReadPeImports(const PeImage& image);

std::vector<PeResource> ReadPeResources(const PeImage& image);

#endif
