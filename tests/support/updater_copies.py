"""Copies of a built updater changed after the build, as an incomplete
download or a bad disk leaves them: one byte of a record changed where it
lies in the file, or a record's resource shortened. Records are found
through the file's own resource directory, so a signed copy is changed the
same way (its signature then no longer matches, which nothing at run time
checks).

    python3 updater_copies.py CHANGE IN.exe OUT.exe    (one of CHANGES)
"""
import struct
import sys


def _sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    resource_rva = struct.unpack_from("<I", data, optional + 96 + 2 * 8)[0]
    sections = []
    for i in range(count):
        at = optional + optional_size + 40 * i
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        sections.append((rva, max(size, raw_size), raw))
    return resource_rva, sections


def _file_offset(sections, rva):
    for start, size, raw in sections:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError(f"RVA {rva:#x} lies in no section")


def records(data, names=None):
    """Every resource of type BIN: name -> (offset of its data entry, offset of its bytes, size);
    and in names, if given, name -> the offset of the name's UTF-16 string."""
    resource_rva, sections = _sections(data)
    base = _file_offset(sections, resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
                if names is not None:
                    names[name] = start
            yield name, target

    found = {}
    for kind, types in entries(0):
        if kind != "BIN":
            continue
        for name, languages in entries(types & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                entry = base + leaf
                rva, size = struct.unpack_from("<II", data, entry)
                found[name] = (entry, _file_offset(sections, rva), size)
    return found


def _token_size(b):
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
        at += _token_size(record[at])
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


def write_changed(change, source, target):
    with open(source, "rb") as f:
        data = bytearray(f.read())
    CHANGES[change][0](data)
    with open(target, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    write_changed(*sys.argv[1:4])
