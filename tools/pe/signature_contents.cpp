#include "signature_contents.h"

#include <algorithm>

#include "der_reader.h"

const char kTimeStampTokenOid[] = "1.2.840.113549.1.9.16.2.14";
const char kAuthenticodeTimeStampOid[] = "1.3.6.1.4.1.311.3.3.1";
const char kCountersignatureOid[] = "1.2.840.113549.1.9.6";

namespace {

const char kSignedDataOid[] = "1.2.840.113549.1.7.2";
const char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // a program's digest, as Authenticode signs it
const char kSubjectKeyIdentifierOid[] = "2.5.29.14";

// Beyond these, a signature is named once for carrying so many, so that
// anyone's signature costs a bounded time and a bounded report.
constexpr size_t kMostCertificates = 32;
constexpr size_t kMostAttributeLines = 16;
constexpr size_t kMostSigners = 4;

std::string Number(uint64_t n) { return std::to_string(n); }

// Where an element lies, for a fault line: "(S bytes at byte N)".
std::string Extent(const DerReader& reader, const DerElement& e)
{
    return "(" + Number(e.End() - e.at) + " bytes at byte " + Number(reader.Place(e)) + ")";
}

// Reads elements of an expected form in turn, keeping the first fault.
struct Expect {
    std::string fault;

    bool Next(DerReader* reader, DerClass c, bool constructed, uint32_t number, const char* what,
              DerElement* e)
    {
        if (!fault.empty()) return false;
        if (reader->AtEnd()) {
            fault = std::string(what) + " is missing at byte " + Number(reader->Place());
            return false;
        }
        if (!reader->Next(e, &fault)) return false;
        if (!e->Is(c, constructed, number)) {
            fault = "byte " + Number(reader->Place(*e)) + " holds something other than " + what;
            return false;
        }
        return true;
    }

    // The next element, taken only when it is of the form given.
    bool Optional(DerReader* reader, DerClass c, bool constructed, uint32_t number, DerElement* e)
    {
        if (!fault.empty() || reader->AtEnd()) return false;
        DerReader ahead = *reader;
        std::string ignored;
        if (!ahead.Next(e, &ignored) || !e->Is(c, constructed, number)) return false;
        *reader = ahead;
        return true;
    }

    bool End(const DerReader& reader, const char* what)
    {
        if (!fault.empty()) return false;
        if (reader.AtEnd()) return true;
        fault = "bytes at byte " + Number(reader.Place()) + " follow " + what;
        return false;
    }

    bool Oid(DerReader* reader, const char* what, std::string* text)
    {
        DerElement e;
        if (!Next(reader, DER_UNIVERSAL, false, DER_OID, what, &e)) return false;
        *text = DerOidText(reader->Contents(e), e.size);
        return true;
    }
};

struct Certificate {
    DerElement element;
    bool x509 = false;  // read as one
    std::string serial, issuer, subject, keyId;
};

// Whom a SignerInfo names as its signer: the issuer and serial number of
// its certificate, or its certificate's subject key identifier.
struct SignerName {
    std::string issuer, serial, keyId;
    bool Names(const Certificate& c) const
    {
        if (!c.x509) return false;
        if (!keyId.empty()) return c.keyId == keyId;
        return c.issuer == issuer && c.serial == serial;
    }
};

Certificate ReadCertificate(const DerReader& set, const DerElement& element)
{
    Certificate c;
    c.element = element;
    if (!element.Is(DER_UNIVERSAL, true, DER_SEQUENCE)) return c;
    Expect expect;
    DerReader outer = set.Inside(element);
    DerElement tbs, e;
    if (!expect.Next(&outer, DER_UNIVERSAL, true, DER_SEQUENCE, "a certificate's body", &tbs)) return c;
    DerReader in = outer.Inside(tbs);
    expect.Optional(&in, DER_CONTEXT, true, 0, &e);  // its version
    if (!expect.Next(&in, DER_UNIVERSAL, false, DER_INTEGER, "a serial number", &e)) return c;
    c.serial = in.ContentBytes(e);
    if (!expect.Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "an algorithm", &e)) return c;
    if (!expect.Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "an issuer", &e)) return c;
    c.issuer = in.Whole(e);
    if (!expect.Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "a validity", &e)) return c;
    if (!expect.Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "a subject", &e)) return c;
    c.subject = in.Whole(e);
    if (!expect.Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "a public key", &e)) return c;
    c.x509 = true;
    while (!in.AtEnd()) {
        std::string fault;
        if (!in.Next(&e, &fault)) {
            c.x509 = false;
            return c;
        }
        if (!e.Is(DER_CONTEXT, true, 3)) continue;  // the unique identifiers
        DerReader wrapped = in.Inside(e);
        DerElement list, extension;
        if (!expect.Next(&wrapped, DER_UNIVERSAL, true, DER_SEQUENCE, "extensions", &list)) break;
        DerReader each = wrapped.Inside(list);
        while (!each.AtEnd()) {
            if (!expect.Next(&each, DER_UNIVERSAL, true, DER_SEQUENCE, "an extension", &extension)) break;
            DerReader fields = each.Inside(extension);
            std::string oid;
            DerElement value, critical;
            if (!expect.Oid(&fields, "an extension's type", &oid)) break;
            expect.Optional(&fields, DER_UNIVERSAL, false, 1, &critical);
            if (!expect.Next(&fields, DER_UNIVERSAL, false, DER_OCTET_STRING, "an extension's value", &value))
                break;
            if (oid != kSubjectKeyIdentifierOid) continue;
            DerReader inner(fields.Contents(value), value.size, 0);
            DerElement key;
            if (expect.Next(&inner, DER_UNIVERSAL, false, DER_OCTET_STRING, "a key identifier", &key))
                c.keyId = inner.ContentBytes(key);
        }
        if (!expect.fault.empty()) c.x509 = false;
    }
    return c;
}

// The parts of a SignedData that the judgement looks at.
struct SignedData {
    std::string contentType;  // of what it signs
    // The first certificates and signers, at most one more than are named
    // one by one; the counts are of all.
    std::vector<Certificate> certificates;
    size_t certificateCount = 0;
    bool crls = false;
    DerElement crlElement;
    DerReader signerSet{nullptr, 0, 0};
    std::vector<DerElement> signers;
    size_t signerCount = 0;
};

// Reads a ContentInfo holding SignedData, the next element of reader.
bool ReadSignedData(DerReader* reader, Expect* expect, SignedData* data)
{
    DerElement info, wrapped, signedData, e;
    if (!expect->Next(reader, DER_UNIVERSAL, true, DER_SEQUENCE, "a ContentInfo", &info)) return false;
    DerReader in = reader->Inside(info);
    std::string type;
    if (!expect->Oid(&in, "a content type", &type)) return false;
    if (type != kSignedDataOid) {
        expect->fault = "its content is of type " + type + ", not signed data (" + kSignedDataOid + ")";
        return false;
    }
    if (!expect->Next(&in, DER_CONTEXT, true, 0, "the signed data", &wrapped)) return false;
    if (!expect->End(in, "the signed data")) return false;
    DerReader outer = in.Inside(wrapped);
    if (!expect->Next(&outer, DER_UNIVERSAL, true, DER_SEQUENCE, "the signed data", &signedData))
        return false;
    if (!expect->End(outer, "the signed data")) return false;
    DerReader fields = outer.Inside(signedData);
    if (!expect->Next(&fields, DER_UNIVERSAL, false, DER_INTEGER, "a version", &e)) return false;
    if (!expect->Next(&fields, DER_UNIVERSAL, true, DER_SET, "digest algorithms", &e)) return false;
    DerElement content;
    if (!expect->Next(&fields, DER_UNIVERSAL, true, DER_SEQUENCE, "the content signed", &content))
        return false;
    DerReader contentFields = fields.Inside(content);
    if (!expect->Oid(&contentFields, "the type of the content signed", &data->contentType)) return false;
    DerElement certificates;
    if (expect->Optional(&fields, DER_CONTEXT, true, 0, &certificates)) {
        DerReader each = fields.Inside(certificates);
        while (!each.AtEnd()) {
            if (!each.Next(&e, &expect->fault)) return false;
            if (++data->certificateCount <= kMostCertificates)
                data->certificates.push_back(ReadCertificate(each, e));
        }
    }
    data->crls = expect->Optional(&fields, DER_CONTEXT, true, 1, &data->crlElement);
    DerElement signers;
    if (!expect->Next(&fields, DER_UNIVERSAL, true, DER_SET, "signer infos", &signers)) return false;
    if (!expect->End(fields, "the signer infos")) return false;
    data->signerSet = fields.Inside(signers);
    for (DerReader each = data->signerSet; !each.AtEnd();) {
        if (!each.Next(&e, &expect->fault)) return false;
        if (++data->signerCount <= kMostSigners) data->signers.push_back(e);
    }
    return true;
}

// Reads the SignerInfo e: whom it names, and its unauthenticated
// attributes (*unsignedAttributes, when it has them).
bool ReadSigner(const DerReader& set, const DerElement& e, Expect* expect, SignerName* name,
                DerReader* unsignedAttributes)
{
    if (!e.Is(DER_UNIVERSAL, true, DER_SEQUENCE)) {
        expect->fault = "byte " + Number(set.Place(e)) + " holds something other than a signer info";
        return false;
    }
    DerReader in = set.Inside(e);
    DerElement x;
    if (!expect->Next(&in, DER_UNIVERSAL, false, DER_INTEGER, "a signer's version", &x)) return false;
    if (expect->Optional(&in, DER_CONTEXT, false, 0, &x)) {
        name->keyId = in.ContentBytes(x);
    } else {
        if (!expect->Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "a signer's issuer and serial number", &x))
            return false;
        DerReader id = in.Inside(x);
        DerElement issuer, serial;
        if (!expect->Next(&id, DER_UNIVERSAL, true, DER_SEQUENCE, "a signer's issuer", &issuer)) return false;
        if (!expect->Next(&id, DER_UNIVERSAL, false, DER_INTEGER, "a signer's serial number", &serial))
            return false;
        name->issuer = id.Whole(issuer);
        name->serial = id.ContentBytes(serial);
    }
    if (!expect->Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "a digest algorithm", &x)) return false;
    expect->Optional(&in, DER_CONTEXT, true, 0, &x);  // the authenticated attributes
    if (!expect->Next(&in, DER_UNIVERSAL, true, DER_SEQUENCE, "a signature algorithm", &x)) return false;
    if (!expect->Next(&in, DER_UNIVERSAL, false, DER_OCTET_STRING, "a signature value", &x)) return false;
    if (expect->Optional(&in, DER_CONTEXT, true, 1, &x)) *unsignedAttributes = in.Inside(x);
    return expect->End(in, "a signer info");
}

// Each certificate of data that is not one whose key signed (signers) nor
// an issuer of one in the chain so made, one line each. who: "its
// signature" or "its time stamp".
void JudgeCertificates(const SignedData& data, const DerReader& reader,
                       const std::vector<SignerName>& signers, const std::string& who,
                       std::vector<std::string>* faults)
{
    const std::vector<Certificate>& certificates = data.certificates;
    // More than any chains take, and too many to name one by one.
    if (data.certificateCount > kMostCertificates) {
        faults->push_back(who + " carries " + Number(data.certificateCount) +
                          " certificates, more than the " + Number(kMostCertificates) +
                          " any chains it needs take");
        return;
    }
    std::vector<bool> used(certificates.size(), false);
    for (size_t i = 0; i < certificates.size(); i++)
        for (const SignerName& signer : signers)
            if (signer.Names(certificates[i])) used[i] = true;
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t i = 0; i < certificates.size(); i++) {
            if (used[i] || !certificates[i].x509) continue;
            for (size_t j = 0; j < certificates.size() && !used[i]; j++)
                if (used[j] && certificates[j].issuer == certificates[i].subject) used[i] = grown = true;
        }
    }
    const std::string of = " of " + Number(certificates.size()) + " ";
    for (size_t i = 0; i < certificates.size(); i++) {
        const std::string which = who + " carries certificate " + Number(i + 1) + of +
                                  Extent(reader, certificates[i].element) + ", which ";
        if (!certificates[i].x509)
            faults->push_back(which + "is not an X.509 certificate");
        else if (!used[i])
            faults->push_back(which + "is neither its signer's nor an issuer of one in its chain");
    }
}

void JudgeTimeStampToken(const DerReader& values, const DerElement& token, std::vector<std::string>* faults)
{
    DerReader at = values.Over(token);
    Expect expect;
    SignedData data;
    if (!ReadSignedData(&at, &expect, &data)) {
        faults->push_back("its time stamp is not a signed time stamp token: " + expect.fault);
        return;
    }
    std::vector<SignerName> signers;
    for (const DerElement& e : data.signers) {
        SignerName name;
        DerReader ignored(nullptr, 0, 0);
        if (!ReadSigner(data.signerSet, e, &expect, &name, &ignored)) {
            faults->push_back("its time stamp is not a signed time stamp token: " + expect.fault);
            return;
        }
        signers.push_back(name);
    }
    if (data.crls)
        faults->push_back("its time stamp carries certificate revocation lists " +
                          Extent(data.signerSet, data.crlElement) + ", which no time stamp needs");
    JudgeCertificates(data, data.signerSet, signers, "its time stamp", faults);
}

}  // namespace

std::vector<std::string> JudgeSignatureContents(const uint8_t* der, size_t size, uint64_t fileOffset)
{
    std::vector<std::string> faults;
    bool malformed = false;
    const std::string canonical = DerCanonicalFault(der, size, fileOffset, &malformed);
    if (!canonical.empty()) faults.push_back("its signature is not canonical DER: " + canonical);
    if (malformed) return faults;

    DerReader reader(der, size, fileOffset);
    Expect expect;
    SignedData data;
    auto structure = [&] {
        faults.push_back("its signature is not the signed data of an Authenticode signature: " +
                         expect.fault);
        return faults;
    };
    if (!ReadSignedData(&reader, &expect, &data) || !expect.End(reader, "the signature")) return structure();
    if (data.contentType != kIndirectDataOid)
        faults.push_back("its signature signs content of type " + data.contentType +
                         ", not a program's digest (" + kIndirectDataOid + ")");
    if (data.crls)
        faults.push_back("its signature carries certificate revocation lists " +
                         Extent(data.signerSet, data.crlElement) + ", which no signature needs");
    if (data.signerCount != 1)
        faults.push_back("its signature has " + Number(data.signerCount) + " signers where one belongs");
    if (data.signers.empty()) return faults;

    SignerName signer;
    DerReader attributes(nullptr, 0, 0);
    if (!ReadSigner(data.signerSet, data.signers[0], &expect, &signer, &attributes)) return structure();
    std::vector<SignerName> signers = {signer};
    size_t timeStamps = 0, others = 0;
    while (!attributes.AtEnd()) {
        DerElement attribute, values;
        std::string type;
        if (!expect.Next(&attributes, DER_UNIVERSAL, true, DER_SEQUENCE, "an unauthenticated attribute",
                         &attribute))
            return structure();
        DerReader fields = attributes.Inside(attribute);
        if (!expect.Oid(&fields, "an attribute's type", &type) ||
            !expect.Next(&fields, DER_UNIVERSAL, true, DER_SET, "an attribute's values", &values) ||
            !expect.End(fields, "an attribute's values"))
            return structure();
        const bool token = type == kTimeStampTokenOid || type == kAuthenticodeTimeStampOid;
        if (!token && type != kCountersignatureOid) {
            if (++others <= kMostAttributeLines)
                faults.push_back("its signature carries an unauthenticated attribute of type " + type + " " +
                                 Extent(attributes, attribute) + ", which is no time stamp");
            continue;
        }
        const DerReader each = fields.Inside(values);
        for (DerReader value = each; !value.AtEnd();) {
            DerElement e;
            if (!value.Next(&e, &expect.fault)) return structure();
            // Only the one that may be there is judged further.
            if (++timeStamps > 1) continue;
            if (token) {
                JudgeTimeStampToken(each, e, &faults);
            } else {
                SignerName countersigner;
                DerReader nested(nullptr, 0, 0);
                if (!ReadSigner(each, e, &expect, &countersigner, &nested)) return structure();
                signers.push_back(countersigner);
            }
        }
    }
    if (others > kMostAttributeLines)
        faults.push_back("its signature carries " + Number(others - kMostAttributeLines) +
                         " more unauthenticated attributes that are no time stamp");
    if (timeStamps > 1)
        faults.push_back("its signature carries " + Number(timeStamps) +
                         " time stamps where at most one belongs");
    if (!std::any_of(data.certificates.begin(), data.certificates.end(),
                     [&](const Certificate& c) { return signer.Names(c); }))
        faults.push_back("its signature carries no certificate of its signer");
    JudgeCertificates(data, data.signerSet, signers, "its signature", &faults);
    return faults;
}
