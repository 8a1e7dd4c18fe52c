#!/usr/bin/env python3
"""Authenticode signing of the shipped updater, with a throwaway self-signed
code-signing certificate made here by openssl (never kept anywhere else).

    signing_test.py setup --work DIR --updater EXE --sign-script SignProgram.cmake
    signing_test.py table --work DIR --updater EXE --sign-script SignProgram.cmake --records DIR
                          --pcktool PCKTOOL --release DIR --source DIR --host-tools DIR

"setup" makes the certificate, its key, a PKCS#12 file and its password file
in DIR and signs EXE into DIR/quarendale-update-signed.exe, as the build
does; the PE checks and a Wine run take that file. "table" checks signing
itself.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pefile  # Debian's python3-pefile: run with /usr/bin/python3

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import signers  # noqa: E402
import update_plan  # noqa: E402
import updater_copies  # noqa: E402

ARGS = None
EPOCH = None  # the fixed signing time: set once the certificate is valid


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True, env=env)


def make_signer(folder):
    os.makedirs(folder, exist_ok=True)
    cert, key, p12, password = (os.path.join(folder, n) for n in ("cert.pem", "key.pem", "signer.p12", "password"))
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
               "-days", "30", "-subj", "/CN=quarendale throwaway test signer",
               "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature")
    assert made.returncode == 0, made.stderr
    with open(password, "w") as f:
        f.write("throwaway-%d\n" % os.getpid())
    made = run("openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", p12, "-passout", "file:" + password)
    assert made.returncode == 0, made.stderr
    # A signing time within the certificate's validity, the same for every
    # signature made here.
    global EPOCH
    EPOCH = EPOCH or str(int(time.time()))
    return {"cert": cert, "key": key, "p12": p12, "password": password}


def make_certificate(folder, subject, *extensions):
    """A throwaway self-signed certificate and its key: their paths."""
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    options = [arg for extension in extensions for arg in ("-addext", extension)]
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
               "-days", "30", "-subj", subject, *options)
    assert made.returncode == 0, made.stderr
    return cert, key


def sign(source, out, signer, pem=False, password=None):
    options = [f"-DIN={source}", f"-DOUT={out}", f"-DVERIFY_CA={signer['cert']}",
               "-DDESCRIPTION=quarendale 1.01 update", "-DURL=https://quarendale.invalid/update"]
    if pem:
        options += [f"-DCERT={signer['cert']}", f"-DKEY={signer['key']}"]
    else:
        options += [f"-DPKCS12={signer['p12']}", f"-DPASSWORD_FILE={password or signer['password']}"]
    options.append(f"-DSOURCE_DATE_EPOCH={EPOCH}")
    return run("cmake", *options, "-P", ARGS.sign_script)


def one_line(text):
    """CMake's messages as one line: it wraps and indents them."""
    return " ".join(text.split())


def verify(path, signer):
    return run("osslsigncode", "verify", "-in", path, "-CAfile", signer["cert"])


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="signing-")
        cls.signer = make_signer(os.path.join(cls.scratch, "signer"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def out(self, name):
        return os.path.join(self.scratch, name)

    def test_both_kinds_of_key_sign_a_copy_that_verifies(self):
        for pem in (False, True):
            with self.subTest(pem=pem):
                out = self.out(f"signed-{pem}.exe")
                done = sign(ARGS.updater, out, self.signer, pem=pem)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(verify(out, self.signer).returncode, 0)
                with open(ARGS.updater, "rb") as a, open(out, "rb") as b:
                    self.assertGreater(len(b.read()), len(a.read()))

    def test_the_same_time_signs_to_the_same_bytes(self):
        first, second = self.out("again-1.exe"), self.out("again-2.exe")
        for out in (first, second):
            self.assertEqual(sign(ARGS.updater, out, self.signer).returncode, 0)
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_a_changed_byte_in_a_record_fails_the_check(self):
        signed = self.out("to-change.exe")
        self.assertEqual(sign(ARGS.updater, signed, self.signer).returncode, 0)
        with open(os.path.join(ARGS.records, "FOG01.PCK"), "rb") as f:
            record = f.read()
        with open(signed, "rb") as f:
            data = bytearray(f.read())
        at = data.find(record)
        self.assertGreater(at, 0)
        data[at + len(record) // 2] ^= 0x01
        changed = self.out("changed.exe")
        with open(changed, "wb") as f:
            f.write(data)
        checked = verify(changed, self.signer)
        self.assertNotEqual(checked.returncode, 0, checked.stdout)

    def signed_copy(self, name):
        """A signed copy of the updater: its path, its bytes, and its certificate table's offset and size."""
        signed = self.out(name)
        self.assertEqual(sign(ARGS.updater, signed, self.signer).returncode, 0)
        with open(signed, "rb") as f:
            data = f.read()
        return (signed, data) + updater_copies.certificate_table(data)

    def test_inspect_reads_the_signed_copy(self):
        signed, data, at, size = self.signed_copy("inspected.exe")
        signature = updater_copies.signature_size(data, at)
        self.assertLess(signature + 8, size)  # padded: the table's size is not the signature's
        listed = run(ARGS.pcktool, "inspect", signed)
        self.assertEqual((listed.returncode, listed.stderr), (0, ""))
        self.assertTrue(listed.stdout.splitlines()[-1].endswith(f"; signature present ({signature} bytes), not verified"),
                        listed.stdout.splitlines()[-1])
        compared = run(ARGS.pcktool, "inspect", signed, "--against", ARGS.release)
        self.assertEqual(compared.returncode, 0, compared.stdout)

    def installation(self):
        """The release laid out as the update lays it out, made once."""
        install = self.out("installation")
        if not os.path.isdir(install):
            flat = self.out("installation-flat")
            made = run(ARGS.pcktool, "inspect", ARGS.updater, "--extract", flat)
            self.assertEqual(made.returncode, 0, made.stderr)
            for row in update_plan.read_plan(ARGS.pcktool):
                os.makedirs(os.path.join(install, row.folder), exist_ok=True)
                os.rename(os.path.join(flat, row.name), os.path.join(install, row.folder, row.name))
            os.rmdir(flat)
        return install

    def test_inspect_names_a_certificate_table_that_is_not_one_signature(self):
        _, data, at, size = self.signed_copy("signed-table.exe")
        end, signature = at + size, updater_copies.signature_size(data, at)
        self.assertEqual(end, len(data))
        entry = f"the entry at byte {at} of its certificate table"
        cases = [
            ("as signed", None, []),
            ("320 bytes grown inside the entry", updater_copies.grown_entry,
             [f"{entry} is {size + 320} bytes, {size + 320 - 8 - signature} more than its {signature}-byte "
              "signature and header take (at most 7 bytes of padding belong there)"]),
            ("a second entry", updater_copies.second_entry,
             [f"its certificate table holds 2 entries where one signature belongs (the second at byte {end})"]),
            ("bytes after the table", updater_copies.bytes_after,
             [f"320 bytes follow its certificate table, which ends at byte {end}; the signature must end the file"]),
            ("nonzero padding", updater_copies.nonzero_padding,
             [f"its certificate table has a nonzero byte at byte {at + 8 + signature}, in the "
              f"{size - 8 - signature} bytes of padding after its signature"]),
            ("a table size 8 bytes short", updater_copies.table_size_short,
             [f"its certificate table is {size - 8} bytes in the directory, but its entry at byte {at} claims "
              f"{size} bytes, to byte {end}, past the table's end at byte {end - 8}",
              f"8 bytes follow its certificate table, which ends at byte {end - 8}; the signature must end the file"]),
            ("a table size 4 bytes long", updater_copies.table_size_long,
             [f"its certificate table is {size + 4} bytes in the directory, but its entries take {size}; "
              "the 4 bytes after them are too few for another entry"]),
            ("a signature longer than its entry", updater_copies.signature_longer_than_entry,
             [f"the signature in {entry} is {signature + 16} bytes by its DER header, more than the {size - 8} "
              "its entry holds"]),
            ("an X.509 entry", updater_copies.x509_entry,
             [f"{entry} is of type 1, revision 0x0200, not an Authenticode signature (type 2, PKCS#7 signed data, "
              "revision 0x0200)"]),
        ]
        never = self.out("never")
        for name, change, faults in cases:
            copy = self.out(name.replace(" ", "-") + ".exe")
            changed = bytearray(data)
            if change:
                change(changed)
            with open(copy, "wb") as f:
                f.write(changed)
            status = 1 if faults else 0
            named = "".join(f"pcktool: {copy}: {line}\n" for line in faults)
            with self.subTest(name, form="listing"):
                listed = run(ARGS.pcktool, "inspect", copy)
                self.assertEqual((listed.returncode, listed.stderr), (status, named))
                self.assertTrue(all("certificate table" in line for line in faults))
            for form, folder in (("--against", ARGS.release), ("--installed", self.installation())):
                with self.subTest(name, form=form):
                    compared = run(ARGS.pcktool, "inspect", copy, form, folder)
                    self.assertEqual((compared.returncode, compared.stderr), (status, named), compared.stdout)
                    self.assertTrue(compared.stdout.endswith(": 0 differences\n"), compared.stdout)
            with self.subTest(name, form="--extract"):
                shutil.rmtree(never, ignore_errors=True)  # left by a case that failed
                extracted = run(ARGS.pcktool, "inspect", copy, "--extract", never)
                self.assertEqual(extracted.returncode, status, extracted.stderr)
                if faults:
                    self.assertEqual(extracted.stderr, named.replace("\n", "; nothing written\n"))
                    self.assertFalse(os.path.exists(never))
                else:
                    self.assertEqual(len(os.listdir(never)), 93)
                    shutil.rmtree(never)

    def assertNamedInEveryForm(self, copy, faults):
        """pcktool inspect in its four forms names each of faults (patterns a line must match whole), one line
        each, and gives exit status 1; none, exit status 0."""
        status = 1 if faults else 0

        def assertLines(stderr, end=""):
            lines = stderr.splitlines()
            self.assertEqual(len(lines), len(faults), stderr)
            for line, fault in zip(lines, faults):
                self.assertRegex(line, "^" + re.escape(f"pcktool: {copy}: ") + fault + re.escape(end) + "$")
        listed = run(ARGS.pcktool, "inspect", copy)
        self.assertEqual(listed.returncode, status, listed.stderr)
        assertLines(listed.stderr)
        for form, folder in (("--against", ARGS.release), ("--installed", self.installation())):
            compared = run(ARGS.pcktool, "inspect", copy, form, folder)
            self.assertEqual(compared.returncode, status, form + ": " + compared.stderr)
            assertLines(compared.stderr)
            self.assertTrue(compared.stdout.endswith(": 0 differences\n"), compared.stdout)
        never = self.out("never")
        shutil.rmtree(never, ignore_errors=True)  # left by a case that failed
        extracted = run(ARGS.pcktool, "inspect", copy, "--extract", never)
        self.assertEqual(extracted.returncode, status, extracted.stderr)
        if faults:
            assertLines(extracted.stderr, "; nothing written")
            self.assertFalse(os.path.exists(never))
        else:
            self.assertEqual(len(os.listdir(never)), 93)
            shutil.rmtree(never)

    def osslsigncode(self, name, *options, source=None, command="sign"):
        """A copy signed by osslsigncode itself with the throwaway signer at the fixed signing time, or (command
        "add") source changed by it."""
        out = self.out(name)
        signer = ["-certs", self.signer["cert"], "-key", self.signer["key"], "-time", EPOCH] if command == "sign" else []
        done = run("osslsigncode", command, *signer, *options, "-in", source or ARGS.updater, "-out", out)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return out

    def test_inspect_names_a_signature_that_carries_more_than_a_signature(self):
        signed, data, at, _ = self.signed_copy("to-carry-more.exe")
        tsa_cert, tsa_key = make_certificate(self.out("tsa"), "/CN=quarendale throwaway time stamp authority",
                                             "extendedKeyUsage=critical,timeStamping")
        extra, _ = make_certificate(self.out("extra"), "/CN=a certificate no chain here needs")
        blob = self.osslsigncode("blob.exe", "-addUnauthenticatedBlob", source=signed, command="add")

        def changed(name, change, source=None):
            with open(source or signed, "rb") as f:
                copy = bytearray(f.read())
            change(copy)
            path = self.out(name)
            with open(path, "wb") as f:
                f.write(copy)
            return path

        def blob_text(copy):
            """88 bytes of the blob's filler replaced by text: a URL and a second stage."""
            where = copy.find(b"---BEGIN_BLOB---") + 16
            text = b"https://quarendale.invalid/second-stage.exe?then-run-it-with-these-words-of-anyone's-choice"[:88]
            self.assertEqual(copy[where:where + 88], bytes(88))
            copy[where:where + 88] = text
            updater_copies.fix_checksum(copy)

        def checksum_of(path):
            with open(path, "rb") as f:
                return pefile.PE(data=f.read(), fast_load=True).generate_checksum()

        attribute = r"its signature carries an unauthenticated attribute of type {} \(\d+ bytes at byte \d+\), which is no time stamp"
        patched = changed("checksum-patched.exe", updater_copies.set_checksum(0xDEADBEEF))
        count = data[at + 9] & 0x7F
        cases = [("as the build signs it", signed, [])]
        if signers.has_own_time_stamp_authority():
            cases.append(("time-stamped by osslsigncode's own time stamp authority",
                          self.osslsigncode("time-stamped.exe", "-TSA-certs", tsa_cert, "-TSA-key", tsa_key,
                                            "-TSA-time", EPOCH), []))
        else:
            print("time-stamped by osslsigncode's own time stamp authority: " + signers.NO_OWN_TIME_STAMP_AUTHORITY)
        cases += [
            ("osslsigncode's unauthenticated blob", blob, [attribute.format(r"1\.3\.6\.1\.4\.1\.42921\.1\.2\.1")]),
            ("the blob with 88 of its bytes replaced by text", changed("blob-text.exe", blob_text, source=blob),
             [attribute.format(r"1\.3\.6\.1\.4\.1\.42921\.1\.2\.1")]),
            ("an unauthenticated attribute of 64 KB",
             changed("64-kb.exe", updater_copies.unauthenticated_attribute(
                 "1.3.6.1.4.1.55555.1", b"\x04\x83\x01\x00\x00" + bytes(65536))),
             [attribute.format(r"1\.3\.6\.1\.4\.1\.55555\.1")]),
            ("a second signature nested in the first", self.osslsigncode("nested.exe", "-nest", source=signed),
             [attribute.format(r"1\.3\.6\.1\.4\.1\.311\.2\.4\.1")]),
            ("a certificate beyond its signer's chain", self.osslsigncode("extra-certificate.exe", "-ac", extra),
             [r"its signature carries certificate [12] of 2 \(\d+ bytes at byte \d+\), which is neither its signer's "
              r"nor an issuer of one in its chain"]),
            ("a PE checksum that is not the file's", patched,
             [re.escape(f"its PE checksum is 0xDEADBEEF, not the file's 0x{checksum_of(patched):08X}")]),
            ("DER with a non-minimal length", changed("long-length.exe", updater_copies.long_form_length),
             [re.escape(f"its signature is not canonical DER: the length at byte {at + 8} takes {count + 2} bytes "
                        f"where {count + 1} do")]),
        ]
        for name, copy, faults in cases:
            with self.subTest(name):
                self.assertNamedInEveryForm(copy, faults)

    def test_inspect_names_a_record_changed_in_a_signed_copy(self):
        signed = self.out("signed-to-change.exe")
        self.assertEqual(sign(ARGS.updater, signed, self.signer).returncode, 0)
        changed = self.out("signed-changed.exe")
        updater_copies.write_changed("main-literal", signed, changed)
        listed = run(ARGS.pcktool, "inspect", changed)
        self.assertEqual(listed.returncode, 1)
        self.assertIn("signature present", listed.stdout.splitlines()[-1])
        self.assertRegex(listed.stderr, r"^pcktool: .*: record MAIN\.PCK changed after the build \(")
        compared = run(ARGS.pcktool, "inspect", changed, "--against", ARGS.release)
        self.assertEqual(compared.returncode, 1, compared.stdout)
        self.assertIn("main.mes: record MAIN.PCK changed after the build", compared.stdout)

    def test_inspect_names_a_signed_copy_cut_at_or_inside_its_certificate_table(self):
        signed = self.out("signed-to-cut.exe")
        self.assertEqual(sign(ARGS.updater, signed, self.signer).returncode, 0)
        with open(signed, "rb") as f:
            data = f.read()
        table_at, table_size = updater_copies.certificate_table(data)
        self.assertEqual(table_at + table_size, len(data))
        for end in (table_at, table_at + table_size // 2, len(data) - 1):
            with self.subTest(end=end):
                cut = self.out(f"cut-{end}.exe")
                with open(cut, "wb") as f:
                    f.write(data[:end])
                listed = run(ARGS.pcktool, "inspect", cut)
                self.assertEqual(listed.returncode, 1)
                self.assertEqual(listed.stderr,
                                 f"pcktool: {cut}: its certificate table runs past the end of the file "
                                 f"({table_size} bytes at byte {table_at}; the file ends at byte {end})\n")
                self.assertTrue(listed.stdout.splitlines()[-1].endswith(
                    f"; signature cut short (its table of {table_size} bytes runs past the end of the file)"),
                    listed.stdout)
                compared = run(ARGS.pcktool, "inspect", cut, "--against", ARGS.release)
                self.assertEqual(compared.returncode, 1, compared.stdout)
                self.assertIn("its certificate table runs past the end of the file", compared.stderr)

    def test_a_wrong_password_signs_nothing(self):
        wrong = self.out("wrong-password")
        with open(wrong, "w") as f:
            f.write("not-the-password\n")
        out = self.out("never.exe")
        done = sign(ARGS.updater, out, self.signer, password=wrong)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("signing failed", one_line(done.stderr))
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(out + ".partial"))

    def test_the_password_is_the_first_line_of_its_file(self):
        for ending in ("\n", "\r\n", ""):
            with self.subTest(ending=repr(ending)):
                lines = self.out("password-lines")
                with open(self.signer["password"]) as f:
                    password = f.readline().rstrip("\n")
                with open(lines, "w", newline="") as f:
                    f.write(password + ending + ("a second line" + ending if ending else ""))
                done = sign(ARGS.updater, self.out("first-line.exe"), self.signer, password=lines)
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_failed_signing_leaves_no_earlier_signed_copy(self):
        out = self.out("replaced.exe")
        self.assertEqual(sign(ARGS.updater, out, self.signer).returncode, 0)
        wrong = self.out("wrong-again")
        with open(wrong, "w") as f:
            f.write("not-the-password\n")
        self.assertNotEqual(sign(ARGS.updater, out, self.signer, password=wrong).returncode, 0)
        self.assertFalse(os.path.exists(out))

    def test_the_check_goes_by_osslsigncode_s_verdicts_on_the_signature_and_its_time_stamp(self):
        cert, key = signers.code_signer(self.out("error-games"), "/CN=Terror Tales Error Games")
        authority = signers.time_stamp_authority(self.out("time-stamp-authority"))
        both = signers.concatenated(self.out("both-roots.pem"), cert, authority["root"])
        stamp = [f"-DTSA_CERTS={authority['chain']}", f"-DTSA_KEY={authority['key']}"]
        epoch = str(int(time.time()))  # within these certificates' validity
        cases = [
            ("a subject and a description with Error and failure in them", [f"-DVERIFY_CA={cert}"], None),
            ("a time stamp, its root in VERIFY_TSA_CA", stamp + [f"-DVERIFY_CA={cert}",
                                                                f"-DVERIFY_TSA_CA={authority['root']}"], None),
            ("a time stamp, its root in VERIFY_CA with the signer's", stamp + [f"-DVERIFY_CA={both}"], None),
            ("a time stamp whose root neither names", stamp + [f"-DVERIFY_CA={cert}"],
             "the signed copy does not verify (its time stamp: Timestamp Server Signature verification: failed)"),
        ]
        if not signers.has_own_time_stamp_authority():
            for what, options, _ in cases:
                if stamp[0] in options:
                    print("%s: %s" % (what, signers.NO_OWN_TIME_STAMP_AUTHORITY))
            cases = [case for case in cases if stamp[0] not in case[1]]
        for what, options, fault in cases:
            with self.subTest(what):
                out = self.out("verdict.exe")
                done = run("cmake", f"-DIN={ARGS.updater}", f"-DOUT={out}", f"-DCERT={cert}", f"-DKEY={key}",
                           "-DDESCRIPTION=fixes the save failure", f"-DSOURCE_DATE_EPOCH={epoch}", *options,
                           "-P", ARGS.sign_script)
                if fault:
                    self.assertNotEqual(done.returncode, 0, done.stderr)
                    self.assertIn(f"{out}: {fault}", one_line(done.stderr))
                    self.assertFalse(os.path.exists(out))
                    self.assertFalse(os.path.exists(out + ".partial"))
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    verdicts = run("osslsigncode", "verify", "-in", out, "-CAfile", both, "-TSA-CAfile", both)
                    self.assertEqual(verdicts.returncode, 0, verdicts.stdout)
                    self.assertEqual("Timestamp Server Signature verification: ok" in verdicts.stdout.splitlines(),
                                     "TSA_CERTS" in " ".join(options), verdicts.stdout)
                    os.unlink(out)

    def test_a_signing_file_that_is_not_there_stops_the_configuration(self):
        absent = os.path.join(self.scratch, "absent.p12")
        build = os.path.join(self.scratch, "configured")
        done = run("cmake", "-S", ARGS.source, "-B", build, "--preset", "release",
                   f"-DQUARENDALE_HOST_TOOLS_DIR={ARGS.host_tools}", f"-DQUARENDALE_SIGN_PKCS12={absent}",
                   f"-DQUARENDALE_SIGN_PASSWORD_FILE={self.signer['password']}")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(f"QUARENDALE_SIGN_PKCS12: {absent} does not exist", one_line(done.stderr))


def setup():
    signer = make_signer(os.path.join(ARGS.work, "signer"))
    out = os.path.join(ARGS.work, "quarendale-update-signed.exe")
    done = sign(ARGS.updater, out, signer)
    if done.returncode != 0:
        sys.exit(done.stderr)
    print(f"signed {out} ({os.path.getsize(out)} bytes)")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("setup", "table"))
    parser.add_argument("--work", required=True)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--sign-script", required=True)
    parser.add_argument("--records")
    parser.add_argument("--pcktool")
    parser.add_argument("--release")
    parser.add_argument("--source")
    parser.add_argument("--host-tools")
    ARGS, rest = parser.parse_known_args()
    if shutil.which("osslsigncode") is None or shutil.which("openssl") is None:
        print("skipped: osslsigncode or openssl missing (scripts/install-deps.sh installs them)")
        sys.exit(77)
    if ARGS.mode == "setup":
        setup()
    else:
        unittest.main(argv=[sys.argv[0], "-v"] + rest)
