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
             more than the file built plus its one signature, under a record
             whose program sha256 is all zeros, whose signed file is the good
             copy and whose cmake version is changed by hand: each bad copy is
             named, only the good one has a success line, the zero sha256 is a
             difference that names cmake as the likely cause, and the run exits 1.

  messages   what a stranger meets on the way, each one line of the script's
             own: a --sources folder that is not there, a ';' in the release
             folder's path or in TMPDIR (which cmake would split), a FIFO and
             a folder in release files' places, named as such, and Ctrl-C
             while the release tools build.

Every run leaves its scratch folder's parent (TMPDIR) empty.

    rebuild_cases.py records|published|messages --buildinfo FILE --release DIR --host-tools DIR
                     [--signed EXE --cert PEM --key PEM --sign-script SignProgram.cmake]
"""

import argparse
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
import updater_copies  # noqa: E402

ARGS = None


def reproduce(*arguments, tmp):
    env = dict(os.environ, TMPDIR=tmp, LC_ALL="C.UTF-8")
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


class Published(unittest.TestCase):
    def test_only_the_file_built_plus_one_signature_passes(self):
        work = tempfile.mkdtemp(prefix="rebuild-published-")
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        try:
            self.check(work, tmp)
        finally:
            shutil.rmtree(work)

    def sign(self, source, out, cert, key, epoch):
        made = subprocess.run(["cmake", "-DIN=" + source, "-DOUT=" + out, "-DCERT=" + cert, "-DKEY=" + key,
                               "-DVERIFY_CA=" + cert, "-DSOURCE_DATE_EPOCH=" + epoch, "-P", ARGS.sign_script], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)

    def check(self, work, tmp):
        good = ARGS.signed
        built = os.path.join(os.path.dirname(ARGS.buildinfo), "quarendale-update.exe")
        bad = {}
        # Why each bad copy must be named.
        reason = {"certificate-table-grown": "more than the one signature",
                  "second-certificate-entry": "more than the one signature",
                  "bytes-after-certificate-table": "320 bytes follow its certificate table",
                  "nested": "a second, nested signature",
                  "signed over another program": "its signature removed, sha256 [0-9a-f]{64}, not the file built",
                  "not the signed file recorded": "recorded for the signed file"}
        for change in updater_copies.SIGNATURE_CHANGES:
            bad[change] = os.path.join(work, change + ".exe")
            updater_copies.write_changed(change, good, bad[change])
        # A second signature nested in the good one, by a key nobody trusts.
        other_cert, other_key = os.path.join(work, "other-cert.pem"), os.path.join(work, "other-key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", other_key,
                               "-out", other_cert, "-days", "30", "-subj", "/CN=untrusted nested signer",
                               "-addext", "extendedKeyUsage=codeSigning"], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        bad["nested"] = os.path.join(work, "nested.exe")
        made = subprocess.run(["osslsigncode", "sign", "-nest", "-certs", other_cert, "-key", other_key,
                               "-in", good, "-out", bad["nested"]], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        # Another program, one byte apart, signed with the trusted key: it verifies.
        other = os.path.join(work, "other-program.exe")
        data = bytearray(open(built, "rb").read())
        data[100] ^= 1
        open(other, "wb").write(data)
        bad["signed over another program"] = os.path.join(work, "other-program-signed.exe")
        self.sign(other, bad["signed over another program"], ARGS.cert, ARGS.key, str(int(time.time())))
        # The file built, signed again at another time: it verifies, but is not the signed file recorded.
        bad["not the signed file recorded"] = os.path.join(work, "signed-again.exe")
        self.sign(built, bad["not the signed file recorded"], ARGS.cert, ARGS.key, str(int(time.time()) + 1))

        text = open(ARGS.buildinfo, encoding="utf-8").read()
        good_sha = hashlib.sha256(open(good, "rb").read()).hexdigest()
        size = os.path.getsize(good)
        text = re.sub(r"^ [0-9a-f]{64} ([0-9]+) quarendale-update\.exe\n(?: .* quarendale-update-signed\.exe\n)?",
                      lambda m: " %s %s quarendale-update.exe\n %s %d quarendale-update-signed.exe\n"
                      % ("0" * 64, m.group(1), good_sha, size), text, flags=re.M)
        text, count = re.subn(r"^ cmake \(= ([^)]*)\)", r" cmake (= \1~by-hand)", text, flags=re.M)
        self.assertEqual(count, 1, "the record names no cmake")
        record = os.path.join(work, "BUILDINFO")
        open(record, "w", encoding="utf-8").write(text)

        result = reproduce("--sources", REPO, "--host-tools", ARGS.host_tools, "--ca", ARGS.cert, record, ARGS.release,
                           good, *bad.values(), tmp=tmp)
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
        self.assertEqual(os.listdir(tmp), [], "the scratch folder was left")


class Messages(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rebuild-messages-")
        self.tmp = os.path.join(self.work, "tmp")
        os.mkdir(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_each_fault_on_the_way_is_one_line_of_its_own(self):
        semicolon = os.path.join(self.work, "release;touch x")
        shutil.copytree(ARGS.release, semicolon)
        semicolon_tmp = os.path.join(self.work, "tmp;touch x")
        os.mkdir(semicolon_tmp)
        cases = [
            ("--sources at a missing folder", ["--sources", os.path.join(self.work, "missing"), ARGS.buildinfo,
                                               ARGS.release], self.tmp, re.escape(os.path.join(self.work, "missing")) + ": no such folder"),
            ("a ';' in the release folder's path", [ARGS.buildinfo, semicolon], self.tmp,
             re.escape(semicolon) + ": the release folder: a ';'"),
            ("a ';' in TMPDIR", [ARGS.buildinfo, ARGS.release], semicolon_tmp,
             re.escape(semicolon_tmp) + ": the scratch folder's parent"),
        ]
        for what, arguments, tmp, message in cases:
            with self.subTest(what=what):
                result = reproduce("--host-tools", ARGS.host_tools, *arguments, tmp=tmp)
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertRegex(err, "^reproduce.sh: " + message)
                self.assertEqual(os.listdir(tmp), [])
                print("says, for %s: %s" % (what, err.strip()))

    def test_an_entry_in_a_release_file_s_place_is_named_by_its_kind(self):
        release = os.path.join(self.work, "release")
        shutil.copytree(ARGS.release, release)
        names = sorted(os.listdir(release))
        fifo, folder = names[1], names[2]
        os.unlink(os.path.join(release, fifo))
        os.mkfifo(os.path.join(release, fifo))
        os.unlink(os.path.join(release, folder))
        os.mkdir(os.path.join(release, folder))
        result = reproduce("--sources", REPO, "--host-tools", ARGS.host_tools, ARGS.buildinfo, release, tmp=self.tmp)
        err = result.stderr.decode()
        self.assertEqual(result.returncode, 1, err)
        self.assertRegex(err, r"release file %s: recorded \([^)]*\), here \(a FIFO\)" % re.escape(fifo))
        self.assertRegex(err, r"release file %s: recorded \([^)]*\), here \(a folder\)" % re.escape(folder))
        self.assertIn("not building", err)
        self.assertEqual(os.listdir(self.tmp), [])
        print("says, for a FIFO and a folder in files' places: " + " / ".join(
            line for line in err.splitlines() if "here (a" in line))

    def test_ctrl_c_while_the_tools_build_says_it_was_interrupted(self):
        env = dict(os.environ, TMPDIR=self.tmp)
        run = subprocess.Popen([os.path.join(REPO, "scripts", "reproduce.sh"), "--sources", REPO, ARGS.buildinfo,
                                ARGS.release], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                               start_new_session=True)
        for line in run.stdout:
            if line.startswith(b"sources:"):
                break
        # Well into the configuration or the build of the release tools.
        time.sleep(3)
        os.killpg(run.pid, signal.SIGINT)
        _, err = run.communicate(timeout=120)
        err = err.decode()
        self.assertEqual(run.returncode, 130, err)
        self.assertIn("reproduce.sh: interrupted", err)
        self.assertNotIn("do not build", err)
        self.assertNotIn("cannot be configured", err)
        self.assertEqual(os.listdir(self.tmp), [], "the scratch folder was left")
        print("says, for Ctrl-C: " + err.strip().splitlines()[-1])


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
