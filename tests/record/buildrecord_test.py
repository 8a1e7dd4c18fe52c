#!/usr/bin/env python3
"""scripts/buildrecord on its own.

  Reader  the record a release build of 4aa6e07 wrote (BUILDINFO-4aa6e07,
          kept as it was written) read as it stands, and edits of it that the
          reader must take or refuse in one RecordFault naming the field.
  Writer  the writer run as the build runs it, against a fake dpkg-query and
          dpkg on PATH that own files made in a scratch folder: what the
          record names, and what stops it (one line naming the file, exit 1,
          no record written).
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "scripts"))
import buildrecord  # noqa: E402
from buildrecord import fields  # noqa: E402

OLD_RECORD = os.path.join(HERE, "BUILDINFO-4aa6e07")


def old_text():
    with open(OLD_RECORD, encoding="utf-8", newline="") as f:
        return f.read()


def with_field(text, name, value):
    new, count = re.subn(r"^%s: .*$" % re.escape(name), lambda _: "%s: %s" % (name, value), text, flags=re.M)
    assert count == 1, name
    return new


def with_list(text, name, change):
    """The record with the entry lines of the list field name replaced by change(lines)."""
    start = text.index("\n%s:\n" % name) + len(name) + 3
    end = start
    while end < len(text) and text[end] == " ":
        end = text.index("\n", end) + 1
    lines = [line[1:] for line in text[start:end].split("\n")[:-1]]
    return text[:start] + "".join(" %s\n" % line for line in change(lines)) + text[end:]


def with_listing(text, change):
    """The record with its listing changed and its hash made to match, so that only the change is at fault."""
    changed = []
    text = with_list(text, "Release-Fingerprint", lambda lines: changed.extend(change(lines)) or changed)
    return with_field(text, "Release-Fingerprint-Sha256", buildrecord.listing_sha256(changed))


def renamed_first(name):
    return lambda lines: [name + lines[0][lines[0].index(" "):]] + lines[1:]


def packages(count):
    return ["pkg%d (= 1.0)," % n for n in range(count - 1)] + ["pkg-last (= 1.0)"]


class Reader(unittest.TestCase):
    def test_the_record_of_4aa6e07_is_read_as_it_was_written(self):
        record = buildrecord.read(OLD_RECORD)
        self.assertEqual(record.commit, "4aa6e079bfc5fd540653bc12b4628d0cc2091a6f")
        self.assertEqual((record.tree, record.epoch, record.release_input), ("clean", "none", "release"))
        self.assertEqual(record.options, [("QUARENDALE_DECODER_OPTIMIZATION", "-O2"), ("QUARENDALE_STORE_FAST", "OFF")])
        self.assertEqual(len(record.packages), 14)
        self.assertIn(("libc6-dev:amd64", "2.36-9+deb12u15"), record.packages)
        self.assertIn(("binutils-mingw-w64-i686", "2.40-2+10.4"), record.packages)
        self.assertEqual(len(record.listing), 93)
        self.assertEqual(record.listing[0], "f00_00_10.mes 9801 bytes, time 1283418764, hash 64b9a3f14a650da7")
        self.assertEqual(record.listing_sha256, "7b9da798923002e9aa82a54f97b98f92239fe3acdcadf1cb1e43601defc85419")
        self.assertEqual(record.checksums,
                         {"quarendale-update.exe": "a85ec68cca077d456babf9702ff556a77eb338174b20c5e49aee1621da2a9c97"})

    def test_edges_of_the_form_are_taken(self):
        cases = [
            ("the largest epoch the build takes", lambda t: with_field(t, "Source-Date-Epoch", "4294967295"),
             lambda r: r.epoch, "4294967295"),
            ("epoch 0", lambda t: with_field(t, "Source-Date-Epoch", "0"), lambda r: r.epoch, "0"),
            ("sources that were no work tree", lambda t: with_field(with_field(t, "Source-Commit", "unknown"),
                                                                    "Source-Tree", "unknown"),
             lambda r: (r.commit, r.tree), ("unknown", "unknown")),
            ("the signed copy's sha256 beside the program's", lambda t: with_list(
                t, "Checksums-Sha256", lambda lines: lines + ["%s 5 quarendale-update-signed.exe" % ("ab" * 32)]),
             lambda r: sorted(r.checksums), ["quarendale-update-signed.exe", "quarendale-update.exe"]),
            ("as many packages as a record may hold", lambda t: with_list(
                t, "Installed-Build-Depends", lambda _: packages(fields.MAX_PACKAGES)),
             lambda r: len(r.packages), fields.MAX_PACKAGES),
        ]
        for what, edit, value, expected in cases:
            with self.subTest(what):
                self.assertEqual(value(buildrecord.parse(edit(old_text()).encode("utf-8"))), expected)

    def test_each_fault_is_refused_naming_its_field(self):
        program = "quarendale-update.exe"
        cases = [
            ("Source-Date-Epoch", "past 32 bits", lambda t: with_field(t, "Source-Date-Epoch", "4294967296"),
             "not none or whole seconds from 0 to 4294967295"),
            ("Source-Date-Epoch", "a leading zero", lambda t: with_field(t, "Source-Date-Epoch", "0100"), "'0100'"),
            ("Source-Date-Epoch", "a sign", lambda t: with_field(t, "Source-Date-Epoch", "+100"), "'+100'"),
            ("Source-Commit", "unknown with a clean tree", lambda t: with_field(t, "Source-Commit", "unknown"),
             "not a commit's 40 hex digits"),
            ("Source-Commit", "unknown with a changed tree", lambda t: with_field(
                with_field(t, "Source-Commit", "unknown"), "Source-Tree", "changed"), "not a commit's 40 hex digits"),
            ("Format", "a carriage return inside a line", lambda t: t.replace("Format: 1.0", "Format: 1\r.0"),
             "line 1: a carriage return"),
            ("Version", "a carriage return alone at a line's end", lambda t: t.replace("1.01\n", "1.01\r", 1),
             "line 3: a carriage return"),
            ("Release-Fingerprint", "a BEL in a listing name", lambda t: with_listing(t, renamed_first("f\x07.mes")),
             "a control byte in ' f\\x07.mes"),
            ("Release-Fingerprint", "an ESC in a listing name", lambda t: with_listing(t, renamed_first("f\x1b.mes")),
             "a control byte"),
            ("Release-Fingerprint", "a DEL in a listing name", lambda t: with_listing(t, renamed_first("f\x7f.mes")),
             "a control byte"),
            ("Checksums-Sha256", "no sha256 of the program", lambda t: with_list(
                t, "Checksums-Sha256", lambda _: ["%s 5 quarendale-update-signed.exe" % ("ab" * 32)]),
             "no sha256 of " + program),
            ("Installed-Build-Depends", "a package listed twice", lambda t: with_list(
                t, "Installed-Build-Depends", lambda lines: [lines[0]] + lines), "binutils-mingw-w64-i686 listed twice"),
            ("Installed-Build-Depends", "a package listed twice, another version", lambda t: with_list(
                t, "Installed-Build-Depends", lambda lines: ["cmake (= 3.0-1),"] + lines), "cmake listed twice"),
            ("Installed-Build-Depends", "more packages than a record may hold", lambda t: with_list(
                t, "Installed-Build-Depends", lambda _: packages(fields.MAX_PACKAGES + 1)),
             "%d packages, more than the %d" % (fields.MAX_PACKAGES + 1, fields.MAX_PACKAGES)),
            ("Release-Input", "spaces at its end", lambda t: with_field(t, "Release-Input", "release "),
             "not in the record's form"),
        ]
        for field, what, edit, phrase in cases:
            with self.subTest(field=field, what=what):
                with self.assertRaises(buildrecord.RecordFault) as caught:
                    buildrecord.parse(edit(old_text()).encode("utf-8"))
                message = str(caught.exception)
                self.assertTrue(message.startswith(field + ":"), message)
                self.assertIn(phrase, message)
                self.assertEqual(len(message.splitlines()), 1, message)

    def test_a_record_larger_than_the_bound_is_refused_before_it_is_read(self):
        with tempfile.TemporaryDirectory() as work:
            huge = os.path.join(work, "BUILDINFO")
            with open(huge, "wb") as f:
                f.truncate(40 << 30)  # sparse: reading it would take 40 GB
            with self.assertRaisesRegex(buildrecord.RecordFault, "^%d bytes, more than the %d a BUILDINFO is held to$"
                                        % (40 << 30, fields.MAX_RECORD_BYTES)):
                buildrecord.read(huge)
        with self.assertRaisesRegex(buildrecord.RecordFault, "more than the %d" % fields.MAX_RECORD_BYTES):
            buildrecord.parse(old_text().encode("utf-8") + b" " * fields.MAX_RECORD_BYTES)


FAKE_DPKG_QUERY = """\
#!/usr/bin/python3
# dpkg-query -S PATH... and -W -f=FORMAT PACKAGE..., from the JSON file $FAKE_DPKG; each call logged.
import json, os, sys
db = json.load(open(os.environ["FAKE_DPKG"]))
with open(os.environ["FAKE_DPKG"] + ".calls", "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
found = 0
if sys.argv[1] == "-S":
    for path in sys.argv[2:]:
        if path in db["owners"]:
            print("%s: %s" % (", ".join(db["owners"][path]), path))
            found += 1
        else:
            print("dpkg-query: no path found matching pattern %s" % path, file=sys.stderr)
else:
    for package in sys.argv[3:]:
        if package in db["versions"]:
            print("%s %s" % (package, db["versions"][package]))
            found += 1
sys.exit(0 if found == len(sys.argv) - 2 else 1)
"""


class Writer(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.root = os.path.realpath(self.work.name)
        bin_dir = self.path("fakebin")
        os.mkdir(bin_dir)
        self.executable(os.path.join(bin_dir, "dpkg-query"), FAKE_DPKG_QUERY)
        self.executable(os.path.join(bin_dir, "dpkg"), "#!/bin/sh\necho amd64\n")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], FAKE_DPKG=self.path("dpkg.json"))
        # The machine: a compiler, two headers and a library, outside the build's folders.
        self.compiler = self.file("usr/bin/fake-g++", "")
        self.header = self.file("usr/include/stdio.h", "")
        self.bits = self.file("usr/include/bits/types.h", "")
        self.library = self.file("usr/lib/libfake.a", "")
        # The build: its sources, a generated file and an object's dependency file.
        self.source_dir, self.build_dir = self.path("src"), self.path("build")
        self.file("src/main.cpp", "")
        self.file("build/generated.h", "")
        self.depfile = self.file("build/CMakeFiles/prog.dir/main.cpp.obj.d", textwrap.dedent("""\
            CMakeFiles/prog.dir/main.cpp.obj: %s/main.cpp \\
             generated.h %s \\
             %s
            %s:
            """) % (self.source_dir, self.header, self.bits, self.bits))  # the last a phony rule, as -MP writes
        self.owners = {self.compiler: ["g++-12"], self.header: ["libc6-dev:amd64", "libc6-dev:i386"],
                       self.bits: ["libc6-dev:i386"], self.library: ["libfake-dev:amd64"]}
        self.versions = {"g++-12": "12.2.0-14", "libc6-dev:amd64": "2.36-9", "libc6-dev:i386": "2.36-9",
                         "libfake-dev:amd64": "1:2.0-1"}
        self.inputs_lines = ["source " + self.source_dir, "build " + self.build_dir, "directory " + self.build_dir,
                             "depfile " + self.depfile, "library " + self.library]
        self.program = self.file("dist/quarendale-update.exe", "MZ")
        self.listing = self.file("listing", "# the folder's name\nf00_00_10.mes 5 bytes, time 1, hash 0123456789abcdef\n")
        self.out = self.path("dist/BUILDINFO")

    def path(self, name):
        return os.path.join(self.root, name)

    def file(self, name, content):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def executable(self, path, content):
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        os.chmod(path, 0o755)

    def write(self):
        with open(self.path("dpkg.json"), "w", encoding="utf-8") as f:
            json.dump({"owners": self.owners, "versions": self.versions}, f)
        inputs = self.file("build/build-inputs/prog.txt", "".join(line + "\n" for line in self.inputs_lines))
        return subprocess.run(
            [sys.executable, "-B", os.path.join(REPO, "scripts", "buildrecord"), "write", "--out", self.out,
             "--source", self.source_dir, "--version", "1.01", "--epoch=1700000000", "--release-input", "release",
             "--fingerprint", self.listing, "--option=QUARENDALE_DECODER_OPTIMIZATION=-O2",
             "--option=QUARENDALE_STORE_FAST=OFF", "--tool=" + self.compiler, "--inputs", inputs,
             "--file=" + self.program, "--file=" + self.path("dist/quarendale-update-signed.exe")],
            capture_output=True, text=True, env=self.env)

    def calls(self):
        with open(self.path("dpkg.json.calls"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_the_record_names_the_packages_of_the_machine_files_that_went_in(self):
        result = self.write()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        record = buildrecord.read(self.out)
        # The header both architectures hold is the native package's; the one only i386 holds stays i386.
        self.assertEqual(record.packages, [("g++-12", "12.2.0-14"), ("libc6-dev:amd64", "2.36-9"),
                                           ("libc6-dev:i386", "2.36-9"), ("libfake-dev:amd64", "1:2.0-1")])
        self.assertEqual((record.commit, record.tree, record.epoch), ("unknown", "unknown", "1700000000"))
        self.assertEqual(record.listing, ["f00_00_10.mes 5 bytes, time 1, hash 0123456789abcdef"])
        self.assertEqual(list(record.checksums), ["quarendale-update.exe"])
        with open(self.out, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn(self.root, text)
        # One dpkg-query -S for all the files, one -W for all the packages.
        self.assertEqual([call[0] for call in self.calls()], ["-S", "-W"])
        self.assertEqual(sorted(self.calls()[0][1:]), sorted(self.owners))

    def test_only_the_native_package_is_kept_where_both_hold_a_file(self):
        self.owners[self.bits] = ["libc6-dev:i386", "libc6-dev:amd64"]
        self.assertEqual(self.write().returncode, 0)
        self.assertNotIn("libc6-dev:i386", [name for name, _ in buildrecord.read(self.out).packages])

    def test_a_file_is_looked_for_under_the_name_the_build_gave_it(self):
        link = self.path("usr/lib/libother.so")
        os.symlink(self.file("usr/lib/libother.so.1", ""), link)
        self.inputs_lines.append("library " + link)
        self.owners[link] = ["libother-dev:amd64"]
        self.versions["libother-dev:amd64"] = "1.0"
        result = self.write()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(("libother-dev:amd64", "1.0"), buildrecord.read(self.out).packages)
        self.assertEqual([call[0] for call in self.calls()], ["-S", "-S", "-W"])

    def test_a_fault_stops_the_record_in_one_line_naming_the_file(self):
        cases = [
            ("a file no package owns", lambda: self.owners.pop(self.bits),
             lambda: "%s: no Debian package owns it, though %s names it" % (self.bits, self.depfile)),
            ("an empty dependency file", lambda: self.file("build/CMakeFiles/prog.dir/main.cpp.obj.d", ""),
             lambda: "%s: not a dependency file in make's form" % self.depfile),
            ("a dependency file with no rule", lambda: self.file(
                "build/CMakeFiles/prog.dir/main.cpp.obj.d", "main.cpp.obj %s\n" % self.header),
             lambda: "%s: not a dependency file in make's form" % self.depfile),
            ("a dependency file with no prerequisite", lambda: self.file(
                "build/CMakeFiles/prog.dir/main.cpp.obj.d", "main.cpp.obj:\n"),
             lambda: "%s: not a dependency file in make's form" % self.depfile),
            ("a dependency file cut off in a name", lambda: self.file(
                "build/CMakeFiles/prog.dir/main.cpp.obj.d", "main.cpp.obj: %s \\\n %s" % (self.header, self.bits[:-3])),
             lambda: "%s: not there, though %s names it" % (self.bits[:-3], self.depfile)),
            ("a dependency file that is not there", lambda: os.remove(self.depfile),
             lambda: "%s: not there, though %s names it as a depfile" % (self.depfile, self.path("build/build-inputs/prog.txt"))),
            ("an entry not of the form", lambda: self.inputs_lines.append("library libfake.a"),
             lambda: '"library libfake.a" is no entry of the form'),
            ("a package with no installed version", lambda: self.versions.pop("g++-12"),
             lambda: "package g++-12: no installed version"),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                self.setUp()
                change()
                line = expected()
                result = self.write()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("BUILDINFO: "), result.stderr)
                self.assertIn(line, result.stderr)
                self.assertFalse(os.path.exists(self.out), "a record was written")


if __name__ == "__main__":
    unittest.main(verbosity=2)
