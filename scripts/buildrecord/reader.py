"""The reader of a release build's BUILDINFO (scripts/reproduce.py reads by it).

A BUILDINFO may come from anyone, so it is data to check, never text to run:
its size is bounded before it is read, every field is held to its form
(fields.py) before anything is built from it, and the first that is not is
reported in one line naming the field. The paragraph is read with Debian's
deb822 and the packages with its PkgRelation and Version, with the record's
own strictness on top: each field once, a line feed alone ending each line,
no control byte, no field the record does not have. What comes out is a
Record of validated values only.
"""

import hashlib
import logging
import os
import re
from dataclasses import dataclass, field
from pathlib import Path

from debian import deb822
from debian.debian_support import Version

from . import fields as F

# PkgRelation logs what it cannot parse; the record's own checks come first,
# and nothing of a hostile record reaches the terminal through a log line.
logging.getLogger("debian").setLevel(logging.CRITICAL)


class RecordFault(Exception):
    """A BUILDINFO that is not of the form; the message names the field."""


def shown(text):
    """text as it may go to a terminal: every byte that does not print is escaped."""
    out = []
    for c in text:
        if c.isprintable():
            out.append(c)
        elif 0xDC80 <= ord(c) <= 0xDCFF:  # a byte that was not UTF-8 (surrogateescape)
            out.append("\\x%02x" % (ord(c) - 0xDC00))
        elif ord(c) < 0x100:
            out.append("\\x%02x" % ord(c))
        else:
            out.append("\\u%04x" % ord(c) if ord(c) < 0x10000 else "\\U%08x" % ord(c))
    return "".join(out)


# The options that decide the bytes, with the values the build accepts; the
# build reads the same file (first value: the default).
BUILD_OPTIONS_FILE = Path(__file__).resolve().parent.parent.parent / "cmake" / "build-options.txt"


def build_options():
    options = {}
    for line in BUILD_OPTIONS_FILE.read_text(encoding="ascii").splitlines():
        if line and not line.startswith("#"):
            name, *values = line.split(" ")
            options[name] = values
    return options


@dataclass
class Record:
    version: str = ""
    commit: str = ""
    tree: str = ""
    epoch: str = ""  # decimal seconds, or "none"
    options: list = field(default_factory=list)  # (name, value) in the record's order
    packages: list = field(default_factory=list)  # (name[:arch], version)
    release_input: str = ""
    listing: list = field(default_factory=list)  # the listing's lines, as recorded
    listing_sha256: str = ""
    checksums: dict = field(default_factory=dict)  # file name: sha256
    sizes: dict = field(default_factory=dict)  # file name: size in bytes, as recorded


def _fields(text):
    """The record's fields, each once: name -> value, or the list of its entry lines.

    The lines' shape is checked here; the values are then those deb822 reads,
    which must be the same.
    """
    fields = {}
    current = None
    for number, line in enumerate(text.split("\n")[:-1], 1):
        if line.startswith(" "):
            if current is None or not isinstance(fields[current], list):
                raise RecordFault("line %d: a continuation line outside a list field" % number)
            fields[current].append(line[1:])
            continue
        match = re.fullmatch(r"([A-Za-z0-9-]+):(?: (.*))?", line)
        if not match:
            raise RecordFault("line %d: not a 'Field: value' line" % number)
        name, value = match.group(1), match.group(2)
        if name in fields:
            raise RecordFault("%s: given twice (line %d)" % (name, number))
        if name in F.LIST_FIELDS:
            if value is not None:
                raise RecordFault("%s: its entries go on the lines below it" % name)
            fields[name] = []
        elif name in F.ORDER:
            if not value:
                raise RecordFault("%s: empty" % name)
            fields[name] = value
        else:
            raise RecordFault("line %d: %s is no field of a BUILDINFO" % (number, shown(name)))
        current = name
    for name in F.ORDER:
        if name not in fields:
            raise RecordFault("%s: missing" % name)
    paragraph = deb822.Deb822(text.splitlines(True))
    for name, value in fields.items():
        read = paragraph.get(name)
        if isinstance(value, list):
            read = None if read is None or (read and not read.startswith("\n")) else \
                [line[1:] for line in read.split("\n")[1:]]
        if read != value:
            raise RecordFault("%s: not in the record's form (spaces at a line's end?)" % name)
    return fields


def _one_of(name, value, allowed):
    if value not in allowed:
        raise RecordFault("%s: '%s' is not %s" % (name, shown(value), " or ".join(allowed)))
    return value


def _epoch(value):
    if value != F.NO_EPOCH and not (F.EPOCH.fullmatch(value) and int(value) <= F.EPOCH_LIMIT):
        raise RecordFault(F.EPOCH_FIELD + ": '%s' is not %s or whole seconds from 0 to %d"
                          % (shown(value), F.NO_EPOCH, F.EPOCH_LIMIT))
    return value


def _options(value):
    known = build_options()
    options = []
    for word in value.split(" "):
        name, sep, setting = word.partition("=")
        if not sep or name not in known:
            raise RecordFault(F.OPTIONS_FIELD + ": '%s' is no option of the build (%s)" % (shown(word), ", ".join(known)))
        if any(name == seen for seen, _ in options):
            raise RecordFault(F.OPTIONS_FIELD + ": %s given twice" % name)
        if setting not in known[name]:
            raise RecordFault(F.OPTIONS_FIELD + ": %s='%s' is not one of %s" % (name, shown(setting), " ".join(known[name])))
        options.append((name, setting))
    return options


def _packages(lines):
    if not lines:
        raise RecordFault(F.PACKAGES_FIELD + ": no packages")
    if len(lines) > F.MAX_PACKAGES:
        raise RecordFault(F.PACKAGES_FIELD + ": %d packages, more than the %d a build is held to"
                          % (len(lines), F.MAX_PACKAGES))
    for index, line in enumerate(lines):
        last = index == len(lines) - 1
        entry = line if last else line[:-1]
        if not last and not line.endswith(","):
            raise RecordFault(F.PACKAGES_FIELD + ": '%s' does not end in a comma" % shown(line))
        match = F.DEPENDS_ENTRY.fullmatch(entry)
        if not match:
            raise RecordFault(F.PACKAGES_FIELD + ": '%s' is not 'package (= version)'" % shown(entry))
        name, version = match.group("name"), match.group("version")
        if not F.PACKAGE.fullmatch(name):
            raise RecordFault(F.PACKAGES_FIELD + ": '%s' is not a Debian package name" % shown(name))
        if not F.PACKAGE_VERSION.fullmatch(version):
            raise RecordFault(F.PACKAGES_FIELD + ": %s: '%s' is not a Debian version" % (name, shown(version)))
    packages = []
    seen = set()
    for alternatives in deb822.PkgRelation.parse_relations(" ".join(lines)):
        relation, = alternatives
        name = relation["name"] + (":" + relation["archqual"] if relation["archqual"] else "")
        if name in seen:
            raise RecordFault(F.PACKAGES_FIELD + ": %s listed twice" % name)
        seen.add(name)
        try:
            packages.append((name, str(Version(relation["version"][1]))))
        except (TypeError, ValueError):
            raise RecordFault(F.PACKAGES_FIELD + ": %s: not 'package (= version)'" % shown(name))
    return packages


def listing_sha256(lines):
    return hashlib.sha256("".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape")).hexdigest()


def _listing(lines, recorded_sha256):
    if not F.SHA256.fullmatch(recorded_sha256):
        raise RecordFault(F.LISTING_SHA256_FIELD + ": '%s' is not a sha256" % shown(recorded_sha256))
    if not lines:
        raise RecordFault(F.LISTING_FIELD + ": no files")
    names = set()
    for line in lines:
        match = F.LISTING_ENTRY.fullmatch(line)
        if not match or match.group("name") in (".", ".."):
            raise RecordFault(F.LISTING_FIELD + ": '%s' is not 'file-name size bytes, time seconds, hash h'" % shown(line))
        if match.group("name") in names:
            raise RecordFault(F.LISTING_FIELD + ": %s listed twice" % match.group("name"))
        names.add(match.group("name"))
    if listing_sha256(lines) != recorded_sha256:
        raise RecordFault(F.LISTING_FIELD + ": the listing does not have the recorded hash (" + F.LISTING_SHA256_FIELD + ")")
    return lines


def _checksums(lines):
    """(file name -> sha256, file name -> size) of the shipped files."""
    checksums = {}
    sizes = {}
    for line in lines:
        match = F.CHECKSUM_ENTRY.fullmatch(line)
        if not match or match.group("name") not in F.SHIPPED_FILES:
            raise RecordFault(F.CHECKSUMS_FIELD + ": '%s' is not 'sha256 size file' of a shipped file" % shown(line))
        if match.group("name") in checksums:
            raise RecordFault(F.CHECKSUMS_FIELD + ": %s listed twice" % match.group("name"))
        checksums[match.group("name")] = match.group("sha256")
        sizes[match.group("name")] = int(match.group("size"))
    if F.PROGRAM not in checksums:
        raise RecordFault(F.CHECKSUMS_FIELD + ": no sha256 of %s" % F.PROGRAM)
    return checksums, sizes


def _field_at(lines, number):
    """The name of the field that line number (from 1) of the record's lines belongs to."""
    for line in reversed(lines[:number]):
        if not line.startswith(b" "):
            name = line.split(b":", 1)[0].decode("ascii", "replace")
            return name if re.fullmatch(r"[A-Za-z0-9-]+", name) else "line %d" % number
    return "line %d" % number


def _too_large(size):
    return RecordFault("%d bytes, more than the %d a BUILDINFO is held to" % (size, F.MAX_RECORD_BYTES))


def read(path):
    """The Record of the BUILDINFO at path, its size checked before a byte of it is read."""
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if size > F.MAX_RECORD_BYTES:
            raise _too_large(size)
        data = f.read(F.MAX_RECORD_BYTES + 1)
    return parse(data)


def parse(data):
    """The Record of a BUILDINFO's bytes; raises RecordFault naming the first field that is not of the form."""
    if len(data) > F.MAX_RECORD_BYTES:
        raise _too_large(len(data))
    lines = data.split(b"\n")
    for number, line in enumerate(lines, 1):
        if b"\r" in line:
            raise RecordFault("%s: line %d: a carriage return (the record's lines end in a line feed alone)"
                              % (_field_at(lines, number), number))
        try:
            text = line.decode("utf-8")
        except UnicodeDecodeError:
            raise RecordFault("%s: line %d: not UTF-8" % (_field_at(lines, number), number))
        if not text.isprintable():
            raise RecordFault("%s: line %d: a control byte in '%s'" % (_field_at(lines, number), number, shown(text)))
    if not data.endswith(b"\n"):
        raise RecordFault("the last line does not end in a line feed")
    fields = _fields(data.decode("utf-8"))
    record = Record()
    _one_of(F.FORMAT_FIELD, fields[F.FORMAT_FIELD], (F.FORMAT,))
    _one_of(F.SOURCE_FIELD, fields[F.SOURCE_FIELD], (F.SOURCE,))
    if not F.VERSION.fullmatch(fields[F.VERSION_FIELD]):
        raise RecordFault(F.VERSION_FIELD + ": '%s' is not a version" % shown(fields[F.VERSION_FIELD]))
    record.version = fields[F.VERSION_FIELD]
    record.tree = _one_of(F.TREE_FIELD, fields[F.TREE_FIELD], F.SOURCE_TREES)
    record.commit = fields[F.COMMIT_FIELD]
    if not F.COMMIT.fullmatch(record.commit) and not (record.commit == F.UNKNOWN and record.tree == F.UNKNOWN):
        raise RecordFault(F.COMMIT_FIELD + ": '%s' is not a commit's 40 hex digits" % shown(record.commit))
    record.epoch = _epoch(fields[F.EPOCH_FIELD])
    record.options = _options(fields[F.OPTIONS_FIELD])
    record.packages = _packages(fields[F.PACKAGES_FIELD])
    record.release_input = _one_of(F.RELEASE_INPUT_FIELD, fields[F.RELEASE_INPUT_FIELD], F.RELEASE_INPUTS)
    record.listing_sha256 = fields[F.LISTING_SHA256_FIELD]
    record.listing = _listing(fields[F.LISTING_FIELD], record.listing_sha256)
    record.checksums, record.sizes = _checksums(fields[F.CHECKSUMS_FIELD])
    return record
