#!/usr/bin/env python3
"""scripts/reproduce.sh on what a stranger may hand a reviewer, as two tables:

  records    a BUILDINFO made hostile one field at a time (command
             substitution, a compiler launcher, a glob, a space and a command,
             an abbreviated or doubled commit, no packages, a listing edited by
             hand or naming ../, CRLF, escape bytes). Each must be refused in
             one line on stderr naming the field, before anything is cloned or
             built (nothing on stdout), with no byte of the record reaching the
             terminal raw and the canary file the hostile text would create
             never made.
  published  one rebuild given the file built signed here and copies that hold
             more than the file built plus its one signature (a certificate
             table walked wrong, an unauthenticated attribute that is no time
             stamp, a certificate beyond the signer's chain, a PE checksum not
             the file's, DER that is not canonical, a time stamp that does not
             verify), under a record whose program sha256 is all zeros, whose
             signed file is the good copy and whose cmake version is changed by
             hand: each bad copy is named for its own reason, only the good one
             has a success line, the zero sha256 is a difference that names
             cmake as the likely cause, and the run exits 1. Then signatures a
             publisher makes that must reproduce (exit 0): a subject and a
             description with "Error" and "failure" in them, and a time stamp
             of osslsigncode's own authority, trusted through --ca or
             --tsa-ca; and a published file one byte apart from the file
             built, with and without --diff DIR.

  messages   what a stranger meets on the way, each one line of the script's
             own: a --sources folder that is not there (given before or after
             the operands), a ';', '[' or tab in the release folder's path or
             in TMPDIR (which cmake would split or mistake), a BUILDINFO and a
             published file of 40 GB (sparse: refused unread), a record of
             ready records given a release folder, a Version that is not the
             sources', a read-only and a full TMPDIR (where a tmpfs can be
             mounted), a tag, tree or blob as Source-Commit, a caller whose
             git config (core.autocrlf=true), hardening flags and
             SOURCE_DATE_EPOCH must not reach the rebuild, a FIFO, a folder
             and a missing file in release files' places, named as such, a
             size in Checksums-Sha256 that is not the file's; and Ctrl-C, a
             SIGTERM to the process alone and a compiler's driver killed while
             the release tools build: the whole build stops before the
             scratch folder goes, and a cut-off compile's temporary files go
             with it.

Every run leaves its scratch folder's parent (TMPDIR) empty.

    rebuild_cases.py records|published|messages --buildinfo FILE --release DIR --host-tools DIR
                     [--signed EXE --cert PEM --key PEM --sign-script SignProgram.cmake]
"""

import argparse
import datetime
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
sys.path.insert(0, os.path.join(REPO, "scripts"))
import buildrecord  # noqa: E402
import signers  # noqa: E402
import updater_copies  # noqa: E402
from asn1crypto import core, pem  # noqa: E402

ARGS = None


def reproduce(*arguments, tmp, **variables):
    env = dict(os.environ, TMPDIR=tmp, LC_ALL="C.UTF-8", **variables)
    return subprocess.run([os.path.join(REPO, "scripts", "reproduce.sh"), *arguments], capture_output=True, env=env)


def replace_field(key, value):
    def edit(text):
        new, count = re.subn(r"^%s: .*$" % re.escape(key), lambda _: "%s: %s" % (key, value), text, flags=re.M)
        assert count == 1, key
        return new
    return edit


def list_lines(text, key):
    """(start, end) of the continuation lines of the list field key."""
    start = text.index("\n%s:\n" % key) + len(key) + 3
    end = start
    while end < len(text) and text[end] == " ":
        end = text.index("\n", end) + 1
    return start, end


def replace_list(key, lines):
    def edit(text):
        start, end = list_lines(text, key)
        return text[:start] + "".join(" %s\n" % line for line in lines) + text[end:]
    return edit


def edit_list(key, change):
    """change(lines) -> lines, on the field's continuation lines."""
    def edit(text):
        start, end = list_lines(text, key)
        lines = [line[1:] for line in text[start:end].split("\n")[:-1]]
        return replace_list(key, change(lines))(text)
    return edit


def renamed_first(name):
    """The listing's first entry under another name, its hash recomputed so that only the name is at fault."""
    def edit(text):
        start, end = list_lines(text, "Release-Fingerprint")
        lines = [line[1:] for line in text[start:end].split("\n")[:-1]]
        lines[0] = name + lines[0][lines[0].index(" "):]
        return replace_field("Release-Fingerprint-Sha256", buildrecord.listing_sha256(lines))(replace_list("Release-Fingerprint", lines)(text))
    return edit


class Records(unittest.TestCase):
    def test_each_hostile_field_is_refused_in_one_line_naming_it(self):
        original = open(ARGS.buildinfo, encoding="utf-8").read()
        # A build from sources that were no work tree records no commit: abbreviate some other one.
        commit = re.search(r"^Source-Commit: (.*)$", original, re.M).group(1).replace("unknown", "f" * 40)
        work = tempfile.mkdtemp(prefix="rebuild-records-")
        canary = os.path.join(work, "canary")
        touch = "touch${IFS}" + canary
        cases = [
            ("Build-Options", "a compiler launcher", replace_field(
                "Build-Options", "CMAKE_CXX_COMPILER_LAUNCHER=sh;-c;%s;exit${IFS}1" % touch)),
            ("Build-Options", "command substitution", replace_field(
                "Build-Options", "QUARENDALE_DECODER_OPTIMIZATION=$(touch %s)" % canary)),
            ("Build-Options", "a glob", replace_field("Build-Options", "QUARENDALE_DECODER_OPTIMIZATION=-O*")),
            ("Build-Options", "a value the build does not take", replace_field(
                "Build-Options", "QUARENDALE_DECODER_OPTIMIZATION=-O2;-fno-tree-vectorize")),
            ("Build-Options", "an option twice", replace_field(
                "Build-Options", "QUARENDALE_STORE_FAST=OFF QUARENDALE_STORE_FAST=ON")),
            ("Source-Date-Epoch", "a space and a command", replace_field(
                "Source-Date-Epoch", "1700000000 /bin/sh -c " + touch)),
            ("Source-Date-Epoch", "command substitution", replace_field("Source-Date-Epoch", "$(touch %s)" % canary)),
            ("Source-Date-Epoch", "not an integer", replace_field("Source-Date-Epoch", "yesterday")),
            ("Source-Date-Epoch", "past 32 bits", replace_field("Source-Date-Epoch", "4294967296")),
            ("Source-Commit", "HEAD", replace_field("Source-Commit", "HEAD")),
            ("Source-Commit", "an abbreviated hash", replace_field("Source-Commit", commit[:12])),
            ("Source-Commit", "command substitution", replace_field("Source-Commit", "$(touch %s)" % canary)),
            ("Source-Commit", "a second line", lambda t: t.replace("Source-Tree:", "Source-Commit: %s\nSource-Tree:"
                                                                   % ("0" * 40), 1)),
            ("Source-Tree", "another word", replace_field("Source-Tree", "clean;touch " + canary)),
            ("Release-Input", "another word", replace_field("Release-Input", "release -DX=1")),
            ("Installed-Build-Depends", "no packages", replace_list("Installed-Build-Depends", [])),
            ("Installed-Build-Depends", "command substitution in a name", edit_list(
                "Installed-Build-Depends", lambda lines: ["cmake$(touch %s) (= 1)," % canary] + lines)),
            ("Installed-Build-Depends", "a version outside Debian's grammar", edit_list(
                "Installed-Build-Depends", lambda lines: ["cmake (= `touch x`)," ] + lines)),
            ("Release-Fingerprint", "a size edited by hand, the hash kept", edit_list(
                "Release-Fingerprint", lambda lines: [re.sub(r" [0-9]+ bytes", " 1 bytes", lines[0])] + lines[1:])),
            ("Release-Fingerprint", "a name with ../", renamed_first("../../etc/passwd")),
            ("Release-Fingerprint", "no files", lambda t: replace_field(
                "Release-Fingerprint-Sha256", buildrecord.listing_sha256([]))(replace_list("Release-Fingerprint", [])(t))),
            ("Format", "CRLF line ends", lambda t: t.replace("\n", "\r\n")),
            ("Release-Fingerprint", "escape bytes in a listing name", renamed_first("\x1b]0;owned\x07\x1b[2Jf00_00_10.mes")),
            ("Checksums-Sha256", "a sha256 that is not hex", edit_list(
                "Checksums-Sha256", lambda lines: ["$(touch %s) 1 quarendale-update.exe" % canary])),
        ]
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        try:
            for field, what, edit in cases:
                with self.subTest(field=field, what=what):
                    path = os.path.join(work, "BUILDINFO")
                    with open(path, "w", encoding="utf-8", newline="") as f:
                        f.write(edit(original))
                    result = reproduce("--host-tools", ARGS.host_tools, path, ARGS.release, tmp=tmp)
                    err = result.stderr.decode("utf-8", "replace")
                    self.assertEqual(result.returncode, 1, err)
                    self.assertEqual(result.stdout, b"", "it went on past the record")
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(": %s" % field, err)
                    self.assertFalse(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", result.stderr), "a raw control byte: %r" % err)
                    self.assertFalse(os.path.exists(canary), "the record ran a command")
                    self.assertEqual(os.listdir(tmp), [], "the scratch folder was left")
                    print("refuses %s (%s): %s" % (field, what, err.strip()))
        finally:
            shutil.rmtree(work)


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def without_signed_file(text):
    """The record with no sha256 for a signed file, as a stranger may hand it on."""
    return re.sub(r"^ [0-9a-f]{64} [0-9]+ quarendale-update-signed\.exe\n", "", text, flags=re.M)


class Published(unittest.TestCase):
    """Each bad copy holds one fault: each is named, for its own reason, and the good ones pass."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="rebuild-published-")
        cls.tmp = os.path.join(cls.work, "tmp")
        os.mkdir(cls.tmp)
        cls.built = os.path.join(os.path.dirname(ARGS.buildinfo), "quarendale-update.exe")
        cls.authority = signers.time_stamp_authority(os.path.join(cls.work, "time-stamp-authority"))
        # The record as built, with no signed file in it: whatever copy a test signs may be the one.
        cls.record = os.path.join(cls.work, "BUILDINFO-as-built")
        with open(ARGS.buildinfo, encoding="utf-8") as f, open(cls.record, "w", encoding="utf-8") as out:
            out.write(without_signed_file(f.read()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def tearDown(self):
        self.assertEqual(os.listdir(self.tmp), [], "the scratch folder was left")

    def path(self, name):
        return os.path.join(self.work, name)

    def sign(self, source, out, cert, key, epoch, *options):
        made = subprocess.run(["cmake", "-DIN=" + source, "-DOUT=" + out, "-DCERT=" + cert, "-DKEY=" + key,
                               "-DVERIFY_CA=" + cert, "-DSOURCE_DATE_EPOCH=" + epoch, *options, "-P", ARGS.sign_script],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)

    def time_stamped(self, source, out, cert, key):
        self.sign(source, out, cert, key, str(int(time.time())), "-DTSA_CERTS=" + self.authority["chain"],
                  "-DTSA_KEY=" + self.authority["key"], "-DVERIFY_TSA_CA=" + self.authority["root"])

    def signed_unpadded(self):
        """A copy of the file built signed with a description of such a length that its signature
        fills its entry: no padding, so that 8 zero bytes after it keep the entry a multiple of 8."""
        out = self.path("unpadded.exe")
        for extra in range(8):
            self.sign(self.built, out, ARGS.cert, ARGS.key, str(int(time.time())),
                      "-DDESCRIPTION=quarendale 1.01 update" + "+" * extra)
            data = open(out, "rb").read()
            at, size = updater_copies.certificate_table(data)
            if size == 8 + updater_copies.signature_size(data, at):
                return out
        self.fail("no description of 8 lengths signs to a signature without padding")

    def test_only_the_file_built_plus_one_signature_passes(self):
        good = ARGS.signed
        built = self.built
        bad = {}
        # Why each bad copy must be named.
        reason = {"certificate-table-grown": "more than the one signature",
                  "second-certificate-entry": "more than the one signature",
                  "bytes-after-certificate-table": "320 bytes follow its certificate table",
                  "nested": "a second, nested signature",
                  "signed over another program": "its signature removed, sha256 [0-9a-f]{64}, not the file built",
                  "not the signed file recorded": "recorded for the signed file",
                  "text in osslsigncode's unauthenticated blob":
                      r"an unauthenticated attribute 1\.3\.6\.1\.4\.1\.42921\.1\.2\.1 \([0-9]+ bytes\) that is no "
                      "time stamp",
                  "a 64 KB unauthenticated attribute":
                      r"an unauthenticated attribute 1\.3\.6\.1\.4\.1\.64001\.1 \(655[0-9]{2} bytes\) that is no "
                      "time stamp",
                  "a certificate beyond the signer's chain":
                      r"carries 1 certificate\(s\) beyond its signer's chain and its time stamp's \(the first: "
                      "certificate 2 of 2, ",
                  "PE checksum 0xDEADBEEF": r"its PE checksum is 0xDEADBEEF, not the file's \(0x[0-9A-F]{8}\)",
                  "a DER length one byte longer than it needs": r"its signature is not canonical DER",
                  "8 zero bytes after the signature":
                      r"holds 8 bytes after its [0-9]+-byte signature .*, more than 7 of padding",
                  "an entry longer than its table": r"its certificate table's entry claims [0-9]+ bytes, more than the "
                                                    "table's [0-9]+",
                  "an entry shorter than its signature":
                      r"its certificate table's entry claims [0-9]+ bytes, fewer than its [0-9]+-byte signature",
                  "revision 1.0": r"its certificate table's entry is revision 0x0100, type 2, not an Authenticode "
                                  r"signature",
                  "two time stamps": r"its signature carries 2 time stamps, where at most one belongs",
                  "a time stamp whose authority nobody trusts":
                      r"a signature that does not verify \(its time stamp: Timestamp Server Signature verification: "
                      r"failed\); --ca or --tsa-ca names"}
        for change in updater_copies.SIGNATURE_CHANGES:
            bad[change] = self.path(change + ".exe")
            updater_copies.write_changed(change, good, bad[change])
        # A second signature nested in the good one, by a key nobody trusts.
        other_cert, other_key = signers.code_signer(self.path("other"), "/CN=untrusted nested signer")
        bad["nested"] = self.path("nested.exe")
        made = subprocess.run(["osslsigncode", "sign", "-nest", "-certs", other_cert, "-key", other_key,
                               "-in", good, "-out", bad["nested"]], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        # Another program, one byte apart, signed with the trusted key: it verifies.
        other = self.path("other-program.exe")
        data = bytearray(open(built, "rb").read())
        data[100] ^= 1
        open(other, "wb").write(data)
        bad["signed over another program"] = self.path("other-program-signed.exe")
        self.sign(other, bad["signed over another program"], ARGS.cert, ARGS.key, str(int(time.time())))
        # The file built, signed again at another time: it verifies, but is not the signed file recorded.
        bad["not the signed file recorded"] = self.path("signed-again.exe")
        self.sign(built, bad["not the signed file recorded"], ARGS.cert, ARGS.key, str(int(time.time()) + 1))

        # More than a signature, in copies whose signature still verifies (its certificates and
        # unauthenticated attributes are outside what it signs, and so is the outer DER header).
        blob = self.path("unauthenticated-blob.exe")
        made = subprocess.run(["osslsigncode", "add", "-addUnauthenticatedBlob", "-in", good, "-out", blob],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        extra = open(self.authority["root"], "rb").read()
        copies = [
            ("text in osslsigncode's unauthenticated blob", blob, updater_copies.text_in_unauthenticated_blob(
                b"https://second-stage.example/payload.bin?id=".ljust(88, b"A"))),
            ("a 64 KB unauthenticated attribute", good, updater_copies.unauthenticated_attribute(
                "1.3.6.1.4.1.64001.1", core.OctetString(b"\x5a" * 65536))),
            ("a certificate beyond the signer's chain", good, updater_copies.extra_certificate(pem.unarmor(extra)[2])),
            ("PE checksum 0xDEADBEEF", good, updater_copies.set_checksum(0xDEADBEEF)),
            ("a DER length one byte longer than it needs", good, updater_copies.long_form_length),
            # The certificate table's walk, each entry a multiple of 8 bytes as osslsigncode takes it.
            ("8 zero bytes after the signature", self.signed_unpadded(), updater_copies.padding(8)),
            ("an entry longer than its table", good, updater_copies.entry_length(8)),
            ("an entry shorter than its signature", good, updater_copies.entry_length(-16)),
            ("revision 1.0", good, updater_copies.entry_revision(0x0100)),
        ]
        for what, source, change in copies:
            bad[what] = self.path(re.sub(r"[^a-z0-9]+", "-", what.lower()) + ".exe")
            data = bytearray(open(source, "rb").read())
            change(data)
            open(bad[what], "wb").write(data)
        if signers.has_own_time_stamp_authority():
            # Time-stamped, by an authority that neither --ca nor --tsa-ca names.
            bad["a time stamp whose authority nobody trusts"] = self.path("time-stamped.exe")
            self.time_stamped(built, bad["a time stamp whose authority nobody trusts"], ARGS.cert, ARGS.key)
            # Two time stamps, each of its own form: an RFC 3161 token, and a countersignature beside it.
            bad["two time stamps"] = self.path("time-stamped-twice.exe")
            data = bytearray(open(bad["a time stamp whose authority nobody trusts"], "rb").read())
            updater_copies.countersignature(self.authority["certificate"], self.authority["key"], now())(data)
            open(bad["two time stamps"], "wb").write(data)
        else:
            print("a time stamp whose authority nobody trusts, two time stamps: " + signers.NO_OWN_TIME_STAMP_AUTHORITY)

        text = open(ARGS.buildinfo, encoding="utf-8").read()
        good_sha = hashlib.sha256(open(good, "rb").read()).hexdigest()
        size = os.path.getsize(good)
        text = re.sub(r"^ [0-9a-f]{64} ([0-9]+) quarendale-update\.exe\n(?: .* quarendale-update-signed\.exe\n)?",
                      lambda m: " %s %s quarendale-update.exe\n %s %d quarendale-update-signed.exe\n"
                      % ("0" * 64, m.group(1), good_sha, size), text, flags=re.M)
        text, count = re.subn(r"^ cmake \(= ([^)]*)\)", r" cmake (= \1~by-hand)", text, flags=re.M)
        self.assertEqual(count, 1, "the record names no cmake")
        record = self.path("BUILDINFO")
        open(record, "w", encoding="utf-8").write(text)

        result = reproduce("--sources", REPO, "--host-tools", ARGS.host_tools, "--ca", ARGS.cert, record, ARGS.release,
                           good, *bad.values(), tmp=self.tmp)
        out, err = result.stdout.decode(), result.stderr.decode()
        print(out + err)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(err, r"quarendale-update\.exe: built [0-9a-f]{64}, recorded 0{64}; .*likely cause: cmake ")
        self.assertIn("published: %s is the file built plus one signature, which verifies; "
                      "it is the signed file recorded" % good, out)
        for what, path in bad.items():
            with self.subTest(what=what):
                self.assertRegex(err, "reproduce.sh: %s: .*%s" % (re.escape(path), reason[what]))
                self.assertNotIn(path, out, "a success line for a bad copy")
        self.assertNotIn("reproduced", out)

    def test_a_publisher_s_own_words_and_a_time_stamp_reproduce(self):
        # Words a checker of osslsigncode's output must not take for its verdict.
        cert, key = signers.code_signer(self.path("error-games"), "/CN=Terror Tales Error Games")
        named = self.path("error-games-signed.exe")
        self.sign(self.built, named, cert, key, str(int(time.time())), "-DDESCRIPTION=fixes the save failure")
        stamped = self.path("error-games-time-stamped.exe")
        if signers.has_own_time_stamp_authority():
            self.time_stamped(self.built, stamped, cert, key)
        else:
            print("a time stamp of an RFC 3161 authority: " + signers.NO_OWN_TIME_STAMP_AUTHORITY)
            stamped = None
        # A time stamp in the old form: a countersignature, its authority's certificate beside the signer's.
        countersigned = self.path("error-games-countersigned.exe")
        data = bytearray(open(named, "rb").read())
        updater_copies.countersignature(self.authority["certificate"], self.authority["key"], now())(data)
        open(countersigned, "wb").write(data)
        both = signers.concatenated(self.path("both-roots.pem"), cert, self.authority["root"])
        trust = [("one --ca file holding both roots", ["--ca", both]),
                 ("--ca and --tsa-ca", ["--ca", cert, "--tsa-ca", self.authority["root"]])]
        for what, options in trust:
            with self.subTest(what):
                result = reproduce("--sources", REPO, "--host-tools", ARGS.host_tools, *options, self.record,
                                   ARGS.release, named, *[p for p in (stamped, countersigned) if p], tmp=self.tmp)
                out, err = result.stdout.decode(), result.stderr.decode()
                self.assertEqual((result.returncode, err), (0, ""), out)
                self.assertIn("published: %s is the file built plus one signature, which verifies\n" % named, out)
                for path in [p for p in (stamped, countersigned) if p]:
                    self.assertIn("published: %s is the file built plus one time-stamped signature, which verifies\n"
                                  % path, out)
                print("reproduces, with %s: %s" % (what, " / ".join(
                    line for line in out.splitlines() if line.startswith(("published:", "reproduced:")))))

    def test_a_file_that_is_not_the_file_built_gets_a_report_with_diff(self):
        changed = self.path("one-byte-changed.exe")
        data = bytearray(open(self.built, "rb").read())
        data[0x61] ^= 1
        updater_copies.fix_checksum(data)  # as a linker writes it: its signature removed, it is this file again
        open(changed, "wb").write(data)
        changed_sha = hashlib.sha256(data).hexdigest()
        signed = self.path("one-byte-changed-signed.exe")
        self.sign(changed, signed, ARGS.cert, ARGS.key, str(int(time.time())))
        # A record of that file: the build here comes out otherwise, and the published file is the one recorded.
        record_of_changed = self.path("BUILDINFO-of-the-changed-file")
        with open(self.record, encoding="utf-8") as f, open(record_of_changed, "w", encoding="utf-8") as out:
            text, count = re.subn(r"^ [0-9a-f]{64} ([0-9]+) quarendale-update\.exe$",
                                  lambda m: " %s %s quarendale-update.exe" % (changed_sha, m.group(1)), f.read(),
                                  flags=re.M)
            self.assertEqual(count, 1)
            out.write(text)
        reports, recorded_reports = self.path("reports"), self.path("reports-of-the-recorded")
        os.mkdir(reports)
        os.mkdir(recorded_reports)

        def report(folder, name):
            return "; diffoscope report: %s$" % re.escape(os.path.join(folder, name))

        not_built = r"sha256 %s, neither the file built \([0-9a-f]{64}\) nor signed" % changed_sha
        removed = r"its signature removed, sha256 %s, not the file built \([0-9a-f]{64}\)" % changed_sha
        hint = r" \(--diff DIR writes a diffoscope report of where they part\)$"
        runs = [
            ("without --diff", self.record, [], {changed: not_built + hint, signed: removed + hint}),
            ("with --diff", self.record, ["--diff", reports],
             {changed: not_built + report(reports, "one-byte-changed.exe.diffoscope.txt"),
              signed: removed + report(reports, "one-byte-changed-signed.exe.unsigned.diffoscope.txt")}),
            ("with --diff again", self.record, ["--diff", reports],
             {changed: not_built + "; %s exists: no report written over it$" % re.escape(
                 os.path.join(reports, "one-byte-changed.exe.diffoscope.txt")),
              signed: removed + "; %s exists: no report written over it$" % re.escape(
                  os.path.join(reports, "one-byte-changed-signed.exe.unsigned.diffoscope.txt"))}),
            ("the built file against the recorded, with --diff", record_of_changed, ["--diff", recorded_reports],
             {changed: r"sha256 %s, the file recorded, not the file built \([0-9a-f]{64}\)" % changed_sha
              + report(recorded_reports, "one-byte-changed.exe.diffoscope.txt"),
              signed: r"its signature removed, sha256 %s, the file recorded, not the file built \([0-9a-f]{64}\)"
              % changed_sha
              + report(recorded_reports, "one-byte-changed-signed.exe.unsigned.diffoscope.txt")}),
        ]
        for what, record, options, lines in runs:
            with self.subTest(what):
                result = reproduce("--sources", REPO, "--host-tools", ARGS.host_tools, "--ca", ARGS.cert, *options,
                                   record, ARGS.release, changed, signed, tmp=self.tmp)
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 1, err)
                for path, line in lines.items():
                    self.assertRegex(err, re.compile("^reproduce.sh: %s: %s" % (re.escape(path), line), re.M))
                print("says, %s: %s" % (what, next(line for line in err.splitlines() if changed in line)))
        for folder in (reports, recorded_reports):
            self.assertEqual(sorted(os.listdir(folder)), ["one-byte-changed-signed.exe.unsigned.diffoscope.txt",
                                                          "one-byte-changed.exe.diffoscope.txt"])
            for name in os.listdir(folder):
                text = open(os.path.join(folder, name), encoding="utf-8").read()
                # The byte at 0x61 in a hex dump of 16 bytes a line: the line at 0x60, both ways.
                self.assertRegex(text, re.compile(r"^-00000060: ", re.M), name)
                self.assertRegex(text, re.compile(r"^\+00000060: ", re.M), name)


def mount_tmpfs(test, folder, options):
    """A tmpfs at folder, unmounted when the test ends however it ends; False where none can be mounted."""
    os.makedirs(folder, exist_ok=True)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                                           capture_output=True).returncode != 0:
        return False
    test.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
    return True


def fill(folder):
    """Writes into folder until its file system is full."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        try:
            while f.write(b"\0" * 4096):
                pass
        except OSError:
            pass


def processes_under(path):
    """(pid, command name, parent pid, command line) of each process whose command line names
    something under path."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read().decode("ascii", "replace")
        except (OSError, ValueError):
            continue
        if path.encode() in cmdline:
            found.append((int(entry), stat[stat.index("(") + 1:stat.rindex(")")],
                          int(stat[stat.rindex(")") + 2:].split()[1]), cmdline))
    return found


def compiler_under(path, run, timeout=120):
    """A compiler proper (cc1, cc1plus) at work on a source of the release tools in a rebuild
    under path (not one of the configuration's checks), waited for while run lives."""
    deadline = time.monotonic() + timeout
    source = re.compile(re.escape(os.path.join(path, "").encode()) + rb"[^\0]*/sources/tools/")
    while run.poll() is None and time.monotonic() < deadline:
        compilers = [p for p in processes_under(path) if p[1] in ("cc1", "cc1plus") and source.search(p[3])]
        if compilers:
            return compilers[0]
        time.sleep(0.02)
    return None


class Messages(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rebuild-messages-")
        # Removed last: after the cleanups that unmount what a case mounted inside it.
        self.addCleanup(shutil.rmtree, self.work)
        self.tmp = os.path.join(self.work, "tmp")
        os.mkdir(self.tmp)
        self.original = open(ARGS.buildinfo, encoding="utf-8").read()

    def record(self, name, *edits):
        """The build's record with edits applied, written to a file of its own."""
        text = self.original
        for edit in edits:
            text = edit(text)
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.mkdir(path)
        return path

    def test_each_fault_on_the_way_is_one_line_of_its_own(self):
        semicolon = os.path.join(self.work, "release;touch x")
        shutil.copytree(ARGS.release, semicolon)
        tab = os.path.join(self.work, "release\tx")
        shutil.copytree(ARGS.release, tab)
        missing = os.path.join(self.work, "missing")
        sparse_record = os.path.join(self.work, "BUILDINFO.40G")
        sparse_program = os.path.join(self.work, "quarendale-update.40G.exe")
        for path in (sparse_record, sparse_program):
            with open(path, "wb") as f:
                f.truncate(40 << 30)
        # A clone of the recorded commit (said clean, so that no difference is said first) where
        # there is one, else a copy of the sources: either must give the reason it could not be made.
        if re.search(r"^Source-Commit: [0-9a-f]{40}$", self.original, re.M):
            into_full = [self.record("BUILDINFO.clean", replace_field("Source-Tree", "clean")), ARGS.release]
        else:
            into_full = ["--sources", REPO, ARGS.buildinfo, ARGS.release]
        cases = [
            ("--sources at a missing folder", ["--sources", missing, ARGS.buildinfo, ARGS.release], self.tmp,
             re.escape(missing) + ": no such folder"),
            ("an option after the operands", [ARGS.buildinfo, ARGS.release, "--sources", missing], self.tmp,
             re.escape(missing) + ": no such folder"),
            ("a ';' in the release folder's path", [ARGS.buildinfo, semicolon], self.tmp,
             re.escape(semicolon) + ": the release folder: a ';'"),
            ("a tab in the release folder's path", [ARGS.buildinfo, tab], self.tmp,
             re.escape(tab.replace("\t", "\\x09")) + ": the release folder: .* a control byte"),
            ("a ';' in TMPDIR", [ARGS.buildinfo, ARGS.release], self.folder("tmp;touch x"),
             re.escape(os.path.join(self.work, "tmp;touch x")) + ": the scratch folder's parent"),
            ("a tab in TMPDIR", [ARGS.buildinfo, ARGS.release], self.folder("tmp\tx"),
             re.escape(os.path.join(self.work, "tmp\\x09x")) + ": the scratch folder's parent .*a control byte"),
            ("a '[' in TMPDIR", [ARGS.buildinfo, ARGS.release], self.folder("tmp[x"),
             re.escape(os.path.join(self.work, "tmp[x")) + ": the scratch folder's parent .*'\\['"),
            ("a BUILDINFO of 40 GB", [sparse_record, ARGS.release], self.tmp,
             re.escape(sparse_record) + ": 42,949,672,960 bytes, more than a BUILDINFO can be"),
            ("a published file of 40 GB", [ARGS.buildinfo, ARGS.release, sparse_program], self.tmp,
             re.escape(sparse_program) + ": 42,949,672,960 bytes, more than an updater can be"),
            ("Release-Input: records for a release folder",
             [self.record("BUILDINFO.records", replace_field("Release-Input", "records")), ARGS.release], self.tmp,
             re.escape(os.path.realpath(ARGS.release)) + ": the record's Release-Input is records .*holds [^ ]+: "
                                                          "not a folder of ready records"),
            ("Version: 9.99", ["--sources", REPO, self.record("BUILDINFO.9.99", replace_field("Version", "9.99")),
                               ARGS.release], self.tmp, r"\S*BUILDINFO\.9\.99: Version: 9\.99, but the sources "
                                                        r"\(%s\) are version [0-9]+\.[0-9]+$" % re.escape(REPO)),
        ]
        read_only = os.path.join(self.work, "read-only")
        if mount_tmpfs(self, read_only, "ro,size=1m"):
            cases.append(("a read-only TMPDIR", [ARGS.buildinfo, ARGS.release], read_only,
                          re.escape(read_only) + ": the scratch folder's parent .*Read-only file system"))
        full = os.path.join(self.work, "full")
        if mount_tmpfs(self, full, "size=256k"):
            fill(full)
            cases.append(("a full TMPDIR", into_full, full, ".*No space left on device"))
        else:
            print("a read-only and a full TMPDIR not tried: no tmpfs can be mounted here")
        for what, arguments, tmp, message in cases:
            with self.subTest(what=what):
                left = set(os.listdir(tmp))
                result = reproduce("--host-tools", ARGS.host_tools, *arguments, tmp=tmp)
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertRegex(err, "^reproduce.sh: " + message)
                self.assertEqual(set(os.listdir(tmp)), left)
                print("says, for %s: %s" % (what, err.strip()))

    def test_a_caller_whose_git_config_and_flags_would_change_the_bytes_reproduces(self):
        if not re.search(r"^Source-Tree: clean$", self.original, re.M):
            self.skipTest("the build's sources had changes beyond their commit: check-reproducible.sh's own "
                          "rebuild, from a copy of them, meets this caller")
        home = self.folder("home")
        with open(os.path.join(home, ".gitconfig"), "w") as f:
            f.write("[core]\n\tautocrlf = true\n\teol = crlf\n")
        hardening = "-O2 -fstack-protector-strong -Wformat -Werror=format-security"
        epoch = re.search(r"^Source-Date-Epoch: (.*)$", self.original, re.M).group(1)
        caller = {"HOME": home, "CFLAGS": hardening, "CXXFLAGS": hardening, "CPPFLAGS": "-D_FORTIFY_SOURCE=2",
                  "LDFLAGS": "-Wl,-z,relro -Wl,-z,now", "SOURCE_DATE_EPOCH": "1600000000" if epoch != "1600000000" else "1700000000",
                  "GIT_CONFIG_PARAMETERS": "'core.autocrlf'='true'", "GIT_CONFIG_COUNT": "1",
                  "GIT_CONFIG_KEY_0": "core.eol", "GIT_CONFIG_VALUE_0": "crlf"}
        # From the recorded commit, cloned: where git's configuration decides the sources' bytes.
        result = reproduce("--host-tools", ARGS.host_tools, ARGS.buildinfo, ARGS.release, tmp=self.tmp, **caller)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertEqual(result.returncode, 0, out + err)
        self.assertIn("sources: commit ", out)
        self.assertIn("reproduced: everything", out)
        self.assertEqual(os.listdir(self.tmp), [])
        print("says, for a caller with core.autocrlf=true, Debian's hardening flags and SOURCE_DATE_EPOCH=%s: %s"
              % (caller["SOURCE_DATE_EPOCH"], out.strip().splitlines()[-1]))

    def test_a_source_commit_that_is_no_commit_is_named_by_its_kind(self):
        if subprocess.run(["git", "-C", REPO, "rev-parse", "HEAD"], capture_output=True).returncode != 0:
            self.skipTest("the sources are no git repository with a commit")
        # A repository of its own, with the scripts as they stand, for an annotated tag.
        repo = os.path.join(self.work, "repo")
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-C", repo]
        made = subprocess.run(["git", "clone", "-q", "--shared", "--no-checkout", REPO, repo], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        subprocess.run(git + ["checkout", "-q", "--detach", "HEAD"], check=True)
        for folder in ("scripts", "cmake"):
            shutil.copytree(os.path.join(REPO, folder), os.path.join(repo, folder), dirs_exist_ok=True)
        subprocess.run(git + ["tag", "-a", "-m", "a release", "v-test", "HEAD"], check=True)

        def object_of(name):
            return subprocess.run(git + ["rev-parse", name], capture_output=True, text=True, check=True).stdout.strip()
        cases = [("tag", object_of("v-test"), "is a tag in %s, not a commit" % re.escape(repo)),
                 ("tree", object_of("HEAD^{tree}"), "is a tree in %s, not a commit" % re.escape(repo)),
                 ("blob", object_of("HEAD:CMakeLists.txt"), "is a blob in %s, not a commit" % re.escape(repo)),
                 ("missing", "0123456789" * 4, "commit 0{1}123456789.* is not in %s" % re.escape(repo))]
        for what, hash, message in cases:
            with self.subTest(what=what):
                record = self.record("BUILDINFO." + what, replace_field("Source-Commit", hash),
                                     replace_field("Source-Tree", "clean"))
                env = dict(os.environ, TMPDIR=self.tmp, LC_ALL="C.UTF-8")
                result = subprocess.run([os.path.join(repo, "scripts", "reproduce.sh"), "--host-tools",
                                         ARGS.host_tools, record, ARGS.release], capture_output=True, env=env)
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertRegex(err, "^reproduce.sh: (Source-Commit: %s )?.*%s" % (hash, message))
                self.assertNotIn("sources: commit", result.stdout.decode())
                self.assertEqual(os.listdir(self.tmp), [])
                print("says, for a %s's hash as Source-Commit: %s" % (what, err.strip()))

    def test_an_entry_in_a_release_file_s_place_is_named_by_its_kind(self):
        release = os.path.join(self.work, "release")
        shutil.copytree(ARGS.release, release)
        names = sorted(os.listdir(release))
        fifo, folder, gone = names[1], names[2], names[3]
        os.unlink(os.path.join(release, fifo))
        os.mkfifo(os.path.join(release, fifo))
        os.unlink(os.path.join(release, folder))
        os.mkdir(os.path.join(release, folder))
        os.unlink(os.path.join(release, gone))
        result = reproduce("--sources", REPO, "--host-tools", ARGS.host_tools, ARGS.buildinfo, release, tmp=self.tmp)
        err = result.stderr.decode()
        self.assertEqual(result.returncode, 1, err)
        self.assertRegex(err, r"release file %s: recorded \([^)]*\), here \(a FIFO\)" % re.escape(fifo))
        self.assertRegex(err, r"release file %s: recorded \([^)]*\), here \(a folder\)" % re.escape(folder))
        self.assertRegex(err, r"release file %s: recorded \([^)]*\), missing here" % re.escape(gone))
        self.assertIn("not building", err)
        self.assertEqual(os.listdir(self.tmp), [])
        print("says, for a FIFO and a folder in files' places and a file missing: " + " / ".join(
            line for line in err.splitlines() if "here (a" in line or "missing here" in line))

    def test_a_size_the_built_file_does_not_have_is_named(self):
        record = self.record("BUILDINFO.size", lambda t: re.sub(
            r"^( [0-9a-f]{64}) [0-9]+ (quarendale-update\.exe)$", r"\1 1 \2", t, flags=re.M))
        result = reproduce("--sources", REPO, "--host-tools", ARGS.host_tools, record, ARGS.release, tmp=self.tmp)
        err = result.stderr.decode()
        self.assertEqual(result.returncode, 1, err)
        self.assertRegex(err, r"(?m)^reproduce.sh: quarendale-update\.exe: built [0-9]+ bytes, "
                              r"the record's Checksums-Sha256 says 1$")
        self.assertNotIn("reproduced", result.stdout.decode())
        self.assertEqual(os.listdir(self.tmp), [])
        print("says, for a size that is not the file's: " + err.splitlines()[0])

    def start(self, *arguments):
        env = dict(os.environ, TMPDIR=self.tmp)
        return subprocess.Popen([os.path.join(REPO, "scripts", "reproduce.sh"), *arguments],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, start_new_session=True)

    def test_a_signal_while_the_tools_build_stops_the_build_and_says_it_was_interrupted(self):
        cases = [("Ctrl-C (SIGINT to its process group)", signal.SIGINT, os.killpg, 130),
                 ("SIGTERM to its process alone", signal.SIGTERM, os.kill, 143)]
        for what, signum, send, status in cases:
            with self.subTest(what=what):
                run = self.start("--sources", REPO, ARGS.buildinfo, ARGS.release)
                # Well into the build of the release tools: a compiler at work.
                compiler = compiler_under(self.tmp, run)
                self.assertIsNotNone(compiler, "no compiler was seen at work")
                send(run.pid, signum)
                _, err = run.communicate(timeout=120)
                err = err.decode()
                self.assertEqual(run.returncode, status, err)
                self.assertIn("reproduce.sh: interrupted (%s)" % signal.Signals(signum).name, err)
                self.assertNotIn("do not build", err)
                self.assertNotIn("cannot be configured", err)
                self.assertEqual(processes_under(self.tmp), [], "its commands outlived it")
                self.assertEqual(os.listdir(self.tmp), [], "the scratch folder was left")
                print("says, for %s: %s" % (what, err.strip().splitlines()[-1]))

    def test_a_compile_cut_off_leaves_its_temporary_files_in_the_scratch_folder(self):
        run = self.start("--sources", REPO, ARGS.buildinfo, ARGS.release)
        compiler = compiler_under(self.tmp, run)
        self.assertIsNotNone(compiler, "no compiler was seen at work")
        # The compiler's driver, gone before it can remove the compiler's output: held by a pidfd
        # and known to be the rebuild's before it is sent anything.
        driver = os.pidfd_open(compiler[2])
        try:
            with open("/proc/%d/cmdline" % compiler[2], "rb") as f:
                self.assertIn(self.tmp.encode(), f.read(), "the compiler's driver is not the rebuild's")
            signal.pidfd_send_signal(driver, signal.SIGKILL)
        finally:
            os.close(driver)
        _, err = run.communicate(timeout=300)
        err = err.decode()
        self.assertEqual(run.returncode, 1, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, "^reproduce.sh: the release tools do not build: ")
        self.assertEqual(os.listdir(self.tmp), [], "a compile's temporary file in the caller's TMPDIR")
        print("says, for a compile cut off: " + err.strip())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("table", choices=["records", "published", "messages"])
    for option in ("--buildinfo", "--release", "--host-tools", "--signed", "--cert", "--key", "--sign-script"):
        parser.add_argument(option)
    ARGS, rest = parser.parse_known_args()
    case = {"records": Records, "published": Published, "messages": Messages}[ARGS.table]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
