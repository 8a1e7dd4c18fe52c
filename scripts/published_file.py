"""A published updater held to the file just built: either the file built
itself, or the file built plus exactly one Authenticode signature that holds
what a signature needs and nothing more.

The signature, read with Debian's python3-pefile (the PE headers, the
security directory, the checksum) and python3-asn1crypto (the PKCS#7 signed
data), must be:
  - the one entry of the certificate table (revision 2.0, PKCS#7 signed
    data), its length from 8 + the signature to the table's size, with at
    most 7 bytes of zero padding after the signature, the table ending the
    file;
  - Authenticode signed data with one signer, one digest algorithm (the
    signer's), no certificate revocation lists and no second, nested
    signature;
  - unauthenticated attributes that are at most one time stamp: an RFC 3161
    token or a countersignature, which must verify;
  - certificates that are the signer's chain and the time stamp's;
  - canonical DER: encoded again from what was read, it is the same bytes
    (a SET OF keeps the order it was written in: signers write a chain in
    chain order);
  - in a file whose PE checksum is the one valid for it (what osslsigncode
    writes when it signs);
and removing it (osslsigncode remove-signature) gives the file built byte
for byte, and osslsigncode verify says so of the signature (and of its time
stamp, when it has one) by its own verdict lines and its exit status.

reproduce.py calls check_published for each published file it is given.
"""

import hashlib
import os
import struct
from pathlib import Path

import pefile  # Debian's python3-pefile and python3-asn1crypto: run with /usr/bin/python3
from asn1crypto import cms, core, parser

SIGNER = "osslsigncode"
DIFFER = "diffoscope"

WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
MOST_PADDING = 7  # a certificate table entry is padded to 8 bytes

SIGNED_DATA = "1.2.840.113549.1.7.2"
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"  # what an Authenticode signature signs
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
TIME_STAMP_INFO = "1.2.840.113549.1.9.16.1.4"

# osslsigncode verify's own verdicts, each a whole line of its output. Every
# other line may carry what the signer chose (subject names, a description).
SIGNATURE_OK = "Signature verification: ok"
SIGNATURE_FAILED = "Signature verification: failed"
TIME_STAMP_OK = "Timestamp Server Signature verification: ok"
TIME_STAMP_FAILED = "Timestamp Server Signature verification: failed"


class NotOneSignature(Exception):
    pass


# --- the certificate table ------------------------------------------------------

def certificate_table(data):
    """(the parsed PE file, the certificate table's file offset, its size); size 0 for none."""
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        raise NotOneSignature("not a Windows program")
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        raise NotOneSignature("not a 32-bit Windows program")
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    security = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
    if len(directories) <= security:
        return pe, 0, 0
    return pe, directories[security].VirtualAddress, directories[security].Size


def one_signature(data):
    """Whether the one signature of data is time-stamped, data being a 32-bit PE file whose
    certificate table holds exactly one Authenticode signature, padded with at most 7 zero
    bytes, and ends the file, the signature holding nothing more than a signature needs and
    the file's PE checksum the valid one; None for a file with no certificate table. Raises
    NotOneSignature otherwise."""
    pe, offset, size = certificate_table(data)
    if size == 0:
        return None
    if offset + size > len(data):
        raise NotOneSignature("its certificate table runs past the end of the file")
    if offset + size < len(data):
        raise NotOneSignature("%d bytes follow its certificate table" % (len(data) - offset - size))
    if size < 8:
        raise NotOneSignature("its certificate table is cut short")
    length, revision, kind = struct.unpack_from("<IHH", data, offset)
    if revision != WIN_CERT_REVISION_2_0 or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        raise NotOneSignature("its certificate table's entry is revision 0x%04x, type %d, not an Authenticode "
                              "signature (revision 0x%04x, type %d)"
                              % (revision, kind, WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA))
    if length > size:
        raise NotOneSignature("its certificate table's entry claims %d bytes, more than the table's %d"
                              % (length, size))
    try:
        _, _, _, header, contents, trailer = parser.parse(data[offset + 8:offset + size])
    except ValueError:
        raise NotOneSignature("its signature is cut short")
    signature = len(header) + len(contents) + len(trailer)
    if length < 8 + signature:
        raise NotOneSignature("its certificate table's entry claims %d bytes, fewer than its %d-byte signature "
                              "and the entry's 8-byte header" % (length, signature))
    tail = data[offset + 8 + signature:offset + size]
    if len(tail) > MOST_PADDING:
        raise NotOneSignature("its certificate table holds %d bytes after its %d-byte signature (an entry of %d, "
                              "a table of %d), more than %d of padding: more than the one signature"
                              % (len(tail), signature, length, size, MOST_PADDING))
    if any(tail):
        raise NotOneSignature("the padding after its signature is not zero")
    blob = data[offset + 8:offset + 8 + signature]
    time_stamped = check_signature_blob(blob)
    stored, valid = pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()
    if stored != valid:
        raise NotOneSignature("its PE checksum is 0x%08X, not the file's (0x%08X)" % (stored, valid))
    return time_stamped


# --- the signature --------------------------------------------------------------

def der_as_written(value):
    """value encoded again in DER from what was parsed of it, each SET OF in the order it was
    written in (asn1crypto would sort it)."""
    sort = core.SetOf._set_contents
    core.SetOf._set_contents = core.SequenceOf._set_contents
    try:
        return value.dump(force=True)
    finally:
        core.SetOf._set_contents = sort


def chain_of(certificates, sid, whose):
    """The indices in certificates of the certificate sid names and of its issuers', in turn."""
    def named(certificate):
        if sid.name == "issuer_and_serial_number":
            return (certificate.issuer == sid.chosen["issuer"] and
                    certificate.serial_number == sid.chosen["serial_number"].native)
        return certificate.key_identifier == sid.chosen.native

    at = next((i for i, c in enumerate(certificates) if named(c)), None)
    if at is None:
        raise NotOneSignature("%s certificate is not in its signature" % whose)
    chain = [at]
    while not certificates[at].self_issued:
        issuer = certificates[at].issuer
        at = next((i for i, c in enumerate(certificates) if i not in chain and c.subject == issuer), None)
        if at is None:
            break  # the rest of the chain is the verifier's to have
        chain.append(at)
    return chain


def certificates_of(signed, what):
    certificates = []
    for choice in signed["certificates"] or []:
        if choice.name != "certificate":
            raise NotOneSignature("%s carries a certificate of another kind (%s)" % (what, choice.name))
        certificates.append(choice.chosen)
    return certificates


def only_chains(certificates, chains, what):
    """Refuses a certificate that is none of the chains' (a copy of one of them, byte for byte, is
    theirs: osslsigncode's own time-stamp authority writes its certificate twice)."""
    needed = set(certificates[i].dump() for chain in chains for i in chain)
    beyond = [i for i, certificate in enumerate(certificates) if certificate.dump() not in needed]
    if beyond:
        raise NotOneSignature("%s carries %d certificate(s) beyond its signer's chain and its time stamp's "
                              "(the first: certificate %d of %d, sha256 %s)"
                              % (what, len(beyond), beyond[0] + 1, len(certificates),
                                 hashlib.sha256(certificates[beyond[0]].dump()).hexdigest()))


def one_signer(signed, what):
    if signed["crls"]:
        raise NotOneSignature("%s carries certificate revocation lists, which no signature needs" % what)
    signers = signed["signer_infos"]
    if len(signers) != 1:
        raise NotOneSignature("%s has %d signers, not one" % (what, len(signers)))
    signer = signers[0]
    algorithms = signed["digest_algorithms"]
    if len(algorithms) != 1 or algorithms[0].dump() != signer["digest_algorithm"].dump():
        raise NotOneSignature("%s names %d digest algorithms where its signer's one belongs" % (what, len(algorithms)))
    return signer


def check_time_stamp_token(token):
    """An RFC 3161 time stamp: signed data of one signer over its time-stamp info, its
    certificates the time-stamp authority's chain, nothing unauthenticated."""
    what = "its time stamp"
    if token["content_type"].dotted != SIGNED_DATA:
        raise NotOneSignature("%s is not PKCS#7 signed data" % what)
    signed = token["content"]
    if signed["encap_content_info"]["content_type"].dotted != TIME_STAMP_INFO:
        raise NotOneSignature("%s is not an RFC 3161 time stamp" % what)
    signer = one_signer(signed, what)
    if signer["unsigned_attrs"]:
        raise NotOneSignature("%s carries unauthenticated attributes of its own" % what)
    certificates = certificates_of(signed, what)
    only_chains(certificates, [chain_of(certificates, signer["sid"], "its time stamp's signer's")], what)


def check_signature_blob(blob):
    """Raises NotOneSignature unless blob, the whole of a signature, is Authenticode signed data
    holding what a signature needs and nothing more; returns whether it is time-stamped."""
    try:
        content = cms.ContentInfo.load(blob)
        if content["content_type"].dotted != SIGNED_DATA:
            raise NotOneSignature("its signature is not PKCS#7 signed data")
        signed = content["content"]
        if signed["encap_content_info"]["content_type"].dotted != SPC_INDIRECT_DATA:
            raise NotOneSignature("its signature is not an Authenticode signature")
        signer = one_signer(signed, "its signature")
        certificates = certificates_of(signed, "its signature")
        chains = [chain_of(certificates, signer["sid"], "its signer's")]
        time_stamps = 0
        for attribute in signer["unsigned_attrs"] or []:
            kind = attribute["type"].dotted
            if kind == NESTED_SIGNATURE:
                raise NotOneSignature("it holds a second, nested signature, which no rebuild vouches for")
            if kind not in (RFC3161_TIME_STAMP, COUNTERSIGNATURE):
                raise NotOneSignature("its signature carries an unauthenticated attribute %s (%d bytes) that is "
                                      "no time stamp" % (kind, len(attribute.dump())))
            for value in attribute["values"]:
                time_stamps += 1
                if kind == RFC3161_TIME_STAMP:
                    check_time_stamp_token(value)
                else:
                    if value["unsigned_attrs"]:
                        raise NotOneSignature("its countersignature carries unauthenticated attributes of its own")
                    chains.append(chain_of(certificates, value["sid"], "its countersignature's signer's"))
        if time_stamps > 1:
            raise NotOneSignature("its signature carries %d time stamps, where at most one belongs" % time_stamps)
        only_chains(certificates, chains, "its signature")
        again = der_as_written(cms.ContentInfo.load(blob))
    except (ValueError, TypeError, KeyError, IndexError, OverflowError):
        raise NotOneSignature("its signature is not DER that asn1crypto reads as PKCS#7 signed data")
    if again != blob:
        first = next((i for i in range(min(len(again), len(blob))) if again[i] != blob[i]), min(len(again), len(blob)))
        raise NotOneSignature("its signature is not canonical DER (encoded again it is %d bytes, not %d, "
                              "and parts at byte %d of it)" % (len(again), len(blob), first))
    return time_stamps == 1


# --- the verdict ----------------------------------------------------------------

def verification_fault(log, time_stamped):
    """What osslsigncode verify's own verdict lines in log say is wrong, or None."""
    lines = log.read_bytes().decode("utf-8", "replace").splitlines()
    if lines.count(SIGNATURE_FAILED) or lines.count(SIGNATURE_OK) != 1:
        return SIGNATURE_FAILED if SIGNATURE_FAILED in lines else "no single line '%s'" % SIGNATURE_OK
    if TIME_STAMP_FAILED in lines:
        return "its time stamp: " + TIME_STAMP_FAILED
    if time_stamped and lines.count(TIME_STAMP_OK) != 1:
        return "its time stamp: no single line '%s'" % TIME_STAMP_OK
    return None


def diff_note(ours, built, name, diff_dir, scratch, run):
    """The end of the line that says a file is not the file built: where a report of the two
    was written, or how to get one."""
    if not diff_dir:
        return " (--diff DIR writes a %s report of where they part)" % DIFFER
    report = Path(diff_dir) / (name + ".diffoscope.txt")
    if os.path.lexists(report):
        return "; %s exists: no report written over it" % report
    written = scratch / "diffoscope.txt"
    written.unlink(missing_ok=True)
    run([DIFFER, "--no-progress", "--text", str(written), "--", str(ours), str(built)], scratch / "diffoscope.log")
    if not written.is_file() or written.stat().st_size == 0:
        return "; %s wrote no report (its log: %s)" % (DIFFER, scratch / "diffoscope.log")
    try:
        with open(report, "xb") as out:
            out.write(written.read_bytes())
    except OSError as e:
        return "; %s: cannot be written: %s" % (report, e.strerror)
    return "; %s report: %s" % (DIFFER, report)


def check_published(path, built, built_sha, recorded_signed, scratch, verdict, run, say, ca=None, tsa_ca=None,
                    diff_dir=None, recorded_program=None):
    """One published file against the file just built; True when it holds.
    run(command, log) runs a command, its output into log, True when it succeeded; say(text)
    prints a line of the run's; ca and tsa_ca are the certificate authorities trusted for the
    signature and for its time stamp (tsa_ca, else ca, else the system's); diff_dir is the
    folder a report of a file that is not the file built goes into, or None; recorded_program
    is the sha256 the record gives the file built, so that a published file that is the file
    recorded (when the build came out otherwise) is named so, and its report is the built file
    against the recorded one."""
    data = Path(path).read_bytes()
    sha = hashlib.sha256(data).hexdigest()
    if sha == built_sha:
        say("published: %s is the file built itself, unsigned" % path)
        return True
    before = verdict.differences
    name = os.path.basename(path)
    if recorded_signed and sha != recorded_signed:
        verdict.differ("%s: sha256 %s, recorded for the signed file %s" % (path, sha, recorded_signed))
    try:
        time_stamped = one_signature(data)
    except NotOneSignature as e:
        verdict.differ("%s: not the file built plus one signature: %s" % (path, e))
        return False
    if time_stamped is None:
        verdict.differ("%s: sha256 %s, %s%s" % (
            path, sha, "the file recorded, not the file built (%s)" % built_sha if sha == recorded_program
            else "neither the file built (%s) nor signed" % built_sha,
            diff_note(path, built, name, diff_dir, scratch, run)))
        return False
    stripped = scratch / "published-unsigned.exe"
    stripped.unlink(missing_ok=True)
    if not run([SIGNER, "remove-signature", "-in", str(path), "-out", str(stripped)], scratch / "remove.log"):
        verdict.differ("%s: its signature cannot be removed (%s remove-signature failed)" % (path, SIGNER))
        return False
    unsigned = stripped.read_bytes()
    if unsigned != Path(built).read_bytes():
        unsigned_sha = hashlib.sha256(unsigned).hexdigest()
        verdict.differ("%s: its signature removed, sha256 %s, %snot the file built (%s)%s" % (
            path, unsigned_sha, "the file recorded, " if unsigned_sha == recorded_program else "", built_sha,
            diff_note(stripped, built, name + ".unsigned", diff_dir, scratch, run)))
        return False
    verify = [SIGNER, "verify", "-in", str(path)]
    if ca:
        verify += ["-CAfile", ca]
    if tsa_ca or ca:
        verify += ["-TSA-CAfile", tsa_ca or ca]
    log = scratch / "verify.log"
    log.unlink(missing_ok=True)
    succeeded = run(verify, log)
    fault = verification_fault(log, time_stamped)
    if fault or not succeeded:
        verdict.differ("%s: the file built plus a signature that does not verify (%s)%s" % (
            path, fault or "%s verify failed" % SIGNER,
            "; --ca or --tsa-ca names the time-stamp authority's root" if fault and "time stamp" in fault else ""))
        return False
    if verdict.differences > before:
        return False
    say("published: %s is the file built plus one %ssignature, which verifies%s" % (
        path, "time-stamped " if time_stamped else "", "; it is the signed file recorded" if recorded_signed else ""))
    return True
