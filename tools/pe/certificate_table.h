// The certificate table of a signed program: the file range the security
// directory names, a run of WIN_CERTIFICATE entries (dwLength, wRevision,
// wCertificateType, then the certificate's bytes), each starting on an
// 8-byte boundary. A published updater is the built file followed by exactly
// one Authenticode signature, so that anything else in or after the table
// is a fault.
#ifndef QUARENDALE_PE_CERTIFICATE_TABLE_H
#define QUARENDALE_PE_CERTIFICATE_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "pe_image.h"

struct CertificateTable {
    uint32_t offset = 0;  // a file offset, as the directory gives it
    uint32_t size = 0;    // 0: not signed
    bool cut = false;     // the table runs past the end of the file
    // The PKCS#7 blob of the first entry, by its outer DER header; 0 when
    // there is none to read.
    uint32_t signatureSize = 0;
    // What keeps the table from being the one signature that ends the
    // file, one line each, worded as "its certificate table ..." and the
    // like; empty when it is that.
    std::vector<std::string> faults;
    // What the signature, when there is one to read, carries beyond what a
    // signature needs (see signature_contents.h), one line each.
    std::vector<std::string> signatureFaults;
};

CertificateTable ReadCertificateTable(const PeImage& image);

#endif
