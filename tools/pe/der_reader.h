// A reader of DER, the encoding of a program's signature, over bytes from
// anyone: every element's header is read within the bytes that hold it, and
// an element that claims more than they hold is a fault, never a read past
// them. Places are given as byte offsets in the file the bytes came from.
#ifndef QUARENDALE_PE_DER_READER_H
#define QUARENDALE_PE_DER_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

enum DerClass : uint8_t { DER_UNIVERSAL = 0, DER_APPLICATION = 1, DER_CONTEXT = 2, DER_PRIVATE = 3 };

enum DerTag : uint32_t {
    DER_INTEGER = 2,
    DER_BIT_STRING = 3,
    DER_OCTET_STRING = 4,
    DER_OID = 6,
    DER_SEQUENCE = 16,
    DER_SET = 17,
};

struct DerElement {
    DerClass tagClass = DER_UNIVERSAL;
    bool constructed = false;
    uint32_t tagNumber = 0;
    size_t at = 0;          // its header's first byte, in the bytes read
    size_t headerSize = 0;  // identifier and length
    size_t size = 0;        // its contents
    // What is not canonical DER in its header ("" when nothing): a length
    // or tag number in more bytes than it takes.
    std::string uncanonical;

    size_t ContentAt() const { return at + headerSize; }
    size_t End() const { return at + headerSize + size; }
    bool Is(DerClass c, bool isConstructed, uint32_t number) const
    {
        return tagClass == c && constructed == isConstructed && tagNumber == number;
    }
};

class DerReader {
public:
    // The elements of bytes[0, size); base: the file offset of bytes[0].
    DerReader(const uint8_t* bytes, size_t size, uint64_t base)
        : bytes_(bytes), at_(0), end_(size), base_(base)
    {
    }

    // The elements inside element, one read by this reader.
    DerReader Inside(const DerElement& element) const
    {
        return DerReader(bytes_, element.ContentAt(), element.End(), base_);
    }

    // The element itself, as the one element of a reader.
    DerReader Over(const DerElement& element) const
    {
        return DerReader(bytes_, element.at, element.End(), base_);
    }

    bool AtEnd() const { return at_ >= end_; }
    // The file offset of the next element, or of the end.
    uint64_t Place() const { return base_ + at_; }
    uint64_t Place(const DerElement& element) const { return base_ + element.at; }
    const uint8_t* Contents(const DerElement& element) const { return bytes_ + element.ContentAt(); }
    // The element whole, header and contents, as bytes.
    std::string Whole(const DerElement& element) const
    {
        return std::string(reinterpret_cast<const char*>(bytes_ + element.at), element.End() - element.at);
    }
    std::string ContentBytes(const DerElement& element) const
    {
        return std::string(reinterpret_cast<const char*>(Contents(element)), element.size);
    }

    // Reads the next element's header and steps over the element; false
    // with *fault set ("an indefinite length at byte N", ...) when its
    // header is not DER's or it runs past what holds it.
    bool Next(DerElement* element, std::string* fault);

private:
    DerReader(const uint8_t* bytes, size_t at, size_t end, uint64_t base)
        : bytes_(bytes), at_(at), end_(end), base_(base)
    {
    }

    const uint8_t* bytes_;
    size_t at_, end_;
    uint64_t base_;
};

// The first thing in bytes that is not canonical DER, as a phrase ("the
// length at byte N takes 3 bytes where 1 does", "an indefinite length at
// byte N", a string in pieces, ...), or "" when all of it is: each element
// in turn, and those inside each constructed one. *malformed (when given)
// tells whether the fault keeps the rest from being read at all.
std::string DerCanonicalFault(const uint8_t* bytes, size_t size, uint64_t base, bool* malformed = nullptr);

// An OBJECT IDENTIFIER's contents in dotted form, "1.2.840.113549.1.7.2";
// a malformed or overlong one is described instead.
std::string DerOidText(const uint8_t* contents, size_t size);

#endif
