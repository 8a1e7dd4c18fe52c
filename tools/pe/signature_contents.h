// What one Authenticode signature may carry, judged from its DER alone (it
// is not verified here): the signed data of one signer over a program's
// digest, the certificates of its signer's chain and its time stamp's, and
// at most one time stamp among its unauthenticated attributes, all in
// canonical DER. Anything more is room for bytes the signature does not
// vouch for.
#ifndef QUARENDALE_PE_SIGNATURE_CONTENTS_H
#define QUARENDALE_PE_SIGNATURE_CONTENTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The unauthenticated attributes a time stamp comes in: an RFC 3161 token
// (as RFC 3161 names it, or as Authenticode does) or a countersignature.
extern const char kTimeStampTokenOid[];         // 1.2.840.113549.1.9.16.2.14
extern const char kAuthenticodeTimeStampOid[];  // 1.3.6.1.4.1.311.3.3.1
extern const char kCountersignatureOid[];       // 1.2.840.113549.1.9.6

// What the signature der (size bytes, at file offset fileOffset) carries
// beyond one signature, one line each, worded "its signature ..." or "its
// time stamp ..."; empty when it carries only what a signature needs.
std::vector<std::string> JudgeSignatureContents(const uint8_t* der, size_t size, uint64_t fileOffset);

#endif
