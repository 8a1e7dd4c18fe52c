"""Throwaway signers made by openssl for the signing tests, never kept
anywhere else: a self-signed code-signing certificate, and a time-stamp
authority (a root and the authority's certificate under it) for
osslsigncode's own time-stamp authority (osslsigncode sign -TSA-certs
CHAIN -TSA-key KEY).
"""

import functools
import os
import subprocess


@functools.cache
def has_own_time_stamp_authority():
    """Whether this osslsigncode can time-stamp by itself (sign -TSA-certs): its backport to Debian 12 can,
    Debian 12's own osslsigncode 2.5 cannot, and the cases that need it say so and are left out there."""
    done = subprocess.run(["osslsigncode", "--help"], capture_output=True, text=True)
    return "-TSA-certs" in done.stdout + done.stderr


NO_OWN_TIME_STAMP_AUTHORITY = "left out: this osslsigncode has no time-stamp authority of its own (sign -TSA-certs)"


def openssl(*arguments):
    made = subprocess.run(["openssl", *arguments], capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    return made


def code_signer(folder, subject):
    """(certificate, key), PEM files in folder, of a self-signed code-signing certificate for subject."""
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "signer-cert.pem"), os.path.join(folder, "signer-key.pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "30",
            "-subj", subject, "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature")
    return cert, key


def time_stamp_authority(folder):
    """{"root": the root's certificate, "certificate": the authority's, "chain": the authority's
    certificate and the root's, "key": the authority's key}, PEM files in folder."""
    os.makedirs(folder, exist_ok=True)
    name = {n: os.path.join(folder, n) for n in ("root.pem", "root-key.pem", "tsa.csr", "tsa.pem", "tsa-key.pem",
                                                  "tsa.ext", "chain.pem")}
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name["root-key.pem"], "-out", name["root.pem"],
            "-days", "30", "-subj", "/CN=quarendale throwaway time-stamp root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name["tsa-key.pem"], "-out", name["tsa.csr"],
            "-subj", "/CN=quarendale throwaway time-stamp authority")
    with open(name["tsa.ext"], "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n")
    openssl("x509", "-req", "-in", name["tsa.csr"], "-CA", name["root.pem"], "-CAkey", name["root-key.pem"],
            "-CAcreateserial", "-days", "30", "-extfile", name["tsa.ext"], "-out", name["tsa.pem"])
    with open(name["chain.pem"], "w") as out:
        for part in ("tsa.pem", "root.pem"):
            with open(name[part]) as f:
                out.write(f.read())
    return {"root": name["root.pem"], "certificate": name["tsa.pem"], "chain": name["chain.pem"],
            "key": name["tsa-key.pem"]}


def concatenated(out, *pems):
    """out, a PEM file holding each of pems in turn."""
    with open(out, "w") as f:
        for pem in pems:
            with open(pem) as part:
                f.write(part.read())
    return out
