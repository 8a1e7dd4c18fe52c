// The certificate table as pcktool inspect judges it, over small tables made
// here: the forms of a DER header the signature may have, the padding up to
// an entry's 8-byte boundary, and entries whose sizes do not add up. The
// signed updater itself is checked by tests/signing.
#include "certificate_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTableAt = 64;  // where the table starts, after bytes standing for the program

void Put32(std::vector<uint8_t>* bytes, uint32_t value)
{
    for (int i = 0; i < 4; i++) bytes->push_back(uint8_t(value >> 8 * i));
}

// A WIN_CERTIFICATE header and its bytes.
std::vector<uint8_t> Entry(uint32_t length, const std::vector<uint8_t>& certificate,
                           uint16_t revision = 0x0200, uint16_t type = 2)
{
    std::vector<uint8_t> entry;
    Put32(&entry, length);
    entry.insert(entry.end(), {uint8_t(revision), uint8_t(revision >> 8), uint8_t(type), uint8_t(type >> 8)});
    entry.insert(entry.end(), certificate.begin(), certificate.end());
    return entry;
}

// A file of kTableAt bytes and then table, the security directory naming
// directorySize bytes at kTableAt.
PeImage WithTable(const std::vector<uint8_t>& table, uint32_t directorySize)
{
    PeImage image;
    image.bytes.assign(kTableAt, 0xCC);
    image.bytes.insert(image.bytes.end(), table.begin(), table.end());
    image.directories.resize(16);
    image.directories[PE_DIRECTORY_SECURITY] = {kTableAt, directorySize};
    return image;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A DER SEQUENCE of seven bytes in all, short form.
const std::vector<uint8_t> kShortSequence = {0x30, 0x05, 1, 2, 3, 4, 5};

TEST(CertificateTable, AnUnsignedFileHasNone)
{
    PeImage image = WithTable({}, 0);
    CertificateTable table = ReadCertificateTable(image);
    EXPECT_EQ(table.size, 0u);
    EXPECT_TRUE(table.faults.empty());
}

TEST(CertificateTable, OneSignatureWithItsPaddingIsSound)
{
    // Padding counted in dwLength, or only up to the entry's 8-byte boundary.
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        uint32_t signatureSize;
    };
    const std::vector<uint8_t> longForm = {0x30, 0x82, 0x00, 0x03, 7, 8, 9};  // 7 bytes, long form
    const Case cases[] = {
        {"short form, padding in dwLength", Entry(16, kShortSequence) + std::vector<uint8_t>{0}, 7},
        {"short form, padding after dwLength", Entry(15, kShortSequence) + std::vector<uint8_t>{0}, 7},
        {"long form, 7 bytes of padding", Entry(22, longForm) + std::vector<uint8_t>(9, 0), 7},
        {"no padding", Entry(16, {0x30, 0x06, 1, 2, 3, 4, 5, 6}), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeImage image = WithTable(c.table, uint32_t(c.table.size()));
        CertificateTable table = ReadCertificateTable(image);
        EXPECT_EQ(table.faults, std::vector<std::string>());
        EXPECT_EQ(table.signatureSize, c.signatureSize);
    }
}

TEST(CertificateTable, NamesWhatIsNotOneSignatureEndingTheFile)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        uint32_t directorySize;  // 0: the table's own size
        std::string fault;       // the one line
    };
    const std::vector<uint8_t> pad = {0};
    const Case cases[] = {
        {"an indefinite length", Entry(16, {0x30, 0x80, 1, 2, 0, 0, 0, 0}), 0,
         "the entry at byte 64 of its certificate table holds no signature: its SEQUENCE has an indefinite "
         "length, which DER does not allow"},
        {"a length of five bytes", Entry(16, {0x30, 0x85, 0, 0, 0, 0, 1, 0}), 0,
         "the entry at byte 64 of its certificate table holds no signature: its SEQUENCE's length takes 5 "
         "bytes, more than any file needs"},
        {"a SET where the SEQUENCE belongs", Entry(15, {0x31, 0x05, 1, 2, 3, 4, 5}) + pad, 0,
         "the entry at byte 64 of its certificate table holds no signature: its bytes do not begin with a "
         "DER SEQUENCE"},
        {"a long-form header cut by its entry", Entry(10, {0x30, 0x82}) + std::vector<uint8_t>(6, 0), 0,
         "the entry at byte 64 of its certificate table holds no signature: its SEQUENCE's header is cut "
         "short"},
        {"revision 1", Entry(15, kShortSequence, 0x0100) + pad, 0,
         "the entry at byte 64 of its certificate table is of type 2, revision 0x0100, not an Authenticode "
         "signature (type 2, PKCS#7 signed data, revision 0x0200)"},
        {"8 bytes of padding", Entry(23, kShortSequence) + std::vector<uint8_t>(9, 0), 0,
         "the entry at byte 64 of its certificate table is 23 bytes, 8 more than its 7-byte signature and "
         "header take (at most 7 bytes of padding belong there)"},
        {"a nonzero byte past dwLength", Entry(15, kShortSequence) + std::vector<uint8_t>{1}, 0,
         "its certificate table has a nonzero byte at byte 79, in the 1 byte of padding after its signature"},
        {"a signature longer than its entry", Entry(15, {0x30, 0x06, 1, 2, 3, 4, 5}) + pad, 0,
         "the signature in the entry at byte 64 of its certificate table is 8 bytes by its DER header, more "
         "than the 7 its entry holds"},
        {"dwLength below its header", Entry(4, {}), 0,
         "the entry at byte 64 of its certificate table gives its length as 4 bytes, less than its own "
         "8-byte header"},
        {"a table too small for a header", std::vector<uint8_t>{2, 0, 0, 0}, 0,
         "its certificate table is 4 bytes in the directory, but its entries take 0; the 4 bytes after them "
         "are too few for another entry"},
        {"a table without its entry's alignment", Entry(15, kShortSequence) + pad, 15,
         "its certificate table is 15 bytes in the directory, but its entries padded to 8 bytes take 16"},
        {"a second, empty entry", Entry(15, kShortSequence) + pad + Entry(8, {}), 0,
         "its certificate table holds 2 entries where one signature belongs (the second at byte 80)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t size = c.directorySize ? c.directorySize : uint32_t(c.table.size());
        PeImage image = WithTable(c.table, size);
        image.bytes.resize(kTableAt + size);  // the table ends the file
        CertificateTable table = ReadCertificateTable(image);
        EXPECT_EQ(table.faults, std::vector<std::string>{c.fault});
    }
}

}  // namespace
