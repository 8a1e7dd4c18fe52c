"""What dist/BUILDINFO holds: each field's name and form, stated once.

The writer (writer.py) writes these fields in this order and the reader
(reader.py) holds a record to these forms; a field is added or changed here.
The record has the Key: value form of a Debian .buildinfo: a one-line field
holds its value after the colon, a list field its entries on the lines below
it, each after one space.
"""

import re

# The files the release build ships in dist/ and records the sha256 of: the
# linked program, and its signed copy when the build signs.
PROGRAM = "quarendale-update.exe"
SIGNED_PROGRAM = "quarendale-update-signed.exe"
SHIPPED_FILES = (PROGRAM, SIGNED_PROGRAM)

# SOURCE_DATE_EPOCH as the build takes it and the record carries it: decimal
# seconds without sign or leading zero, up to the largest the PE header's
# 32-bit time stamp holds; "none" when the build had none.
EPOCH_LIMIT = 2**32 - 1
EPOCH = re.compile(r"0|[1-9][0-9]{0,9}")
NO_EPOCH = "none"

FORMAT = "1.0"
SOURCE = "quarendale-update"
VERSION = re.compile(r"[0-9]+\.[0-9]+")
COMMIT = re.compile(r"[0-9a-f]{40}")
# Sources that were no git work tree have neither commit nor state: both unknown.
UNKNOWN = "unknown"
SOURCE_TREES = ("clean", "changed", UNKNOWN)
SHA256 = re.compile(r"[0-9a-f]{64}")
RELEASE_INPUTS = ("release", "records")
# Debian's grammar: a package name of at least two letters, optionally with
# its architecture; a version of [epoch:]upstream[-revision]. Each entry is
# "package (= version)", the entries separated by commas.
PACKAGE = re.compile(r"[a-z0-9][a-z0-9+.-]+(?::[a-z0-9][a-z0-9-]*)?")
PACKAGE_VERSION = re.compile(r"(?:[0-9]+:)?[0-9][A-Za-z0-9.+~]*(?:-[A-Za-z0-9.+~]+)*")
DEPENDS_ENTRY = re.compile(r"(?P<name>\S+) \(= (?P<version>[^()]*)\)")
# One release file, as the store builder's --fingerprint lists it: its name,
# size, time (whole seconds, or with the nanoseconds that earlier builds
# listed) and the store builder's hash.
LISTING_ENTRY = re.compile(r"(?P<name>[^ /]+) (?P<size>0|[1-9][0-9]*) bytes, time -?[0-9]+(?:\.[0-9]{9})?, hash [0-9a-f]{16}")
CHECKSUM_ENTRY = re.compile(r"(?P<sha256>[0-9a-f]{64}) (?P<size>0|[1-9][0-9]*) (?P<name>[^ /]+)")

# The fields' names, in the order the record holds them.
FORMAT_FIELD = "Format"
SOURCE_FIELD = "Source"
VERSION_FIELD = "Version"
COMMIT_FIELD = "Source-Commit"
TREE_FIELD = "Source-Tree"
EPOCH_FIELD = "Source-Date-Epoch"
OPTIONS_FIELD = "Build-Options"
PACKAGES_FIELD = "Installed-Build-Depends"
RELEASE_INPUT_FIELD = "Release-Input"
LISTING_SHA256_FIELD = "Release-Fingerprint-Sha256"
LISTING_FIELD = "Release-Fingerprint"
CHECKSUMS_FIELD = "Checksums-Sha256"
ORDER = (FORMAT_FIELD, SOURCE_FIELD, VERSION_FIELD, COMMIT_FIELD, TREE_FIELD, EPOCH_FIELD, OPTIONS_FIELD,
         PACKAGES_FIELD, RELEASE_INPUT_FIELD, LISTING_SHA256_FIELD, LISTING_FIELD, CHECKSUMS_FIELD)
# A list field holds its entries on the lines below its name; any other field one value on its line.
LIST_FIELDS = (PACKAGES_FIELD, LISTING_FIELD, CHECKSUMS_FIELD)

# Bounds a record is held to before it is read: the sample release's record
# is about 8 KB with 14 packages, a release's listing has 93 files.
MAX_RECORD_BYTES = 1 << 20
MAX_PACKAGES = 1000
