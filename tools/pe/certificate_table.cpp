/*
 * Walks the length-prefixed entries in the byte range that an image's security directory names,
 * and collects in words whatever keeps that range from being a single signature at the end of the
 * file. ReadCertificateTable makes the walk and notes where entries begin; JudgeSignature then
 * looks at the first entry only, sizing its blob by the DER header before passing it to
 * JudgeSignatureContents. Faults go into the returned table instead of being thrown. Those about
 * entry sizes are held back during the walk, so that they come after the ones about the signature.
 */
#include "certificate_table.h"

#include <algorithm>

#include "signature_contents.h"

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Read32(const uint8_t* p)
{
    // The casts keep the shifts unsigned: a top byte of 0x80 or more would not fit a signed int
    // once shifted by 24.
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::string Number(uint64_t n) { return std::to_string(n); }
std::string Bytes(uint64_t n) { return Number(n) + (n == 1 ? " byte" : " bytes"); }

std::string Hex16(uint16_t n)
{
    const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[n >> shift & 0xF];
    return text;
}

enum : uint32_t {
    ENTRY_HEADER_SIZE = 8,  // dwLength, wRevision, wCertificateType
    ENTRY_ALIGNMENT = 8,
    MOST_PADDING = ENTRY_ALIGNMENT - 1,
};
constexpr uint16_t kRevision2 = 0x0200;       // WIN_CERT_REVISION_2_0
constexpr uint16_t kPkcsSignedData = 0x0002;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
constexpr uint8_t kDerSequence = 0x30;

// Rounds up to a multiple of 8: 13 gives 20 / 8 * 8 = 16, and 16 stays 16. Working in 64 bits
// keeps a length near 4 GiB from wrapping to a tiny step.
uint64_t Aligned(uint64_t n) { return (n + ENTRY_ALIGNMENT - 1) / ENTRY_ALIGNMENT * ENTRY_ALIGNMENT; }

// The size of the DER SEQUENCE at p, header and contents, as its header
// gives it; 0 with *why set when p holds no such header.
uint64_t DerSequenceSize(const uint8_t* p, uint64_t available, std::string* why)
{
    if (available < 2 || p[0] != kDerSequence) {
        *why = "its bytes do not begin with a DER SEQUENCE";
        return 0;
    }
    // Short form: the byte is the length itself, so 30 05 gives 2 + 5 = 7.
    if (p[1] < 0x80) return 2 + uint64_t(p[1]);
    const unsigned count = p[1] & 0x7Fu;
    if (count == 0) {
        *why = "its SEQUENCE has an indefinite length, which DER does not allow";
        return 0;
    }
    if (count > 4) {
        *why = "its SEQUENCE's length takes " + Bytes(count) + ", more than any file needs";
        return 0;
    }
    if (available < 2 + count) {
        *why = "its SEQUENCE's header is cut short";
        return 0;
    }
    // The length bytes come most significant first: 30 82 01 0A has a count of 2 and a length of
    // 0x010A, so the result is 2 + 2 + 266 = 270. Whether that many bytes are present is left to
    // the caller to compare.
    uint64_t length = 0;
    for (unsigned i = 0; i < count; i++) length = length << 8 | p[2 + i];
    return 2 + count + length;
}

// The first entry, the signature, held to being one PKCS#7 blob and at
// most MOST_PADDING zero bytes up to the next 8-byte boundary. end: where
// the table ends.
void JudgeSignature(const PeImage& image, uint64_t at, uint64_t end, CertificateTable* table)
{
    // The walk records an entry only when 8 bytes remain in the table and its length is at least
    // 8. The header reads here, and the subtractions of ENTRY_HEADER_SIZE below, rely on both.
    const uint8_t* entry = image.bytes.data() + at;
    const uint32_t length = Read32(entry);
    const uint16_t revision = Read16(entry + 4);
    const uint16_t type = Read16(entry + 6);
    const std::string where = "the entry at byte " + Number(at) + " of its certificate table";
    if (revision != kRevision2 || type != kPkcsSignedData) {
        table->faults.push_back(
            where + " is of type " + Number(type) + ", revision " + Hex16(revision) +
            ", not an Authenticode signature (type 2, PKCS#7 signed data, revision 0x0200)");
        return;
    }
    // Within the table: an entry that claims more is named by the walk.
    const uint64_t held = std::min<uint64_t>(length, end - at) - ENTRY_HEADER_SIZE;
    std::string why;
    const uint64_t signature = DerSequenceSize(entry + ENTRY_HEADER_SIZE, held, &why);
    if (!signature) {
        table->faults.push_back(where + " holds no signature: " + why);
        return;
    }
    if (signature > length - ENTRY_HEADER_SIZE) {
        table->faults.push_back("the signature in " + where + " is " + Number(signature) +
                                " bytes by its DER header, more than the " +
                                Number(length - ENTRY_HEADER_SIZE) + " its entry holds");
        return;
    }
    // Here the blob fits the length the entry claims but not the bytes the table has, so
    // signatureSize stays 0 and the contents are not judged.
    if (signature > held) return;
    table->signatureSize = uint32_t(signature);
    table->signatureFaults =
        JudgeSignatureContents(entry + ENTRY_HEADER_SIZE, signature, at + ENTRY_HEADER_SIZE);
    // Cannot wrap, because a signature larger than the entry's contents has already returned.
    const uint64_t padding = length - ENTRY_HEADER_SIZE - signature;
    if (padding > MOST_PADDING) {
        table->faults.push_back(where + " is " + Bytes(length) + ", " + Number(padding) + " more than its " +
                                Number(signature) + "-byte signature and header take (at most " +
                                Number(MOST_PADDING) + " bytes of padding belong there)");
        return;
    }
    const uint64_t signatureEnd = at + ENTRY_HEADER_SIZE + signature;
    // The entry's length may count its padding or leave it out, and both come to the same range. A
    // 1005-byte signature with a length of 1013 or of 1016 is checked up to at + 1016, three bytes
    // after the signature. The minimum with end covers a table that stops before the boundary.
    const uint64_t paddingEnd = std::min(at + Aligned(length), end);
    for (uint64_t i = signatureEnd; i < paddingEnd; i++) {
        if (image.bytes[i]) {
            table->faults.push_back("its certificate table has a nonzero byte at byte " + Number(i) +
                                    ", in the " + Bytes(paddingEnd - signatureEnd) +
                                    " of padding after its signature");
            return;
        }
    }
}

}  // namespace

CertificateTable ReadCertificateTable(const PeImage& image)
{
    CertificateTable table;
    // An image that is not PE32 comes from ReadPeImage without directories, so it is reported here
    // as having no table.
    if (image.directories.size() <= PE_DIRECTORY_SECURITY) return table;
    // In this one directory the rva field holds a file offset, so it is used directly and not
    // looked up through the sections.
    table.offset = image.directories[PE_DIRECTORY_SECURITY].rva;
    table.size = image.directories[PE_DIRECTORY_SECURITY].size;
    if (!table.size) return table;
    // Offset and size are 32-bit values from the file; their sum is taken in 64 bits so that it
    // cannot wrap below fileEnd.
    const uint64_t begin = table.offset, end = begin + table.size, fileEnd = image.bytes.size();
    const std::string inDirectory = "its certificate table is " + Bytes(table.size) + " in the directory";
    // A download cut short ends inside the table: nothing in it can be read.
    if (end > fileEnd) {
        table.cut = true;
        table.faults.push_back("its certificate table runs past the end of the file (" + Number(table.size) +
                               " bytes at byte " + Number(begin) + "; the file ends at byte " +
                               Number(fileEnd) + ")");
        return table;
    }

    std::vector<uint64_t> entries;
    std::vector<std::string> sizeFaults;
    // Each turn advances by at least 8 bytes, as shorter lengths break out, and never beyond end,
    // as the padded length is checked first. That bounds the loop and keeps end - at from
    // wrapping.
    for (uint64_t at = begin; at < end;) {
        if (end - at < ENTRY_HEADER_SIZE) {
            sizeFaults.push_back(inDirectory + ", but its entries take " + Number(at - begin) + "; the " +
                                 Bytes(end - at) + " after them are too few for another entry");
            break;
        }
        const uint32_t length = Read32(image.bytes.data() + at);
        if (length < ENTRY_HEADER_SIZE) {
            sizeFaults.push_back("the entry at byte " + Number(at) +
                                 " of its certificate table gives its length as " + Bytes(length) +
                                 ", less than its own 8-byte header");
            break;
        }
        // Recorded before the overrun checks, so that a first entry claiming too much is still
        // judged.
        entries.push_back(at);
        if (length > end - at) {
            sizeFaults.push_back(inDirectory + ", but its entry at byte " + Number(at) + " claims " +
                                 Bytes(length) + ", to byte " + Number(at + length) +
                                 ", past the table's end at byte " + Number(end));
            break;
        }
        // A 13-byte entry at the end of a 13-byte table passes the check above but takes 16 bytes
        // once padded, which the directory's size does not cover.
        if (Aligned(length) > end - at) {
            sizeFaults.push_back(inDirectory + ", but its entries padded to 8 bytes take " +
                                 Number(at + Aligned(length) - begin));
            break;
        }
        at += Aligned(length);
    }
    if (!entries.empty()) JudgeSignature(image, entries[0], end, &table);
    if (entries.size() > 1)
        table.faults.push_back("its certificate table holds " + Number(entries.size()) +
                               " entries where one signature belongs (the second at byte " +
                               Number(entries[1]) + ")");
    table.faults.insert(table.faults.end(), sizeFaults.begin(), sizeFaults.end());
    if (end < fileEnd)
        table.faults.push_back(Bytes(fileEnd - end) + (fileEnd - end == 1 ? " follows" : " follow") +
                               " its certificate table, which ends at byte " + Number(end) +
                               "; the signature must end the file");
    return table;
}
