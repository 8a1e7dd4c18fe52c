"""Copies of a built updater changed after the build, as an incomplete
download or a bad disk leaves them: one byte of a record changed where it
lies in the file, or a record's resource shortened; and signed copies that
carry more than their one signature. Records are found
through the file's own resource directory, so a signed copy is changed the
same way (its signature then no longer matches, which nothing at run time
checks).

    /usr/bin/python3 updater_copies.py CHANGE IN.exe OUT.exe    (one of CHANGES or SIGNATURE_CHANGES)
"""
import struct
import sys

import pefile  # Debian's python3-pefile: run with /usr/bin/python3
from asn1crypto import cms, core  # Debian's python3-asn1crypto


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


def signature_blob(data):
    """The PKCS#7 blob of the certificate table's first entry, by its outer DER header."""
    at, _ = certificate_table(data)
    return bytes(data[at + 8:at + 8 + signature_size(data, at)])


def set_checksum(data):
    """The PE checksum made the one the file's bytes give, as a signing tool leaves it."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    data[:] = pe.write()


def with_signature(data, blob):
    """The certificate table's one entry made to hold blob, padded to 8 bytes, with the entry's and the table's
    sizes and the checksum to match: a signing tool's file, signing blob."""
    at, _ = certificate_table(data)
    entry = bytearray(struct.pack("<IHH", 8 + len(blob), 0x0200, 2) + blob)
    entry += bytes(-len(entry) % 8)
    struct.pack_into("<I", entry, 0, len(entry))
    del data[at:]
    data += entry
    set_table_size(data, len(entry))
    set_checksum(data)


def unauthenticated_attribute(oid, value):
    """A change adding to the signer's unauthenticated attributes one of type oid holding value (DER)."""
    def change(data):
        info = cms.ContentInfo.load(signature_blob(data))
        signer = info["content"]["signer_infos"][0]
        attributes = list(signer["unsigned_attrs"]) if signer["unsigned_attrs"].native else []
        attributes.append(cms.CMSAttribute({"type": oid, "values": [core.Any.load(value)]}))
        signer["unsigned_attrs"] = cms.CMSAttributes(attributes)
        with_signature(data, info.dump())
    return change


def long_outer_length(data):
    """The signature's outer length in one byte more than it takes, a leading zero."""
    blob = signature_blob(data)
    count = blob[1] & 0x7F
    with_signature(data, bytes([0x30, 0x80 | (count + 1), 0]) + blob[2:])


def checksum(value):
    """A change setting the PE checksum to value."""
    def change(data):
        pe = pefile.PE(data=bytes(data), fast_load=True)
        pe.OPTIONAL_HEADER.CheckSum = value
        data[:] = pe.write()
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
