/*
 * Loads a program file whole into memory and takes its headers, sections, imports and resources
 * from those bytes. ReadPeImage comes first and fills the PeImage that the other functions take as
 * const. Header fields are reached by file offset through FileBytes, section contents by RVA
 * through PeBytesAt; both throw PeFormatError when the range asked for is not there, so callers
 * use the returned pointer without a check of their own. Such a pointer leads into image.bytes and
 * is good only while that vector is unchanged. For a file that is not PE32, reading stops at the
 * optional header's magic, and imports and resources then come back empty.
 */
#include "pe_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Read32(const uint8_t* p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const uint8_t* FileBytes(const PeImage& image, uint64_t offset, uint64_t size, const char* what)
{
    // Testing offset first keeps the subtraction from wrapping. An empty range exactly at the end
    // of the file is accepted.
    if (offset > image.bytes.size() || size > image.bytes.size() - offset)
        throw PeFormatError(std::string(what) + " lies outside the file");
    return image.bytes.data() + offset;
}

// A NUL-terminated ASCII string at rva, read within its section.
std::string StringAt(const PeImage& image, uint32_t rva)
{
    std::string text;
    for (uint32_t i = 0;; i++) {
        // Looked up byte by byte because the length is not known beforehand. Without a NUL, the
        // loop ends in PeBytesAt's exception where the section data runs out.
        char c = static_cast<char>(*PeBytesAt(image, rva + i, 1));
        if (c == 0) return text;
        text += c;
    }
}

// A name from the file goes to a terminal in a tool's lines: what is not
// printable ASCII reads as '?'.
std::string Utf16ToAscii(const uint8_t* p, uint32_t units)
{
    std::string text;
    for (uint32_t i = 0; i < units; i++) {
        uint16_t unit = Read16(p + 2 * i);
        text += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
    }
    return text;
}

// Header layout: (offset, size) of the fields read, from the start of the
// COFF header ("PE\0\0" excluded) and of the optional header.
enum {
    COFF_HEADER_SIZE = 20,
    OPTIONAL_HEADER_PE32_FIXED = 96,  // fields before the data directories
    SECTION_HEADER_SIZE = 40,
    IMPORT_DESCRIPTOR_SIZE = 20,
    RESOURCE_DIRECTORY_SIZE = 16,
    RESOURCE_ENTRY_SIZE = 8,
    RESOURCE_DATA_ENTRY_SIZE = 16,
    RESOURCE_SUBDIRECTORY = 0x80000000u,
    RESOURCE_NAMED = 0x80000000u,
};

// One entry of a directory at any level. id is for messages and results: the name, or "#24" for
// number 24. numericId is 0 for a named entry. target is kept raw: its high bit tells a
// subdirectory from a leaf, and the rest is an offset from the start of the resource data, not an
// RVA.
struct ResourceDirectoryEntry {
    std::string id;
    uint32_t numericId;
    uint32_t target;
};

// The most directory entries a resource tree may have in all levels
// together: a program's resources are some dozens, and a tree that repeats
// one entry must not make its reader loop or hold copies without end.
constexpr uint32_t kResourceEntryLimit = 65536;

std::vector<ResourceDirectoryEntry> ReadResourceDirectory(const PeImage& image, uint32_t base,
                                                          uint32_t offset, uint32_t* entriesRead)
{
    const uint8_t* directory = PeBytesAt(image, base + offset, RESOURCE_DIRECTORY_SIZE);
    // Named and numbered entries are counted in separate fields but stand in one array, so a
    // single loop reads both.
    uint32_t count = static_cast<uint32_t>(Read16(directory + 12)) + Read16(directory + 14);
    *entriesRead += count;
    // entriesRead runs on through all the calls for one tree, and it is tested before this
    // directory's entries are read or stored.
    if (*entriesRead > kResourceEntryLimit)
        throw PeFormatError("the resource tree has more than " + std::to_string(kResourceEntryLimit) +
                            " entries");
    std::vector<ResourceDirectoryEntry> entries;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* entry = PeBytesAt(
            image, base + offset + RESOURCE_DIRECTORY_SIZE + i * RESOURCE_ENTRY_SIZE, RESOURCE_ENTRY_SIZE);
        uint32_t nameField = Read32(entry);
        ResourceDirectoryEntry e;
        e.numericId = 0;
        e.target = Read32(entry + 4);
        if (nameField & RESOURCE_NAMED) {
            // The name's place is relative to base. It starts with a 16-bit count of UTF-16 units
            // and the text follows, which accounts for the + 2 and the doubled size below.
            uint32_t stringRva = base + (nameField & ~RESOURCE_NAMED);
            uint16_t units = Read16(PeBytesAt(image, stringRva, 2));
            e.id = Utf16ToAscii(PeBytesAt(image, stringRva + 2, 2u * units), units);
        } else {
            e.numericId = nameField;
            e.id = "#" + std::to_string(nameField);
        }
        entries.push_back(e);
    }
    return entries;
}

uint32_t SubdirectoryOffset(const ResourceDirectoryEntry& entry)
{
    // The high bit marks a subdirectory and is stripped from the result: 0x80000018 leads to
    // offset 24 from base.
    if (!(entry.target & RESOURCE_SUBDIRECTORY))
        throw PeFormatError("resource entry " + entry.id + " is a leaf where a directory belongs");
    return entry.target & ~RESOURCE_SUBDIRECTORY;
}

}  // namespace

PeImage ReadPeImage(const std::string& path)
{
    PeImage image;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PeFormatError("cannot open " + path);
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    const uint8_t* dos = FileBytes(image, 0, 64, "DOS header");
    if (dos[0] != 'M' || dos[1] != 'Z') throw PeFormatError("no MZ signature");
    // The last four bytes of the 64-byte DOS header say where the PE signature is.
    uint32_t peOffset = Read32(dos + 60);
    // One check covers the signature and the COFF header together, so the fixed offsets read from
    // coff below are all within the file.
    const uint8_t* signature = FileBytes(image, peOffset, 4 + COFF_HEADER_SIZE, "PE header");
    if (Read32(signature) != 0x00004550) throw PeFormatError("no PE signature");
    const uint8_t* coff = signature + 4;
    image.machine = Read16(coff);
    uint16_t sectionCount = Read16(coff + 2);
    image.timeDateStamp = Read32(coff + 4);
    image.symbolTableOffset = Read32(coff + 8);
    image.symbolCount = Read32(coff + 12);
    uint16_t optionalSize = Read16(coff + 16);
    image.characteristics = Read16(coff + 18);

    // Summed in 64 bits, since peOffset can be any 32-bit value.
    uint64_t optionalOffset = uint64_t(peOffset) + 4 + COFF_HEADER_SIZE;
    const uint8_t* optional = FileBytes(image, optionalOffset, optionalSize, "optional header");
    if (optionalSize < 2) throw PeFormatError("optional header too small");
    image.optionalMagic = Read16(optional);
    if (image.optionalMagic != 0x10B) return image;  // not PE32: nothing below applies
    if (optionalSize < OPTIONAL_HEADER_PE32_FIXED) throw PeFormatError("PE32 optional header too small");
    image.fileAlignment = Read32(optional + 36);
    image.sizeOfHeaders = Read32(optional + 60);
    image.subsystem = Read16(optional + 68);
    image.dllCharacteristics = Read16(optional + 70);
    image.checkSum = Read32(optional + 64);
    image.checkSumOffset = static_cast<uint32_t>(optionalOffset + 64);
    uint32_t directoryCount = Read32(optional + 92);
    // The usual 16 directories need 96 + 16 * 8 = 224 bytes. The product is 64-bit because a count
    // of 0x20000000 would come to 0 in 32 bits and pass.
    if (OPTIONAL_HEADER_PE32_FIXED + uint64_t(directoryCount) * 8 > optionalSize)
        throw PeFormatError("data directories overrun the optional header");
    for (uint32_t i = 0; i < directoryCount; i++) {
        PeDirectory d;
        d.rva = Read32(optional + OPTIONAL_HEADER_PE32_FIXED + 8 * i);
        d.size = Read32(optional + OPTIONAL_HEADER_PE32_FIXED + 8 * i + 4);
        image.directories.push_back(d);
    }

    // The section table begins where the header's declared size ends, which need not be right
    // after the last directory.
    const uint8_t* sections = FileBytes(image, optionalOffset + optionalSize,
                                        uint64_t(sectionCount) * SECTION_HEADER_SIZE, "section table");
    for (uint16_t i = 0; i < sectionCount; i++) {
        const uint8_t* s = sections + i * SECTION_HEADER_SIZE;
        PeSection section;
        // A name of exactly eight characters has no NUL, so the count must stop the loop as well.
        for (int c = 0; c < 8 && s[c]; c++) section.name += static_cast<char>(s[c]);
        section.virtualSize = Read32(s + 8);
        section.rva = Read32(s + 12);
        section.fileSize = Read32(s + 16);
        section.fileOffset = Read32(s + 20);
        section.characteristics = Read32(s + 36);
        // Called only for its exception. PeBytesAt later forms pointers from fileOffset without
        // looking at the file's size, and relies on this check.
        FileBytes(image, section.fileOffset, section.fileSize, "section data");
        image.sections.push_back(section);
    }
    return image;
}

uint32_t PeFileCheckSum(const PeImage& image)
{
    // Adds the file up as little-endian 16-bit words, folding each carry back in, and then adds
    // the file's length. The stored checksum is left out of its own sum; an offset of 0 means
    // there is no such field to skip. An odd last byte counts as a word with a zero high byte.
    const std::vector<uint8_t>& bytes = image.bytes;
    const uint64_t field = image.checkSumOffset;
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        if (field && at >= field && at < field + 4) continue;
        sum += bytes[at] | (at + 1 < bytes.size() ? bytes[at + 1] << 8 : 0);
        // 0xFFFF + 2 = 0x10001 folds to 2. The sum is back within 16 bits after every word, so it
        // cannot overflow however long the file is.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint32_t>((sum & 0xFFFF) + bytes.size());
}

const uint8_t* PeBytesAt(const PeImage& image, uint32_t rva, uint32_t size)
{
    for (const PeSection& s : image.sections) {
        // Only bytes that the file holds can be answered for. With a virtualSize of 0x3000 and a
        // fileSize of 0x1400 the extent is 0x1400, the rest being zero fill in memory; with 0x1234
        // and 0x1400 it is 0x1234, which leaves out the file padding. A virtualSize of 0 falls
        // back to fileSize.
        uint32_t extent = std::min(s.virtualSize ? s.virtualSize : s.fileSize, s.fileSize);
        // The whole range must lie in one section, and the first that holds it wins. The sums are
        // 64-bit so that an RVA near the top cannot wrap into range.
        if (rva >= s.rva && uint64_t(rva) + size <= uint64_t(s.rva) + extent)
            return image.bytes.data() + s.fileOffset + (rva - s.rva);
    }
    throw PeFormatError("RVA " + std::to_string(rva) + " (+" + std::to_string(size) +
                        ") is in no section's data");
}

std::vector<PeImport> ReadPeImports(const PeImage& image)
{
    std::vector<PeImport> imports;
    if (image.directories.size() <= PE_DIRECTORY_IMPORT) return imports;
    const PeDirectory& directory = image.directories[PE_DIRECTORY_IMPORT];
    if (directory.size == 0) return imports;
    // The array carries no count: it ends at a descriptor whose three fields read here are zero.
    // If there is none, PeBytesAt throws once the section data ends.
    for (uint32_t at = directory.rva;; at += IMPORT_DESCRIPTOR_SIZE) {
        const uint8_t* descriptor = PeBytesAt(image, at, IMPORT_DESCRIPTOR_SIZE);
        uint32_t lookupRva = Read32(descriptor);
        uint32_t nameRva = Read32(descriptor + 12);
        uint32_t addressRva = Read32(descriptor + 16);
        if (nameRva == 0 && lookupRva == 0 && addressRva == 0) break;
        PeImport import;
        import.library = StringAt(image, nameRva);
        // The lookup table is preferred; a descriptor without one has its names read from the
        // address table.
        for (uint32_t thunk = lookupRva ? lookupRva : addressRva;; thunk += 4) {
            uint32_t entry = Read32(PeBytesAt(image, thunk, 4));
            if (entry == 0) break;
            // The high bit marks an import by ordinal, held in the low 16 bits: 0x80000011 is
            // listed as "#17".
            if (entry & 0x80000000u)
                import.functions.push_back("#" + std::to_string(entry & 0xFFFF));
            else
                import.functions.push_back(StringAt(image, entry + 2));  // after the 16-bit hint
        }
        imports.push_back(import);
    }
    return imports;
}

std::vector<PeResource> ReadPeResources(const PeImage& image)
{
    std::vector<PeResource> resources;
    if (image.directories.size() <= PE_DIRECTORY_RESOURCE) return resources;
    uint32_t base = image.directories[PE_DIRECTORY_RESOURCE].rva;
    if (image.directories[PE_DIRECTORY_RESOURCE].size == 0) return resources;
    // Three levels: type, name, language; the leaves describe the data,
    // each its own bytes of the file, so that together they fit in it.
    uint32_t entries = 0;
    uint64_t dataBytes = 0;
    for (const ResourceDirectoryEntry& type : ReadResourceDirectory(image, base, 0, &entries)) {
        for (const ResourceDirectoryEntry& name :
             ReadResourceDirectory(image, base, SubdirectoryOffset(type), &entries)) {
            for (const ResourceDirectoryEntry& language :
                 ReadResourceDirectory(image, base, SubdirectoryOffset(name), &entries)) {
                if (language.target & RESOURCE_SUBDIRECTORY)
                    throw PeFormatError("resource " + type.id + "/" + name.id +
                                        " nests deeper than a language");
                const uint8_t* leaf = PeBytesAt(image, base + language.target, RESOURCE_DATA_ENTRY_SIZE);
                // Unlike the offsets in the directories, the address in a leaf is already an RVA,
                // so base is not added.
                uint32_t dataRva = Read32(leaf);
                uint32_t dataSize = Read32(leaf + 4);
                const uint8_t* data = PeBytesAt(image, dataRva, dataSize);
                // Many leaves can name the same valid range, and each would pass PeBytesAt by
                // itself. The running total is tested before the copy, so all the copies together
                // stay within the file's size.
                dataBytes += dataSize;
                if (dataBytes > image.bytes.size())
                    throw PeFormatError("the resources' data (" + std::to_string(dataBytes) +
                                        " bytes so far) is more than the file's " +
                                        std::to_string(image.bytes.size()) + " bytes: entries share it");
                PeResource resource;
                resource.type = type.id;
                resource.name = name.id;
                // Taken as a number, so a language entry that has a name instead gives 0.
                resource.language = language.numericId;
                resource.data.assign(data, data + dataSize);
                resources.push_back(resource);
            }
        }
    }
    return resources;
}
