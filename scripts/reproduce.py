"""Builds again what a release build's BUILDINFO records, in a scratch folder
of its own, and says whether it comes out the same:
  1. the record: every field held to its strict form before anything else
     is done (a BUILDINFO may come from anyone);
  2. the packages that made the bytes: each one installed here at another
     version, or not at all, is named; the rebuild goes on, and when the
     bytes differ those packages are named again as the likely cause;
  3. the sources: the recorded commit, taken from this repository (or the
     sources in DIR with --sources, for a tree with changes);
  4. the release folder: listed by the store builder of those sources and
     held to the recorded listing, each file that differs named; nothing is
     built when it differs, unless --go-on;
  5. the build, with the recorded SOURCE_DATE_EPOCH and options, and its
     file held to the recorded sha256;
  6. each published file given: the file built itself, or the file built
     plus exactly one Authenticode signature: its certificate table holds
     that one signature (with at most 7 bytes of zero padding) and ends the
     file, the signature has no nested one, removing it (osslsigncode
     remove-signature) gives the file built byte for byte, and it verifies
     (against the system's certificate authorities, or --ca FILE); and it is
     the signed file recorded, when one is.
Prints one line on stderr for each difference and exits 0 only when there
is none (1 otherwise, 2 for a wrong command line).

  scripts/reproduce.sh [--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--jobs N] [--keep]
                       BUILDINFO RELEASE_DIR [PUBLISHED.exe...]

--host-tools DIR uses release tools built already from the same sources
(DIR/payload-store-builder, ...) in place of building them; --keep leaves
the scratch folder.
"""

import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from buildrecord import RecordFault, listing_sha256, read, shown  # noqa: E402

ME = "reproduce.sh"
REPO = Path(__file__).resolve().parent.parent
USAGE = ("usage: %s [--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--jobs N] [--keep] "
         "BUILDINFO RELEASE_DIR [PUBLISHED.exe...]" % ME)
SIGNER = "osslsigncode"


class Stop(Exception):
    """A fault after which nothing more can be checked; its message is the line to print."""


class Interrupted(Exception):
    pass


def say(text):
    print(shown(text), flush=True)


class Verdict:
    def __init__(self):
        self.differences = 0

    def differ(self, text):
        print("%s: %s" % (ME, shown(text)), file=sys.stderr, flush=True)
        self.differences += 1


def usage(problem=None):
    if problem:
        print("%s: %s" % (ME, shown(problem)), file=sys.stderr)
    print(USAGE, file=sys.stderr)
    sys.exit(2)


def parse_arguments(argv):
    options = {"go_on": False, "sources": None, "host_tools": None, "ca": None, "jobs": "4", "keep": False}
    valued = {"--sources": "sources", "--host-tools": "host_tools", "--ca": "ca", "--jobs": "jobs"}
    words = list(argv)
    while words and words[0].startswith("-"):
        word = words.pop(0)
        if word == "--":
            break
        if word in ("--help", "-h"):
            print(__doc__.rstrip())
            sys.exit(0)
        if word == "--go-on":
            options["go_on"] = True
        elif word == "--keep":
            options["keep"] = True
        elif word in valued:
            if not words:
                usage("%s needs a value" % word)
            options[valued[word]] = words.pop(0)
        else:
            usage("unknown option %s" % word)
    if len(words) < 2:
        usage()
    if not re.fullmatch(r"[1-9][0-9]{0,2}", options["jobs"]):
        usage("--jobs: '%s' is not a number of jobs from 1 to 999" % options["jobs"])
    options["buildinfo"], options["release"], options["published"] = words[0], words[1], words[2:]
    return options


def cmake_path(path, what):
    """path, absolute, once it is fit for a cmake command line: a ';' would split it into a list."""
    path = os.path.realpath(path)
    if ";" in path or not path.isprintable():
        raise Stop("%s: %s: a ';' or a control byte in the path, which cmake cannot be given" % (path, what))
    return path


def existing(path, kind):
    if not os.path.exists(path):
        raise Stop("%s: no such %s" % (path, kind))
    if not (os.path.isdir(path) if kind == "folder" else os.path.isfile(path)):
        raise Stop("%s: not a %s" % (path, "folder" if kind == "folder" else "regular file"))
    return os.path.realpath(path)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(command, log, env=None):
    """Runs command (a list: no shell), its output appended to log; True when it succeeded."""
    with open(log, "ab") as out:
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              env=env).returncode == 0


def log_tail(log, lines=20):
    with open(log, "rb") as f:
        tail = f.read().decode("utf-8", "replace").splitlines()[-lines:]
    for line in tail:
        print(shown(line), file=sys.stderr)


# --- the packages ---------------------------------------------------------

def installed_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "--", package],
                            capture_output=True, text=True)
    status, _, version = result.stdout.partition(" ")
    return version if result.returncode == 0 and status == "installed" else ""


def compare_packages(record):
    """Names each package here at another version; returns their descriptions."""
    others = []
    for name, recorded in record.packages:
        here = installed_version(name)
        if here == recorded:
            continue
        role = " (the signer: it makes no byte that is compared)" if name.split(":")[0] == SIGNER else ""
        say("package %s: recorded %s, here %s%s" % (name, recorded, here or "not installed", role))
        if not role:
            others.append("%s (recorded %s, here %s)" % (name, recorded, here or "not installed"))
    say("toolchain: %d packages, %s" % (
        len(record.packages),
        "each at its recorded version" if not others else "%d at other versions here: the bytes decide" % len(others)))
    return others


# --- the sources and the build ----------------------------------------------

def take_sources(record, sources, scratch, verdict):
    target = scratch / "sources"
    if sources:
        def leave_out(folder, names):
            return [n for n in names if n in ("build", ".git")] if Path(folder) == Path(sources) else []
        try:
            shutil.copytree(sources, target, symlinks=True, ignore=leave_out)
        except (OSError, shutil.Error) as e:
            raise Stop("%s: cannot copy the sources: %s" % (sources, e))
        say("sources: %s as they stand, in place of commit %s (%s)" % (sources, record.commit, record.tree))
        return target
    if record.commit == "unknown":
        raise Stop("the build's commit is unknown (its sources were no git work tree): give them with --sources")
    known = subprocess.run(["git", "-C", str(REPO), "cat-file", "-e", record.commit + "^{commit}"],
                           capture_output=True).returncode == 0
    if not known:
        raise Stop("commit %s is not in %s (fetch it, or give the sources with --sources)" % (record.commit, REPO))
    if record.tree != "clean":
        verdict.differ("the build was made from commit %s with changes beyond it (Source-Tree: %s): "
                       "building the commit alone" % (record.commit, record.tree))
    log = scratch / "git.log"
    if not (run(["git", "clone", "-q", "--shared", "--no-checkout", "--", str(REPO), str(target)], log) and
            run(["git", "-C", str(target), "checkout", "-q", "--detach", record.commit], log)):
        log_tail(log)
        raise Stop("cannot check out commit %s" % record.commit)
    say("sources: commit %s" % record.commit)
    return target


def build_environment(record):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    if record.epoch != "none":
        env["SOURCE_DATE_EPOCH"] = record.epoch
    return env


def configure(record, sources, release, host_tools, scratch):
    build = scratch / "build"
    configure = ["cmake", "-S", str(sources), "-B", str(build), "--preset", "release",
                 "-DQUARENDALE_HOST_TOOLS_DIR=" + (host_tools or "")]
    configure += ["-D%s=%s" % option for option in record.options]
    configure.append(("-DQUARENDALE_RELEASE_DIR=" if record.release_input == "release"
                      else "-DQUARENDALE_PAYLOAD_DIR=") + release)
    if not run(configure, scratch / "build.log", build_environment(record)):
        log_tail(scratch / "build.log")
        raise Stop("the build cannot be configured")
    return build


def build_target(build, target, jobs, scratch, failure):
    if not run(["cmake", "--build", str(build), "--target", target, "-j", jobs], scratch / "build.log"):
        log_tail(scratch / "build.log")
        raise Stop(failure)


# --- the release folder -------------------------------------------------------

def compare_listing(record, release, host_tools, scratch, verdict):
    """True when the folder lists as recorded; names each file that does not."""
    listing = scratch / "listing"
    input_option = "--release" if record.release_input == "release" else "--payloads"
    result = subprocess.run([str(Path(host_tools) / "payload-store-builder"), input_option, release,
                             "--fingerprint", str(listing)], capture_output=True)
    if result.returncode != 0:
        for line in result.stderr.decode("utf-8", "surrogateescape").splitlines():
            print(shown(line), file=sys.stderr)
        raise Stop("%s: cannot be listed" % release)
    text = listing.read_bytes().decode("utf-8", "surrogateescape")
    here = [line for line in text.split("\n")[:-1] if not line.startswith("#")]
    if listing_sha256(here) == record.listing_sha256:
        say("release folder: %d files as recorded (listing sha256 %s)" % (len(here), record.listing_sha256))
        return True
    # One line per file that differs, however many of its fields do.
    recorded = {line.split(" ", 1)[0]: line for line in record.listing}
    matched = set()
    for line in here:
        name = next((n for n in recorded if line.startswith(n + " ")), None)
        if name is None:
            verdict.differ("release file here, not in the recorded release: %s" % line)
            continue
        matched.add(name)
        if line != recorded[name]:
            verdict.differ("release file %s: recorded (%s), here (%s)" % (
                name, recorded[name][len(name) + 1:], line[len(name) + 1:]))
    for name in recorded:
        if name not in matched:
            verdict.differ("release file %s: recorded (%s), missing here" % (name, recorded[name][len(name) + 1:]))
    return False


# --- the published files ------------------------------------------------------

NESTED_SIGNATURE_OID = bytes.fromhex("2b060104018237020401")  # 1.3.6.1.4.1.311.2.4.1, DER
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


class NotOneSignature(Exception):
    pass


def der_item(data, at, end):
    """(tag, start of contents, end of item) of the DER item at data[at:end]."""
    if end - at < 2:
        raise NotOneSignature("its signature is cut short")
    tag, first = data[at], data[at + 1]
    at += 2
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0 or count > 4 or end - at < count:
            raise NotOneSignature("its signature is not DER")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    if length > end - at:
        raise NotOneSignature("its signature is cut short")
    return tag, at, at + length


def der_children(data, start, end):
    children = []
    while start < end:
        child = der_item(data, start, end)
        children.append(child)
        start = child[2]
    return children


def check_signature_blob(blob):
    """Raises NotOneSignature unless blob is PKCS#7 signed data with one signer and no nested signature."""
    tag, start, end = der_item(blob, 0, len(blob))
    content = der_children(blob, start, end)
    if tag != 0x30 or len(content) != 2 or content[1][0] != 0xA0:
        raise NotOneSignature("its signature is not PKCS#7 signed data")
    signed = der_children(blob, content[1][1], content[1][2])
    if len(signed) != 1 or signed[0][0] != 0x30:
        raise NotOneSignature("its signature is not PKCS#7 signed data")
    parts = der_children(blob, signed[0][1], signed[0][2])
    if not parts or parts[-1][0] != 0x31:
        raise NotOneSignature("its signature has no signers")
    signers = der_children(blob, parts[-1][1], parts[-1][2])
    if len(signers) != 1:
        raise NotOneSignature("its signature has %d signers, not one" % len(signers))
    fields = der_children(blob, signers[0][1], signers[0][2])
    if fields and fields[-1][0] == 0xA1:  # the signer's unauthenticated attributes
        for attribute in der_children(blob, fields[-1][1], fields[-1][2]):
            oid = der_children(blob, attribute[1], attribute[2])[0]
            if blob[oid[1]:oid[2]] == NESTED_SIGNATURE_OID:
                raise NotOneSignature("it holds a second, nested signature, which no rebuild vouches for")


def one_signature(data):
    """Raises NotOneSignature unless data is a 32-bit PE file whose certificate table
    holds exactly one Authenticode signature, padded with at most 7 zero bytes, and
    ends the file. Returns False for a file with no certificate table."""
    def u16(at):
        return struct.unpack_from("<H", data, at)[0]

    def u32(at):
        return struct.unpack_from("<I", data, at)[0]

    if len(data) < 0x40 or data[:2] != b"MZ":
        raise NotOneSignature("not a Windows program")
    header = u32(0x3C)
    if header + 24 + 136 > len(data) or data[header:header + 4] != b"PE\0\0" or u16(header + 24) != 0x10B:
        raise NotOneSignature("not a 32-bit Windows program")
    optional = header + 24
    if u32(optional + 92) <= 4:
        return False
    offset, size = u32(optional + 128), u32(optional + 132)
    if size == 0:
        return False
    if offset + size > len(data):
        raise NotOneSignature("its certificate table runs past the end of the file")
    if offset + size < len(data):
        raise NotOneSignature("%d bytes follow its certificate table" % (len(data) - offset - size))
    if size < 8:
        raise NotOneSignature("its certificate table is cut short")
    length, revision, kind = u32(offset), u16(offset + 4), u16(offset + 6)
    if revision != WIN_CERT_REVISION_2_0 or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        raise NotOneSignature("its certificate table's entry is not an Authenticode signature")
    _, _, blob_end = der_item(data, offset + 8, offset + size)
    signature = blob_end - offset - 8
    tail = data[blob_end:offset + size]
    if len(tail) > 7 or length > size or length < 8 + signature:
        raise NotOneSignature("its certificate table holds %d bytes (an entry of %d) where its signature is %d: "
                              "more than the one signature" % (size, length, signature))
    if any(tail):
        raise NotOneSignature("the padding after its signature is not zero")
    check_signature_blob(data[offset + 8:blob_end])
    return True


def check_published(path, built, built_sha, recorded_signed, ca, scratch, verdict):
    """One published file against the file just built; True when it holds."""
    data = Path(path).read_bytes()
    sha = hashlib.sha256(data).hexdigest()
    if sha == built_sha:
        say("published: %s is the file built itself, unsigned" % path)
        return True
    before = verdict.differences
    if recorded_signed and sha != recorded_signed:
        verdict.differ("%s: sha256 %s, recorded for the signed file %s" % (path, sha, recorded_signed))
    try:
        if not one_signature(data):
            verdict.differ("%s: sha256 %s, neither the file built (%s) nor signed" % (path, sha, built_sha))
            return False
    except NotOneSignature as e:
        verdict.differ("%s: not the file built plus one signature: %s" % (path, e))
        return False
    stripped = scratch / "published-unsigned.exe"
    stripped.unlink(missing_ok=True)
    log = scratch / "remove.log"
    if not run([SIGNER, "remove-signature", "-in", path, "-out", str(stripped)], log):
        verdict.differ("%s: its signature cannot be removed (%s remove-signature failed)" % (path, SIGNER))
        return False
    if stripped.read_bytes() != Path(built).read_bytes():
        verdict.differ("%s: its signature removed, sha256 %s, not the file built (%s)" % (
            path, sha256_of(stripped), built_sha))
        return False
    verify = [SIGNER, "verify", "-in", path] + (["-CAfile", ca] if ca else [])
    result = subprocess.run(verify, capture_output=True, text=True, errors="replace")
    failed = [line for line in (result.stdout + result.stderr).splitlines() if re.search(r"fail|error", line, re.I)]
    if result.returncode != 0 or failed:
        verdict.differ("%s: the file built plus a signature that does not verify (%s)" % (
            path, failed[0] if failed else "%s verify exit %d" % (SIGNER, result.returncode)))
        return False
    if verdict.differences > before:
        return False
    say("published: %s is the file built plus one signature, which verifies%s" % (
        path, "; it is the signed file recorded" if recorded_signed else ""))
    return True


# --- the whole run ------------------------------------------------------------

def reproduce(options, scratch):
    verdict = Verdict()
    buildinfo = existing(options["buildinfo"], "file")
    release = cmake_path(existing(options["release"], "folder"), "the release folder")
    published = [existing(p, "file") for p in options["published"]]
    sources = options["sources"] and cmake_path(existing(options["sources"], "folder"), "--sources")
    host_tools = options["host_tools"] and cmake_path(existing(options["host_tools"], "folder"), "--host-tools")
    ca = options["ca"] and existing(options["ca"], "file")
    try:
        record = read(buildinfo)
    except RecordFault as e:
        raise Stop("%s: %s" % (buildinfo, e))
    recorded_program = record.checksums["quarendale-update.exe"]

    others = compare_packages(record)
    source_tree = take_sources(record, sources, scratch, verdict)
    build = configure(record, source_tree, release, host_tools, scratch)
    if not host_tools:
        build_target(build, "quarendale_host_tools", options["jobs"], scratch, "the release tools do not build")
        host_tools = str(build / "host" / "bin")
    if not compare_listing(record, release, host_tools, scratch, verdict) and not options["go_on"]:
        raise Stop("the release folder is not the recorded one: not building (--go-on builds anyway)")

    build_target(build, "quarendale_buildinfo", options["jobs"], scratch, "the build failed")
    built = build / "dist" / "quarendale-update.exe"
    built_sha = sha256_of(built)
    if built_sha == recorded_program:
        say("built: %s  quarendale-update.exe, as recorded (SOURCE_DATE_EPOCH %s)" % (built_sha, record.epoch))
    else:
        verdict.differ("quarendale-update.exe: built %s, recorded %s%s" % (
            built_sha, recorded_program,
            "; packages at other versions here, the likely cause: " + ", ".join(others) if others else ""))

    for path in published:
        check_published(path, built, built_sha, record.checksums.get("quarendale-update-signed.exe"), ca,
                        scratch, verdict)
    return verdict


def interrupt(signum, frame):
    raise Interrupted()


def main(argv):
    options = parse_arguments(argv)
    for name in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(name, interrupt)
    scratch = None
    try:
        tmp = cmake_path(tempfile.gettempdir(), "the scratch folder's parent (TMPDIR)")
        scratch = Path(tempfile.mkdtemp(prefix="quarendale-reproduce.", dir=tmp))
        verdict = reproduce(options, scratch)
    except Stop as e:
        print("%s: %s" % (ME, shown(str(e))), file=sys.stderr)
        return 1
    except Interrupted:
        print("%s: interrupted: nothing was concluded" % ME, file=sys.stderr)
        return 130
    except OSError as e:
        print("%s: %s" % (ME, shown(str(e))), file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if scratch and options["keep"]:
            print("scratch folder kept: %s" % shown(str(scratch)))
        elif scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    if verdict.differences:
        print("%s: %d difference(s) from %s" % (ME, verdict.differences, shown(options["buildinfo"])), file=sys.stderr)
        return 1
    say("reproduced: everything %s records holds" % options["buildinfo"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
