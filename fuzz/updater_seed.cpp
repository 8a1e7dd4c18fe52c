// A small updater for the inspect target's seeds, laid out as the linker and
// the resource compiler lay out the real one: a 32-bit PE file with the
// plan's check values behind their marker in .rdata and a resource tree in
// .rsrc holding one record of type BIN for every row of the plan (each the
// first bytes of its release file, packed) and the manifest under 24/1. The
// check values are the records' own, so that `pcktool inspect` finds it as
// built; the fuzz build cannot cross-build the shipped file, and the real
// one, megabytes long, would be cut to the target's input size anyway.
//
// With ROWS, it carries the records of the plan's first ROWS rows only (and
// the check values of all): a file that inspect reads faster, every record
// decoded into a buffer of the program's whole limit.
//
//   updater_seed RELEASE_DIR OUT [ROWS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "packer/payload_packer.h"
#include "payload/crc32.h"
#include "record/payload_names.h"
#include "record/payload_record.h"
#include "record/tool_files.h"
#include "update/plan_checks.h"
#include "update/update_plan.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kPeOffset = 0x80;
constexpr uint32_t kDirectoryCount = 16;
constexpr uint32_t kOptionalSize = 96 + 8 * kDirectoryCount;
constexpr uint32_t kStamp = 1283326632;
constexpr uint16_t kLanguage = 0x0411;

const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security><requestedPrivileges>\n"
    "      <requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\n"
    "    </requestedPrivileges></security>\n"
    "  </trustInfo>\n"
    "</assembly>\n";

uint32_t Align(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }

void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}
void Add32(Bytes& b, uint32_t v)
{
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}

struct Resource {
    std::string name;  // a BIN record's name; "" for the manifest
    Bytes data;
};

// The .rsrc section at rva: the root (BIN by name, then 24), a directory of
// names under each type, one language under each name, the data entries,
// the names' strings, then the data.
Bytes ResourceSection(const std::vector<Resource>& records, const Bytes& manifest, uint32_t rva)
{
    const uint32_t n = uint32_t(records.size());
    auto directorySize = [](uint32_t entries) { return 16 + 8 * entries; };
    const uint32_t root = 0, binNames = directorySize(2), manifestNames = binNames + directorySize(n);
    const uint32_t languages = manifestNames + directorySize(1);  // n + 1 of them, one entry each
    const uint32_t leaves = languages + (n + 1) * directorySize(1);
    uint32_t strings = leaves + (n + 1) * 16;
    std::vector<uint32_t> nameAt;
    uint32_t at = strings;
    for (const Resource& r : records) {
        nameAt.push_back(at);
        at += 2 + 2 * uint32_t(r.name.size());
    }
    const uint32_t binString = at;
    at += 2 + 2 * 3;
    at = Align(at, 8);

    Bytes s(at);
    auto directory = [&](uint32_t offset, uint32_t named, uint32_t ids) {
        Put16(s, offset + 12, named);
        Put16(s, offset + 14, ids);
        return offset + 16;
    };
    auto entry = [&](uint32_t offset, uint32_t name, uint32_t target) {
        Put32(s, offset, name);
        Put32(s, offset + 4, target);
    };
    auto string = [&](uint32_t offset, const std::string& text) {
        Put16(s, offset, uint32_t(text.size()));
        for (size_t i = 0; i < text.size(); i++) Put16(s, offset + 2 + 2 * i, uint8_t(text[i]));
    };
    uint32_t e = directory(root, 1, 1);
    entry(e, 0x80000000u | binString, 0x80000000u | binNames);
    entry(e + 8, 24, 0x80000000u | manifestNames);
    string(binString, "BIN");

    auto leaf = [&](uint32_t index, const Bytes& data) {
        const uint32_t language = languages + index * directorySize(1);
        entry(directory(language, 0, 1), kLanguage, leaves + 16 * index);
        const uint32_t dataAt = uint32_t(s.size());
        s.insert(s.end(), data.begin(), data.end());
        s.resize(Align(uint32_t(s.size()), 8));
        Put32(s, leaves + 16 * index, rva + dataAt);
        Put32(s, leaves + 16 * index + 4, uint32_t(data.size()));
        return language;
    };
    e = directory(binNames, n, 0);
    for (uint32_t i = 0; i < n; i++) {
        string(nameAt[i], records[i].name);
        entry(e + 8 * i, 0x80000000u | nameAt[i], 0x80000000u | leaf(i, records[i].data));
    }
    entry(directory(manifestNames, 0, 1), 1, 0x80000000u | leaf(n, manifest));
    return s;
}

// records: one a row of the plan; the file carries the first rows of them.
Bytes Updater(std::vector<Resource> records, int32_t rows)
{
    const char marker[] = PLAN_CHECKS_MARKER;  // with its terminator, as the program holds it
    Bytes rdata(marker, marker + sizeof marker);
    for (const Resource& r : records) {
        Add32(rdata, uint32_t(r.data.size()));
        Add32(rdata, Crc32(r.data.data(), uint32_t(r.data.size())));
    }
    records.resize(size_t(rows));
    const uint32_t headers = kFileAlignment;
    const uint32_t rdataRva = kSectionAlignment, rdataAt = headers;
    const uint32_t rsrcRva = rdataRva + Align(uint32_t(rdata.size()), kSectionAlignment);
    const uint32_t rsrcAt = rdataAt + Align(uint32_t(rdata.size()), kFileAlignment);
    const Bytes manifest(kManifest, kManifest + sizeof kManifest - 1);
    const Bytes rsrc = ResourceSection(records, manifest, rsrcRva);
    const uint32_t imageSize = rsrcRva + Align(uint32_t(rsrc.size()), kSectionAlignment);

    Bytes file(rsrcAt + Align(uint32_t(rsrc.size()), kFileAlignment));
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 60, kPeOffset);
    std::memcpy(&file[kPeOffset], "PE\0\0", 4);
    const size_t coff = kPeOffset + 4, optional = coff + 20, sections = optional + kOptionalSize;
    Put16(file, coff, 0x14C);  // i386
    Put16(file, coff + 2, 2);
    Put32(file, coff + 4, kStamp);
    Put16(file, coff + 16, kOptionalSize);
    Put16(file, coff + 18, 0x0102);  // executable, 32-bit
    Put16(file, optional, 0x10B);
    Put32(file, optional + 16, rdataRva);  // the entry point: never run
    Put32(file, optional + 28, 0x400000);
    Put32(file, optional + 32, kSectionAlignment);
    Put32(file, optional + 36, kFileAlignment);
    Put16(file, optional + 40, 4);
    Put16(file, optional + 48, 4);
    Put32(file, optional + 56, imageSize);
    Put32(file, optional + 60, headers);
    Put16(file, optional + 68, 2);  // GUI
    Put32(file, optional + 72, 0x100000);
    Put32(file, optional + 76, 0x1000);
    Put32(file, optional + 80, 0x100000);
    Put32(file, optional + 84, 0x1000);
    Put32(file, optional + 92, kDirectoryCount);
    Put32(file, optional + 96 + 8 * 2, rsrcRva);
    Put32(file, optional + 96 + 8 * 2 + 4, uint32_t(rsrc.size()));
    auto section = [&](size_t at, const char* name, uint32_t size, uint32_t rva, uint32_t fileAt,
                       uint32_t flags) {
        std::memcpy(&file[at], name, std::strlen(name));
        Put32(file, at + 8, size);
        Put32(file, at + 12, rva);
        Put32(file, at + 16, Align(size, kFileAlignment));
        Put32(file, at + 20, fileAt);
        Put32(file, at + 36, flags);
    };
    section(sections, ".rdata", uint32_t(rdata.size()), rdataRva, rdataAt, 0x40000040);  // read, data
    section(sections + 40, ".rsrc", uint32_t(rsrc.size()), rsrcRva, rsrcAt, 0x40000040);
    std::copy(rdata.begin(), rdata.end(), file.begin() + rdataAt);
    std::copy(rsrc.begin(), rsrc.end(), file.begin() + rsrcAt);
    return file;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: updater_seed RELEASE_DIR OUT [ROWS]\n");
        return 2;
    }
    const int32_t rows = argc == 4 ? std::min(std::atoi(argv[3]), int32_t(PLAN_ROW_COUNT)) : PLAN_ROW_COUNT;
    std::vector<Resource> records;
    for (int32_t row = 0; row < PLAN_ROW_COUNT; row++) {
        const PlanNames names = PlanRowNames(row);
        const std::string path = std::string(argv[1]) + "/" + names.fileName;
        Bytes bytes;
        std::string error;
        if (!quarendale::ReadWholeFile(path, &bytes, &error)) {
            std::fprintf(stderr, "updater_seed: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        // Records of some dozens of bytes, of differing lengths.
        bytes.resize(std::min<size_t>(bytes.size(), 24 + 8 * (row % 8)));
        const Bytes packed = quarendale::PackPayload(bytes.data(), bytes.size());
        records.push_back(
            {quarendale::UpperAscii(names.payloadName), quarendale::MakeRecord(packed, kStamp)});
    }
    const Bytes file = Updater(records, rows);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "updater_seed: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
