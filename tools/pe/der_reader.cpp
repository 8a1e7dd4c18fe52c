/*
 * Reads DER elements one header at a time and searches nested ones, depth first, for the first
 * departure from canonical form. DerReader::Next sorts problems in two: a header it cannot get
 * past makes it return false, while one that is readable but too long is noted in the element's
 * uncanonical and reading can go on. DerCanonicalFault starts Walk, which recurses through readers
 * made by Inside; these share the same buffer and base, so places remain file offsets at every
 * depth. DerOidText works apart from the readers, on an OID's contents alone.
 */
#include "der_reader.h"

namespace {

constexpr size_t kMostLengthBytes = 4;  // a signature is far smaller than 4 GiB
constexpr uint32_t kLargestTagNumber = 1u << 21;
constexpr int kDeepestNesting = 64;

std::string At(uint64_t place) { return "at byte " + std::to_string(place); }

// The bytes a long-form length takes for length; 0 when the short form does.
size_t LengthBytes(size_t length)
{
    // For 300 (0x12C) the loop shifts to 1 and then to 0, giving 2.
    size_t count = 0;
    if (length < 0x80) return 0;
    for (; length; length >>= 8) count++;
    return count;
}

// The universal types whose constructed form (a string in pieces) is BER's
// only.
bool IsStringType(uint32_t number)
{
    // 12 is UTF8String, and 18 to 30 span the other character strings and the two time types,
    // which are encoded as strings. 29, CHARACTER STRING, is left out because its encoding is
    // constructed even in DER.
    return number == DER_BIT_STRING || number == DER_OCTET_STRING || number == 12 ||
           (number >= 18 && number <= 30 && number != 29);
}

std::string Walk(const DerReader& outer, int depth, bool* malformed)
{
    DerReader reader = outer;
    while (!reader.AtEnd()) {
        DerElement e;
        std::string fault;
        // A failed Next does not advance, so nothing after this element can be reached; hence
        // *malformed. The faults below leave it false, since the headers could still be followed.
        if (!reader.Next(&e, &fault)) {
            *malformed = true;
            return fault;
        }
        const std::string at = At(reader.Place(e));
        if (!e.uncanonical.empty()) return e.uncanonical;
        if (e.tagClass == DER_UNIVERSAL && e.tagNumber == 0)
            return "an end-of-contents marker " + at + ", which only an indefinite length takes";
        if (e.tagClass == DER_UNIVERSAL && e.constructed && IsStringType(e.tagNumber))
            return "a string in pieces (constructed) " + at + ", which DER writes whole";
        if (e.Is(DER_UNIVERSAL, false, DER_INTEGER)) {
            const uint8_t* p = reader.Contents(e);
            if (e.size == 0) return "an INTEGER of no bytes " + at;
            // A first byte that only repeats the sign is surplus: 00 7F and FF 80 are faults, but
            // 00 80 is not, as 80 alone would be negative.
            if (e.size > 1 && ((p[0] == 0 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80))))
                return "an INTEGER " + at + " in more bytes than its value takes";
        }
        if (e.constructed) {
            // The input decides the nesting, so this limit is what bounds the recursion: a
            // constructed element met at depth 64 is refused.
            if (depth >= kDeepestNesting) {
                *malformed = true;
                return "elements nested more than " + std::to_string(kDeepestNesting) + " deep " + at;
            }
            fault = Walk(reader.Inside(e), depth + 1, malformed);
            if (!fault.empty()) return fault;
        }
    }
    return "";
}

}  // namespace

bool DerReader::Next(DerElement* element, std::string* fault)
{
    DerElement e;
    e.at = at_;
    const std::string at = At(base_ + at_);
    size_t p = at_;
    auto cut = [&] {
        *fault = "an element's header " + at + " is cut short by the end of what holds it";
        return false;
    };
    // at_ never passes end_, so the subtraction cannot wrap. Calling Next at the end gives this
    // fault too, which is why Walk asks AtEnd first.
    if (end_ - p < 2) return cut();
    const uint8_t identifier = bytes_[p++];
    e.tagClass = DerClass(identifier >> 6);
    e.constructed = identifier & 0x20;
    e.tagNumber = identifier & 0x1F;
    if (e.tagNumber == 0x1F) {
        e.tagNumber = 0;
        for (bool first = true;; first = false) {
            if (p >= end_) return cut();
            const uint8_t b = bytes_[p++];
            if (first && b == 0x80) e.uncanonical = "the tag number " + at + " has a leading zero";
            // Tested before seven more bits go in, so the number stays below 2^28 and fits its 32
            // bits.
            if (e.tagNumber >= kLargestTagNumber) {
                *fault = "the tag number " + at + " is larger than any signature's";
                return false;
            }
            // Seven bits per byte, with the high bit meaning that more follow: 81 01 gives 1 << 7
            // | 1 = 129.
            e.tagNumber = e.tagNumber << 7 | (b & 0x7Fu);
            if (!(b & 0x80)) break;
        }
        if (e.tagNumber < 0x1F && e.uncanonical.empty())
            e.uncanonical = "the tag number " + at + " takes the long form, which only numbers from 31 take";
    }
    if (p >= end_) return cut();
    const uint8_t first = bytes_[p++];
    size_t length = first;
    if (first == 0x80) {
        *fault = "an indefinite length " + at + ", which DER does not allow";
        return false;
    }
    if (first > 0x80) {
        const size_t count = first & 0x7Fu;
        if (count > kMostLengthBytes) {
            *fault =
                "the length " + at + " takes " + std::to_string(count) + " bytes, more than any signature's";
            return false;
        }
        if (end_ - p < count) return cut();
        length = 0;
        for (size_t i = 0; i < count; i++) length = length << 8 | bytes_[p++];
        // 82 00 05 spends two bytes on a length of 5, where needed is 0, so the message says 3
        // bytes where 1 does. 81 80 passes, as 128 does need one long-form byte.
        const size_t needed = LengthBytes(length);
        if (count != needed && e.uncanonical.empty())
            e.uncanonical = "the length " + at + " takes " + std::to_string(count + 1) + " bytes where " +
                            std::to_string(needed + 1) + (needed ? " do" : " does");
    }
    // Compared with what remains, because p + length could wrap where size_t has 32 bits.
    if (length > end_ - p) {
        *fault = "the element " + at + " claims " + std::to_string(length) + " bytes, past the end at byte " +
                 std::to_string(base_ + end_) + " of what holds it";
        return false;
    }
    e.headerSize = p - at_;
    e.size = length;
    // The position and *element change only once every check has passed.
    at_ = p + length;
    *element = e;
    return true;
}

std::string DerCanonicalFault(const uint8_t* bytes, size_t size, uint64_t base, bool* malformed)
{
    bool ignored = false;
    if (!malformed) malformed = &ignored;
    *malformed = false;
    return Walk(DerReader(bytes, size, base), 0, malformed);
}

std::string DerOidText(const uint8_t* contents, size_t size)
{
    if (size == 0) return "an empty OID";
    if (size > 64) return "an OID of " + std::to_string(size) + " bytes";
    std::string text;
    uint64_t arc = 0;
    bool arcBegins = true;
    for (size_t i = 0; i < size; i++) {
        const uint8_t b = contents[i];
        // An arc that begins with 0x80 has a leading zero. One that has reached 2^56 is refused
        // before seven more bits could push it past 64.
        if ((arcBegins && b == 0x80) || arc >> 56) return "a malformed OID";
        arcBegins = false;
        arc = arc << 7 | (b & 0x7Fu);
        if (b & 0x80) continue;
        if (text.empty()) {
            // The first number packs two arcs as 40 * top + second: 0x2A is 42, which gives "1.2".
            // Everything from 80 up belongs to top 2, whose second arc may exceed 39.
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
        } else {
            text += "." + std::to_string(arc);
        }
        arc = 0;
        arcBegins = true;
    }
    // The last byte still announced another one.
    if (!arcBegins) return "a malformed OID";
    return text;
}
