"""The reader of a release build's BUILDINFO, for scripts/reproduce.py.

A BUILDINFO may come from anyone, so it is data to check, never text to run:
every field is held to a strict form before anything is built from it, and
the first that is not is reported in one line naming the field. What comes
out is a Record of validated values only. The form is the one that
cmake/WriteBuildInfo.cmake writes.
"""

import hashlib
import re
from dataclasses import dataclass, field
from pathlib import Path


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
BUILD_OPTIONS_FILE = Path(__file__).resolve().parent.parent / "cmake" / "build-options.txt"


def build_options():
    options = {}
    for line in BUILD_OPTIONS_FILE.read_text(encoding="ascii").splitlines():
        if line and not line.startswith("#"):
            name, *values = line.split(" ")
            options[name] = values
    return options


# The greatest SOURCE_DATE_EPOCH the build accepts: the PE time stamp holds 32 bits.
EPOCH_LIMIT = 2**32 - 1
EPOCH = re.compile(r"0|[1-9][0-9]{0,9}")
COMMIT = re.compile(r"[0-9a-f]{40}")
SHA256 = re.compile(r"[0-9a-f]{64}")
# Debian's grammar: a package name of at least two letters, optionally with
# its architecture; a version of [epoch:]upstream[-revision].
PACKAGE = re.compile(r"[a-z0-9][a-z0-9+.-]+(?::[a-z0-9][a-z0-9-]*)?")
VERSION = re.compile(r"(?:[0-9]+:)?[0-9][A-Za-z0-9.+~]*(?:-[A-Za-z0-9.+~]+)*")
DEPENDS_ENTRY = re.compile(r"(?P<name>\S+) \(= (?P<version>[^()]*)\)")
# One release file: its name, size, time (whole seconds, or with the
# nanoseconds that earlier builds listed) and the store builder's hash.
LISTING_ENTRY = re.compile(r"(?P<name>[^ /]+) (?P<size>0|[1-9][0-9]*) bytes, time -?[0-9]+(?:\.[0-9]{9})?, hash [0-9a-f]{16}")
CHECKSUM_ENTRY = re.compile(r"(?P<sha256>[0-9a-f]{64}) (?P<size>0|[1-9][0-9]*) (?P<name>[^ /]+)")
SHIPPED_FILES = ("quarendale-update.exe", "quarendale-update-signed.exe")

ONE_LINE_FIELDS = ("Format", "Source", "Version", "Source-Commit", "Source-Tree", "Source-Date-Epoch",
                   "Build-Options", "Release-Input", "Release-Fingerprint-Sha256")
LIST_FIELDS = ("Installed-Build-Depends", "Release-Fingerprint", "Checksums-Sha256")


@dataclass
class Record:
    commit: str = ""
    tree: str = ""
    epoch: str = ""  # decimal seconds, or "none"
    options: list = field(default_factory=list)  # (name, value) in the record's order
    packages: list = field(default_factory=list)  # (name, version)
    release_input: str = ""
    listing: list = field(default_factory=list)  # the listing's lines, as recorded
    listing_sha256: str = ""
    checksums: dict = field(default_factory=dict)  # file name: sha256


def _fields(text):
    """The record's fields, each once: name -> value, or list of continuation lines."""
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
        if name in LIST_FIELDS:
            if value is not None:
                raise RecordFault("%s: its entries go on the lines below it" % name)
            fields[name] = []
        elif name in ONE_LINE_FIELDS:
            if not value:
                raise RecordFault("%s: empty" % name)
            fields[name] = value
        else:
            raise RecordFault("line %d: %s is no field of a BUILDINFO" % (number, shown(name)))
        current = name
    for name in ONE_LINE_FIELDS + LIST_FIELDS:
        if name not in fields:
            raise RecordFault("%s: missing" % name)
    return fields


def _one_of(name, value, allowed):
    if value not in allowed:
        raise RecordFault("%s: '%s' is not %s" % (name, shown(value), " or ".join(allowed)))
    return value


def _options(value):
    known = build_options()
    options = []
    for word in value.split(" "):
        name, sep, setting = word.partition("=")
        if not sep or name not in known:
            raise RecordFault("Build-Options: '%s' is no option of the build (%s)" % (shown(word), ", ".join(known)))
        if any(name == seen for seen, _ in options):
            raise RecordFault("Build-Options: %s given twice" % name)
        if setting not in known[name]:
            raise RecordFault("Build-Options: %s='%s' is not one of %s" % (name, shown(setting), " ".join(known[name])))
        options.append((name, setting))
    return options


def _packages(lines):
    if not lines:
        raise RecordFault("Installed-Build-Depends: no packages")
    packages = []
    for index, line in enumerate(lines):
        last = index == len(lines) - 1
        entry = line if last else line[:-1]
        if not last and not line.endswith(","):
            raise RecordFault("Installed-Build-Depends: '%s' does not end in a comma" % shown(line))
        match = DEPENDS_ENTRY.fullmatch(entry)
        if not match:
            raise RecordFault("Installed-Build-Depends: '%s' is not 'package (= version)'" % shown(entry))
        name, version = match.group("name"), match.group("version")
        if not PACKAGE.fullmatch(name):
            raise RecordFault("Installed-Build-Depends: '%s' is not a Debian package name" % shown(name))
        if not VERSION.fullmatch(version):
            raise RecordFault("Installed-Build-Depends: %s: '%s' is not a Debian version" % (name, shown(version)))
        packages.append((name, version))
    return packages


def listing_sha256(lines):
    return hashlib.sha256("".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape")).hexdigest()


def _listing(lines, recorded_sha256):
    if not SHA256.fullmatch(recorded_sha256):
        raise RecordFault("Release-Fingerprint-Sha256: '%s' is not a sha256" % shown(recorded_sha256))
    if not lines:
        raise RecordFault("Release-Fingerprint: no files")
    names = set()
    for line in lines:
        match = LISTING_ENTRY.fullmatch(line)
        if not match or match.group("name") in (".", ".."):
            raise RecordFault("Release-Fingerprint: '%s' is not 'file-name size bytes, time seconds, hash h'" % shown(line))
        if match.group("name") in names:
            raise RecordFault("Release-Fingerprint: %s listed twice" % match.group("name"))
        names.add(match.group("name"))
    if listing_sha256(lines) != recorded_sha256:
        raise RecordFault("Release-Fingerprint: the listing does not have the recorded hash (Release-Fingerprint-Sha256)")
    return lines


def _checksums(lines):
    checksums = {}
    for line in lines:
        match = CHECKSUM_ENTRY.fullmatch(line)
        if not match or match.group("name") not in SHIPPED_FILES:
            raise RecordFault("Checksums-Sha256: '%s' is not 'sha256 size file' of a shipped file" % shown(line))
        if match.group("name") in checksums:
            raise RecordFault("Checksums-Sha256: %s listed twice" % match.group("name"))
        checksums[match.group("name")] = match.group("sha256")
    if SHIPPED_FILES[0] not in checksums:
        raise RecordFault("Checksums-Sha256: no sha256 of %s" % SHIPPED_FILES[0])
    return checksums


def _field_at(lines, number):
    """The name of the field that line number (from 1) of the record's lines belongs to."""
    for line in reversed(lines[:number]):
        if not line.startswith(b" "):
            name = line.split(b":", 1)[0].decode("ascii", "replace")
            return name if re.fullmatch(r"[A-Za-z0-9-]+", name) else "line %d" % number
    return "line %d" % number


def parse(data):
    """The Record of a BUILDINFO's bytes; raises RecordFault naming the first field that is not of the form."""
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
    text = data.decode("utf-8")
    fields = _fields(text)
    record = Record()
    _one_of("Format", fields["Format"], ("1.0",))
    _one_of("Source", fields["Source"], ("quarendale-update",))
    if not re.fullmatch(r"[0-9]+\.[0-9]+", fields["Version"]):
        raise RecordFault("Version: '%s' is not a version" % shown(fields["Version"]))
    record.tree = _one_of("Source-Tree", fields["Source-Tree"], ("clean", "changed", "unknown"))
    record.commit = fields["Source-Commit"]
    # Sources that were no git work tree have neither commit nor state.
    if not COMMIT.fullmatch(record.commit) and not (record.commit == "unknown" and record.tree == "unknown"):
        raise RecordFault("Source-Commit: '%s' is not a commit's 40 hex digits" % shown(record.commit))
    record.epoch = fields["Source-Date-Epoch"]
    if record.epoch != "none" and not (EPOCH.fullmatch(record.epoch) and int(record.epoch) <= EPOCH_LIMIT):
        raise RecordFault("Source-Date-Epoch: '%s' is not none or whole seconds from 0 to %d" % (shown(record.epoch), EPOCH_LIMIT))
    record.options = _options(fields["Build-Options"])
    record.packages = _packages(fields["Installed-Build-Depends"])
    record.release_input = _one_of("Release-Input", fields["Release-Input"], ("release", "records"))
    record.listing_sha256 = fields["Release-Fingerprint-Sha256"]
    record.listing = _listing(fields["Release-Fingerprint"], record.listing_sha256)
    record.checksums = _checksums(fields["Checksums-Sha256"])
    return record
