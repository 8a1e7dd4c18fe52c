// The certificate table as pcktool inspect judges it, over small tables made
// here: the forms of a DER header the signature may have, the padding up to
// an entry's 8-byte boundary, and entries whose sizes do not add up; what a
// signature's DER may carry, over small signatures made here; and the PE
// checksum. The signed updater itself is checked by tests/signing.
#include "certificate_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "der_reader.h"
#include "pe_image.h"
#include "signature_contents.h"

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

// DER as a signing tool writes it: each length in the fewest bytes.
using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Tlv(uint8_t identifier, const Bytes& contents)
{
    Bytes length;
    if (contents.size() < 0x80) {
        length.push_back(uint8_t(contents.size()));
    } else {
        for (size_t n = contents.size(); n; n >>= 8) length.insert(length.begin(), uint8_t(n));
        length.insert(length.begin(), uint8_t(0x80 | length.size()));
    }
    return Cat({{identifier}, length, contents});
}

Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }
Bytes Tagged(int number, std::initializer_list<Bytes> parts)
{
    return Tlv(uint8_t(0xA0 | number), Cat(parts));
}
Bytes Int(uint8_t value) { return Tlv(0x02, {value}); }
Bytes Octets(const Bytes& bytes) { return Tlv(0x04, bytes); }
Bytes Text(const std::string& text) { return Tlv(0x0C, Bytes(text.begin(), text.end())); }

Bytes Oid(const std::string& dotted)
{
    std::vector<uint64_t> arcs;
    for (size_t at = 0; at < dotted.size();) {
        size_t dot = dotted.find('.', at);
        if (dot == std::string::npos) dot = dotted.size();
        arcs.push_back(std::stoull(dotted.substr(at, dot - at)));
        at = dot + 1;
    }
    Bytes contents;
    for (size_t i = 1; i < arcs.size(); i++) {
        uint64_t arc = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        if (i == 1 && arcs.size() == 1) break;
        Bytes base128 = {uint8_t(arc & 0x7F)};
        for (arc >>= 7; arc; arc >>= 7) base128.insert(base128.begin(), uint8_t(0x80 | (arc & 0x7F)));
        contents.insert(contents.end(), base128.begin(), base128.end());
    }
    return Tlv(0x06, contents);
}

const char kSha256[] = "2.16.840.1.101.3.4.2.1";
const char kRsa[] = "1.2.840.113549.1.1.11";
const char kIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
const char kTstInfo[] = "1.2.840.113549.1.9.16.1.4";

Bytes Name(const std::string& commonName) { return Seq({Set({Seq({Oid("2.5.4.3"), Text(commonName)})})}); }

Bytes Certificate(uint8_t serial, const std::string& issuer, const std::string& subject,
                  const Bytes& keyId = {})
{
    const Bytes extensions =
        keyId.empty() ? Bytes{} : Tagged(3, {Seq({Seq({Oid("2.5.29.14"), Octets(Octets(keyId))})})});
    return Seq({Seq({Tagged(0, {Int(2)}), Int(serial), Seq({Oid(kRsa)}), Name(issuer), Seq({}), Name(subject),
                     Seq({}), extensions}),
                Seq({Oid(kRsa)}), Tlv(0x03, {0})});
}

// How a SignerInfo names its signer's certificate.
Bytes IssuerAndSerial(const std::string& issuer, uint8_t serial) { return Seq({Name(issuer), Int(serial)}); }
Bytes KeyIdentifier(const Bytes& keyId) { return Tlv(0x80, keyId); }

Bytes SignerInfo(const Bytes& signer, const Bytes& unsignedAttributes = {})
{
    return Seq({Int(1), signer, Seq({Oid(kSha256)}),
                Tagged(0, {Seq({Oid("1.2.840.113549.1.9.3"), Set({Oid(kIndirectData)})})}), Seq({Oid(kRsa)}),
                Octets({1, 2, 3}), unsignedAttributes.empty() ? Bytes{} : Tlv(0xA1, unsignedAttributes)});
}

Bytes Attribute(const std::string& type, std::initializer_list<Bytes> values)
{
    return Seq({Oid(type), Set(values)});
}

Bytes SignedData(const std::string& contentType, const std::vector<Bytes>& certificates, const Bytes& signers,
                 const Bytes& crls = {})
{
    Bytes all;
    for (const Bytes& certificate : certificates)
        all.insert(all.end(), certificate.begin(), certificate.end());
    const Bytes certificateSet = certificates.size() ? Tlv(0xA0, all) : Bytes{};
    return Seq({Oid("1.2.840.113549.1.7.2"), Tagged(0, {Seq({Int(1), Set({Seq({Oid(kSha256)})}),
                                                             Seq({Oid(contentType), Tagged(0, {Seq({})})}),
                                                             certificateSet, crls, Tlv(0x31, signers)})})});
}

constexpr uint64_t kBlobAt = 1000;  // where the signatures below lie in their files

// "(S bytes at byte N)" for part, found in blob.
std::string Extent(const Bytes& blob, const Bytes& part)
{
    const auto at = std::search(blob.begin(), blob.end(), part.begin(), part.end());
    EXPECT_NE(at, blob.end());
    return "(" + std::to_string(part.size()) + " bytes at byte " +
           std::to_string(kBlobAt + (at - blob.begin())) + ")";
}

std::string Place(const Bytes& blob, const Bytes& part)
{
    const auto at = std::search(blob.begin(), blob.end(), part.begin(), part.end());
    EXPECT_NE(at, blob.end());
    return std::to_string(kBlobAt + (at - blob.begin()));
}

TEST(DerReader, NamesTheFirstThingThatIsNotCanonicalDer)
{
    struct Case {
        const char* name;
        Bytes der;
        std::string fault;  // "" for canonical DER
        bool malformed;
    };
    Bytes deep;
    for (int i = 0; i < 66; i++) deep = Tlv(0x30, deep);
    const Case cases[] = {
        {"a SEQUENCE of an INTEGER", {0x30, 0x03, 0x02, 0x01, 0x05}, "", false},
        {"a long form for 200 bytes", Tlv(0x04, Bytes(200, 7)), "", false},
        {"an INTEGER whose leading zero keeps it positive", {0x02, 0x02, 0x00, 0x85}, "", false},
        {"a long form for 5 bytes",
         {0x04, 0x81, 0x05, 1, 2, 3, 4, 5},
         "the length at byte 100 takes 2 bytes where 1 does",
         false},
        {"a length with a leading zero byte", Cat({{0x04, 0x82, 0x00, 0xC8}, Bytes(200, 7)}),
         "the length at byte 100 takes 3 bytes where 2 do", false},
        {"a long form inside",
         {0x30, 0x05, 0x04, 0x81, 0x02, 1, 2},
         "the length at byte 102 takes 2 bytes where 1 does",
         false},
        {"an indefinite length",
         {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00},
         "an indefinite length at byte 100, which DER does not allow",
         true},
        {"an end-of-contents marker",
         {0x00, 0x00},
         "an end-of-contents marker at byte 100, which only an "
         "indefinite length takes",
         false},
        {"a low tag number in the long form",
         {0x1F, 0x02, 0x00},
         "the tag number at byte 100 takes the long form, which only numbers from 31 take",
         false},
        {"an OCTET STRING in pieces",
         {0x24, 0x03, 0x04, 0x01, 0x41},
         "a string in pieces (constructed) at byte 100, which DER writes whole",
         false},
        {"an INTEGER with a needless leading zero",
         {0x02, 0x02, 0x00, 0x05},
         "an INTEGER at byte 100 in more bytes than its value takes",
         false},
        {"an element claiming more than is there",
         {0x30, 0x05, 0x02, 0x01},
         "the element at byte 100 claims 5 bytes, past the end at byte 104 of what holds it",
         true},
        {"an inner element claiming more than its container",
         {0x30, 0x02, 0x02, 0x05, 0x01, 0x01},
         "the element at byte 102 claims 5 bytes, past the end at byte 104 of what holds it",
         true},
        {"a header cut short",
         {0x02, 0x01, 0x05, 0x02},
         "an element's header at byte 103 is cut short by the end of what holds it",
         true},
        {"a length in 5 bytes",
         {0x04, 0x85, 0, 0, 0, 0, 1, 0},
         "the length at byte 100 takes 5 bytes, more than any signature's",
         true},
        {"nesting 66 deep", deep, "elements nested more than 64 deep at byte 230", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool malformed = false;
        EXPECT_EQ(DerCanonicalFault(c.der.data(), c.der.size(), 100, &malformed), c.fault);
        EXPECT_EQ(malformed, c.malformed);
    }
}

TEST(DerReader, GivesAnOidInDottedFormAndDescribesOneMalformed)
{
    struct Case {
        Bytes contents;
        std::string text;
    };
    const Case cases[] = {
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}, "1.2.840.113549.1.7.2"},
        {{0x88, 0x37, 0x03}, "2.999.3"},  // a first arc of 2, whose second may exceed 39
        {{0x55, 0x1D, 0x0E}, "2.5.29.14"},
        {{0x2A, 0x86}, "a malformed OID"},        // its last arc cut short
        {{0x2A, 0x80, 0x01}, "a malformed OID"},  // an arc with a leading zero
        {{}, "an empty OID"},
        {Bytes(65, 0x01), "an OID of 65 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(DerOidText(c.contents.data(), c.contents.size()), c.text);
}

TEST(SignatureContents, NamesWhatOneSignatureDoesNotNeed)
{
    const Bytes root = Certificate(1, "publisher root", "publisher root");
    const Bytes signer = Certificate(2, "publisher root", "publisher");
    const Bytes keyed = Certificate(3, "publisher root", "publisher", {9, 9, 9});
    const Bytes stray = Certificate(4, "someone", "someone else");
    const Bytes child = Certificate(5, "publisher", "a certificate the publisher issued");
    const Bytes tsaRoot = Certificate(6, "time root", "time root");
    const Bytes tsa = Certificate(7, "time root", "time stamp authority");
    const Bytes byPublisher = IssuerAndSerial("publisher root", 2);
    const Bytes byTsa = IssuerAndSerial("time root", 7);
    const Bytes token = SignedData(kTstInfo, {tsa, tsaRoot}, SignerInfo(byTsa));
    const Bytes strayInToken = SignedData(kTstInfo, {tsa, tsaRoot, stray}, SignerInfo(byTsa));
    const Bytes tokenAttribute = Attribute(kTimeStampTokenOid, {token});
    const Bytes blobAttribute =
        Attribute("1.3.6.1.4.1.42921.1.2.1", {Text("---BEGIN_BLOB--- https://x.invalid/")});
    const Bytes notX509 = Seq({Int(1)});
    const Bytes crls = Tagged(1, {Seq({Int(1)})});
    const Bytes longSerial = {0x02, 0x81, 0x01, 0x02};  // the serial number 2, its length in 2 bytes

    struct Case {
        const char* name;
        Bytes blob;
        std::vector<std::string> faults;  // given the blob, for the places in them
    };
    std::vector<Case> cases = {
        {"the signer's certificate and its issuer's",
         SignedData(kIndirectData, {signer, root}, SignerInfo(byPublisher)),
         {}},
        {"the signer's certificate alone", SignedData(kIndirectData, {signer}, SignerInfo(byPublisher)), {}},
        {"its issuer's first", SignedData(kIndirectData, {root, signer}, SignerInfo(byPublisher)), {}},
        {"the signer named by its key identifier",
         SignedData(kIndirectData, {keyed, root}, SignerInfo(KeyIdentifier({9, 9, 9}))),
         {}},
        {"an RFC 3161 token with its own chain",
         SignedData(kIndirectData, {signer, root}, SignerInfo(byPublisher, tokenAttribute)),
         {}},
        {"the token under Authenticode's name for it",
         SignedData(kIndirectData, {signer, root},
                    SignerInfo(byPublisher, Attribute(kAuthenticodeTimeStampOid, {token}))),
         {}},
        {"a countersignature whose chain the signature carries",
         SignedData(kIndirectData, {signer, root, tsa, tsaRoot},
                    SignerInfo(byPublisher, Attribute(kCountersignatureOid, {SignerInfo(byTsa)}))),
         {}},
    };
    auto add = [&](const char* name, const Bytes& blob, std::vector<std::string> faults) {
        cases.push_back({name, blob, faults});
    };
    {
        const Bytes blob = SignedData(kIndirectData, {signer, root, stray}, SignerInfo(byPublisher));
        add("a certificate of no one's chain", blob,
            {"its signature carries certificate 3 of 3 " + Extent(blob, stray) +
             ", which is neither its signer's nor an issuer of one in its chain"});
    }
    {
        const Bytes blob = SignedData(kIndirectData, {signer, child, root}, SignerInfo(byPublisher));
        add("a certificate the signer issued", blob,
            {"its signature carries certificate 2 of 3 " + Extent(blob, child) +
             ", which is neither its signer's nor an issuer of one in its chain"});
    }
    {
        const Bytes blob = SignedData(kIndirectData, {signer, root, tsa, tsaRoot}, SignerInfo(byPublisher));
        add("a time stamp authority's chain with no time stamp", blob,
            {"its signature carries certificate 3 of 4 " + Extent(blob, tsa) +
                 ", which is neither its signer's nor an issuer of one in its chain",
             "its signature carries certificate 4 of 4 " + Extent(blob, tsaRoot) +
                 ", which is neither its signer's nor an issuer of one in its chain"});
    }
    {
        const Bytes blob = SignedData(kIndirectData, {signer, root},
                                      SignerInfo(byPublisher, Attribute(kTimeStampTokenOid, {strayInToken})));
        add("a certificate beyond the time stamp's chain", blob,
            {"its time stamp carries certificate 3 of 3 " + Extent(blob, stray) +
             ", which is neither its signer's nor an issuer of one in its chain"});
    }
    {
        const Bytes blob = SignedData(kIndirectData, {signer, notX509}, SignerInfo(byPublisher));
        add("something that is no certificate", blob,
            {"its signature carries certificate 2 of 2 " + Extent(blob, notX509) +
             ", which is not an X.509 certificate"});
    }
    {
        const Bytes blob = SignedData(kIndirectData, {root}, SignerInfo(byPublisher));
        add("no certificate of its signer", blob,
            {"its signature carries no certificate of its signer",
             "its signature carries certificate 1 of 1 " + Extent(blob, root) +
                 ", which is neither its signer's nor an issuer of one in its chain"});
    }
    {
        const Bytes blob = SignedData(kIndirectData, {signer, root}, SignerInfo(byPublisher, blobAttribute));
        add("an attribute other than a time stamp", blob,
            {"its signature carries an unauthenticated attribute of type 1.3.6.1.4.1.42921.1.2.1 " +
             Extent(blob, blobAttribute) + ", which is no time stamp"});
    }
    {
        const Bytes blob = SignedData(kIndirectData, {signer, root},
                                      SignerInfo(byPublisher, Cat({blobAttribute, tokenAttribute})));
        add("an attribute beside a time stamp", blob,
            {"its signature carries an unauthenticated attribute of type 1.3.6.1.4.1.42921.1.2.1 " +
             Extent(blob, blobAttribute) + ", which is no time stamp"});
    }
    add("two time stamps",
        SignedData(kIndirectData, {signer, root},
                   SignerInfo(byPublisher, Cat({tokenAttribute, tokenAttribute}))),
        {"its signature carries 2 time stamps where at most one belongs"});
    add("one time stamp attribute holding two tokens",
        SignedData(kIndirectData, {signer, root},
                   SignerInfo(byPublisher, Attribute(kTimeStampTokenOid, {token, token}))),
        {"its signature carries 2 time stamps where at most one belongs"});
    {
        const Bytes blob = SignedData(kIndirectData, {signer, root}, SignerInfo(byPublisher), crls);
        add("certificate revocation lists", blob,
            {"its signature carries certificate revocation lists " + Extent(blob, crls) +
             ", which no signature needs"});
    }
    add("two signers",
        SignedData(kIndirectData, {signer, root}, Cat({SignerInfo(byPublisher), SignerInfo(byPublisher)})),
        {"its signature has 2 signers where one belongs"});
    add("data that is not a program's digest",
        SignedData("1.2.840.113549.1.7.1", {signer, root}, SignerInfo(byPublisher)),
        {"its signature signs content of type 1.2.840.113549.1.7.1, not a program's digest "
         "(1.3.6.1.4.1.311.2.1.4)"});
    {
        const Bytes blob =
            SignedData(kIndirectData, {signer, root}, SignerInfo(Seq({Name("publisher root"), longSerial})));
        add("a length in more bytes than it takes", blob,
            {"its signature is not canonical DER: the length at byte " + Place(blob, longSerial) +
             " takes 2 bytes where 1 does"});
    }
    {
        const Bytes indefinite = {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00};
        const Bytes blob = SignedData(kIndirectData, {signer, root},
                                      SignerInfo(byPublisher, Attribute("1.2.3", {indefinite})));
        add("an indefinite length", blob,
            {"its signature is not canonical DER: an indefinite length at byte " + Place(blob, indefinite) +
             ", which DER does not allow"});
    }
    {
        const Bytes blob = Cat({SignedData(kIndirectData, {signer, root}, SignerInfo(byPublisher)), Int(0)});
        add("an element after the signed data", blob,
            {"its signature is not the signed data of an Authenticode signature: bytes at byte " +
             std::to_string(kBlobAt + blob.size() - 3) + " follow the signature"});
    }
    {
        const Bytes notAToken = Int(5);
        const Bytes blob = SignedData(kIndirectData, {signer, root},
                                      SignerInfo(byPublisher, Attribute(kTimeStampTokenOid, {notAToken})));
        add("a time stamp that is no token", blob,
            {"its time stamp is not a signed time stamp token: byte " + Place(blob, notAToken) +
             " holds something other than a ContentInfo"});
    }
    {
        std::vector<Bytes> many = {signer, root};
        for (uint8_t i = 0; i < 31; i++)
            many.push_back(Certificate(uint8_t(100 + i), "publisher", "a child"));
        add("33 certificates", SignedData(kIndirectData, many, SignerInfo(byPublisher)),
            {"its signature carries 33 certificates, more than the 32 any chains it needs take"});
    }
    {
        Bytes attributes;
        std::vector<std::string> lines;
        for (int i = 0; i < 18; i++) {
            const Bytes attribute = Attribute("1.2.3." + std::to_string(i), {Int(uint8_t(i))});
            attributes.insert(attributes.end(), attribute.begin(), attribute.end());
        }
        const Bytes blob = SignedData(kIndirectData, {signer, root}, SignerInfo(byPublisher, attributes));
        for (int i = 0; i < 16; i++)
            lines.push_back("its signature carries an unauthenticated attribute of type 1.2.3." +
                            std::to_string(i) + " " +
                            Extent(blob, Attribute("1.2.3." + std::to_string(i), {Int(uint8_t(i))})) +
                            ", which is no time stamp");
        lines.push_back("its signature carries 2 more unauthenticated attributes that are no time stamp");
        add("18 attributes that are no time stamp", blob, lines);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JudgeSignatureContents(c.blob.data(), c.blob.size(), kBlobAt), c.faults);
    }
}

TEST(PeFileCheckSum, AddsTheWordsFoldingEachCarryLeavesOutItsFieldAndAddsTheSize)
{
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t field;  // the checksum field's offset; 0 for none
        uint32_t sum;
    };
    const Case cases[] = {
        // 0x1234 + 0x0001 + size 4
        {"two words", {0x34, 0x12, 0x01, 0x00}, 0, 0x1239},
        // 0xFFFF + 0x0002 = 0x10001, folded to 0x0002; + size 4
        {"a carry folded back in", {0xFF, 0xFF, 0x02, 0x00}, 0, 0x0006},
        // the last byte alone is a word of its own; + size 3
        {"an odd size", {0x01, 0x00, 0x05}, 0, 0x0009},
        // the field's four bytes count as zero: 0x0001 + 0x0002 + size 8
        {"its own field left out", {0x01, 0x00, 0xEF, 0xBE, 0xAD, 0xDE, 0x02, 0x00}, 2, 0x000B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeImage image;
        image.bytes = c.bytes;
        image.checkSumOffset = c.field;
        EXPECT_EQ(PeFileCheckSum(image), c.sum);
    }
}

TEST(CertificateTable, JudgesTheContentsOfTheSignatureItHolds)
{
    const Bytes blob =
        SignedData(kIndirectData, {Certificate(2, "root", "publisher"), Certificate(4, "x", "y")},
                   SignerInfo(IssuerAndSerial("root", 2)));
    Bytes entry = Entry(uint32_t(8 + blob.size()), blob);
    entry.resize(entry.size() + (-entry.size() & 7));
    PeImage image = WithTable(entry, uint32_t(entry.size()));
    CertificateTable table = ReadCertificateTable(image);
    EXPECT_EQ(table.faults, std::vector<std::string>());
    ASSERT_EQ(table.signatureFaults.size(), 1u);
    EXPECT_EQ(table.signatureFaults[0].find("its signature carries certificate 2 of 2 ("), 0u)
        << table.signatureFaults[0];
}

}  // namespace
