"""Copies of a built updater changed after the build, as an incomplete
download or a bad disk leaves them: one byte of a record changed where it
lies in the file, or a record's resource shortened; and signed copies that
carry more than their one signature. Records are found
through the file's own resource directory, so a signed copy is changed the
same way (its signature then no longer matches, which nothing at run time
checks).

    /usr/bin/python3 updater_copies.py CHANGE IN.exe OUT.exe    (one of CHANGES or SIGNATURE_CHANGES)
"""
import hashlib
import struct
import subprocess
import sys

import pefile  # Debian's python3-pefile and python3-asn1crypto: run with /usr/bin/python3
from asn1crypto import algos, cms, core, parser, pem, x509


def records(data, names=None):
    """Every resource of type BIN: name -> (offset of its data entry, offset of its bytes, size);
    and in names, if given, name -> the offset of the name's UTF-16 string."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        raise ValueError("no resources")

    def name_of(entry):
        if entry.name is None:
            return entry.id
        name = entry.name.decode("utf-16-le") if isinstance(entry.name, bytes) else str(entry.name)
        if names is not None:
            names[name] = pe.get_offset_from_rva(entry.name.rva_ptr + 2)
        return name

    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if name_of(kind) != "BIN":
            continue
        for named in kind.directory.entries:
            name = name_of(named)
            for language in named.directory.entries:
                leaf = language.data.struct
                found[name] = (leaf.get_file_offset(), pe.get_offset_from_rva(leaf.OffsetToData), leaf.Size)
    return found


def section_data(data, name):
    """(file offset, size) of the section NAME's bytes in the file."""
    for section in pefile.PE(data=bytes(data), fast_load=True).sections:
        if section.Name.rstrip(b"\0") == name:
            return section.PointerToRawData, section.SizeOfRawData
    raise ValueError(f"no section {name}")


def security_directory(data):
    """The security directory's entry, which gives the certificate table's file offset and size."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]


def certificate_table(data):
    """(file offset, size) of the certificate table, the signature; (0, 0) for none."""
    entry = security_directory(data)
    return entry.VirtualAddress, entry.Size


def signature_size(data, at):
    """The size of the PKCS#7 blob of the certificate entry at at, by its outer DER header."""
    blob = data[at + 8:]
    assert blob[0] == 0x30 and 0x81 <= blob[1] <= 0x84, blob[:2].hex()
    count = blob[1] & 0x7F
    return 2 + count + int.from_bytes(blob[2:2 + count], "big")


def set_table_size(data, size):
    struct.pack_into("<I", data, security_directory(data).get_file_offset() + 4, size)


# Changes to a signed copy's certificate table, which a published updater
# holds exactly one signature in, at the end of the file.
def grown_entry(data):
    """320 bytes after the signature inside its entry, the entry's and the table's sizes grown to match."""
    at, size = certificate_table(data)
    end = at + 8 + signature_size(data, at)
    data[end:end] = data[at + 8:at + 8 + 320]
    struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] + 320)
    set_table_size(data, size + 320)


def second_entry(data):
    """The table's one entry again after it, inside the table."""
    at, size = certificate_table(data)
    data += data[at:at + size]
    set_table_size(data, 2 * size)


def bytes_after(data):
    """320 bytes after the table, which ends the file as signed."""
    data += b"appended" * 40


def nonzero_padding(data):
    """The first byte of padding after the signature made 1."""
    at, size = certificate_table(data)
    end = at + 8 + signature_size(data, at)
    assert end < at + size, "the signature fills its entry: there is no padding to change"
    data[end] = 1


def table_size_short(data):
    """The table's size in the directory 8 bytes less than its entry."""
    at, size = certificate_table(data)
    set_table_size(data, size - 8)


def table_size_long(data):
    """The table's size in the directory 4 bytes more than its entry, the file 4 bytes longer to hold them."""
    at, size = certificate_table(data)
    data += bytes(4)
    set_table_size(data, size + 4)


def signature_longer_than_entry(data):
    """The signature's DER header claiming 16 bytes more than its entry holds."""
    at, _ = certificate_table(data)
    count = data[at + 9] & 0x7F
    length = int.from_bytes(data[at + 10:at + 10 + count], "big") + 16
    data[at + 10:at + 10 + count] = length.to_bytes(count, "big")


def x509_entry(data):
    """The entry's type made 1, an X.509 certificate, no Authenticode signature."""
    at, _ = certificate_table(data)
    struct.pack_into("<H", data, at + 6, 1)


# Changes that leave the table one entry, the signature's, padded to 8 bytes
# and ending the file, with the file's PE checksum made valid again: each
# copy holds one fault, the one its change names.
def fix_checksum(data):
    pe = pefile.PE(data=bytes(data), fast_load=True)
    struct.pack_into("<I", data, pe.OPTIONAL_HEADER.get_file_offset() + 64, pe.generate_checksum())


def set_checksum(value):
    """The PE checksum in the optional header made value."""
    def change(data):
        pe = pefile.PE(data=bytes(data), fast_load=True)
        struct.pack_into("<I", data, pe.OPTIONAL_HEADER.get_file_offset() + 64, value)
    return change


def signature_of(data):
    """The signature's bytes: the PKCS#7 blob of the table's one entry."""
    at, _ = certificate_table(data)
    return bytes(data[at + 8:at + 8 + signature_size(data, at)])


def write_entry(data, blob, padding=None):
    """The table made one entry holding blob, then padding zero bytes (by default, to 8 bytes)."""
    at, _ = certificate_table(data)
    if padding is None:
        padding = -(8 + len(blob)) % 8
    entry = 8 + len(blob) + padding
    data[at:] = struct.pack("<IHH", entry, 0x0200, 2) + blob + bytes(padding)
    set_table_size(data, entry)
    fix_checksum(data)


def with_signed_data(edit):
    """The signature read with asn1crypto, edit(signed_data) applied, and written back."""
    def change(data):
        content = cms.ContentInfo.load(signature_of(data))
        edit(content["content"])
        write_entry(data, content.dump())
    return change


def unauthenticated_attribute(oid, value):
    """An unauthenticated attribute of the signer's: oid with the one value given."""
    def edit(signed):
        signer = signed["signer_infos"][0]
        attributes = list(signer["unsigned_attrs"]) if signer["unsigned_attrs"] else []
        held = core.Any.load(value) if isinstance(value, bytes) else value  # DER bytes, or an asn1crypto value
        attributes.append(cms.CMSAttribute({"type": cms.CMSAttributeType(oid), "values": [held]}))
        signer["unsigned_attrs"] = cms.CMSAttributes(attributes)
    return with_signed_data(edit)


def extra_certificate(der):
    """The certificate der (a certificate of no one's chain) in the signature's set, after the rest."""
    def edit(signed):
        certificates = list(signed["certificates"])
        certificates.append(cms.CertificateChoices.load(der))
        signed["certificates"] = cms.CertificateSet(certificates)
    return with_signed_data(edit)


def countersignature(cert, key, when):
    """A time stamp in the old form, a countersignature (PKCS#9) over the signer's signature by
    the certificate cert (PEM) with its key (PEM, signed by openssl) at the datetime when, the
    certificate put beside the signer's, as a time-stamp authority answering the old protocol
    writes it."""
    with open(cert, "rb") as f:
        authority = x509.Certificate.load(pem.unarmor(f.read())[2])

    def edit(signed):
        signer = signed["signer_infos"][0]
        attributes = cms.CMSAttributes([
            cms.CMSAttribute({"type": "content_type", "values": ["data"]}),
            cms.CMSAttribute({"type": "signing_time", "values": [cms.Time({"utc_time": core.UTCTime(when)})]}),
            cms.CMSAttribute({"type": "message_digest",
                              "values": [hashlib.sha256(signer["signature"].native).digest()]}),
        ])
        made = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=attributes.dump(),
                              capture_output=True)
        assert made.returncode == 0, made.stderr
        counter = cms.SignerInfo({
            "version": "v1",
            "sid": cms.SignerIdentifier({"issuer_and_serial_number": cms.IssuerAndSerialNumber(
                {"issuer": authority.issuer, "serial_number": authority.serial_number})}),
            "digest_algorithm": algos.DigestAlgorithm({"algorithm": "sha256"}),
            "signed_attrs": attributes,
            "signature_algorithm": algos.SignedDigestAlgorithm({"algorithm": "rsassa_pkcs1v15"}),
            "signature": made.stdout,
        })
        kept = list(signer["unsigned_attrs"]) if signer["unsigned_attrs"] else []
        signer["unsigned_attrs"] = cms.CMSAttributes(
            kept + [cms.CMSAttribute({"type": "counter_signature", "values": [counter]})])
        signed["certificates"] = cms.CertificateSet(
            list(signed["certificates"]) + [cms.CertificateChoices({"certificate": authority})])
    return with_signed_data(edit)


def long_form_length(data):
    """The signature's outer DER length written in one byte more than it needs."""
    blob = signature_of(data)
    _, _, _, header, contents, _ = parser.parse(blob)
    count = (len(contents).bit_length() + 7) // 8 + 1
    write_entry(data, header[:1] + bytes([0x80 | count]) + len(contents).to_bytes(count, "big") + contents)


def text_in_unauthenticated_blob(text):
    """The zero bytes after the marker of osslsigncode's unauthenticated blob
    (osslsigncode add -addUnauthenticatedBlob) overwritten with text, byte for byte."""
    def change(data):
        at = data.find(b"---BEGIN_BLOB---")
        assert at > 0, "no unauthenticated blob of osslsigncode's"
        at += len("---BEGIN_BLOB---")
        assert not any(data[at:at + len(text)]), "the blob holds no room for the text"
        data[at:at + len(text)] = text
        fix_checksum(data)
    return change


def padding(count):
    """The signature followed by count zero bytes inside its entry."""
    def change(data):
        write_entry(data, signature_of(data), count)
    return change


def entry_length(delta):
    """The entry's own length (not the table's) made delta bytes more."""
    def change(data):
        at, _ = certificate_table(data)
        struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] + delta)
        fix_checksum(data)
    return change


def entry_revision(revision):
    """The entry's revision made revision, its type still PKCS#7 signed data."""
    def change(data):
        at, _ = certificate_table(data)
        struct.pack_into("<H", data, at + 4, revision)
        fix_checksum(data)
    return change


def token_size(b):
    """Bytes in the copy token whose first byte is b."""
    if b <= 0x7E:
        return 3
    if b == 0x7F:
        return 5
    if b in (0x80, 0xA0):
        return 2
    return 1 if b < 0xC0 else 2


def first_literal(record):
    """Where the first literal of the stream's first group lies in the record."""
    flags, at = record[8], 9
    for bit in range(8):
        if flags >> bit & 1:
            return at
        at += token_size(record[at])
    raise ValueError("the first group holds no literal")


def change_literal(name):
    def change(data):
        _, at, size = records(data)[name]
        data[at + first_literal(data[at:at + size])] ^= 0x01
    return change


def change_stamp(name):
    def change(data):
        _, at, _ = records(data)[name]
        data[at + 4] ^= 0x01
    return change


def cut_short(name, by):
    def change(data):
        entry, _, size = records(data)[name]
        struct.pack_into("<I", data, entry + 4, size - by)
    return change


def rename(name, new):
    def change(data):
        names = {}
        records(data, names)
        at = names[name]
        data[at:at + 2 * len(new)] = new.encode("utf-16-le")
    return change


# Each change with the payload it touches, as the plan spells its name.
CHANGES = {
    "executable-literal": (change_literal("QUARENDALE.PCK"), "quarendale.PCK"),
    "first-mes-literal": (change_literal("F00_00_10.PCK"), "f00_00_10.PCK"),
    "row-36-literal": (change_literal("F02_09_60.PCK"), "f02_09_60.PCK"),
    "main-literal": (change_literal("MAIN.PCK"), "main.PCK"),
    "last-record-literal": (change_literal("FOG02.PCK"), "fog02.PCK"),
    "stamp-byte": (change_stamp("FOG01.PCK"), "fog01.PCK"),
    "cut-short": (cut_short("STAT_BT_MOM1.PCK", 4096), "stat_bt_mom1.PCK"),
    # The last record under a name the plan does not have: the store lacks it.
    "last-record-renamed": (rename("FOG02.PCK", "FOG03.PCK"), "fog02.PCK"),
}


# Each change of a signed copy: the file holds more than the build's file and one signature.
SIGNATURE_CHANGES = {
    "certificate-table-grown": grown_entry,
    "second-certificate-entry": second_entry,
    "bytes-after-certificate-table": bytes_after,
}


def write_changed(change, source, target):
    with open(source, "rb") as f:
        data = bytearray(f.read())
    (SIGNATURE_CHANGES[change] if change in SIGNATURE_CHANGES else CHANGES[change][0])(data)
    with open(target, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    write_changed(*sys.argv[1:4])
