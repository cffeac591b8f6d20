#!/usr/bin/env python3
"""The Windows release as scripts/package.sh signs it, with a throwaway
certificate made for the run and a time-stamp server played on 127.0.0.1.

  package_signing_test.py REPOSITORY

Packs the zip without a certificate, with one (and the time-stamp server),
and with a wrong password, each into a folder of the test's own, and checks
that each of the signed zip's programs (provision.exe, provision-station.exe)
verifies against the certificate with its time stamp, that it is the
unsigned exe once its signature is removed, that SHA256SUMS gives the signed
zip's sum, and that a failed signing packs nothing. Exits 77 (skipped) when openssl or osslsigncode is missing, which
scripts/install-deps.sh installs.
"""

import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

REPO = None
PASSWORD = 'pa ss "word" $HOME'  # the shell must pass it as it is
PROGRAMS = ("provision.exe", "provision-station.exe")


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def make_certificate(folder, name, usage, extra=()):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", cert, "-subj", "/CN=provision throwaway " + name,
                    "-addext", "extendedKeyUsage=critical," + usage,
                    "-addext", "keyUsage=critical,digitalSignature", *extra],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


class TimeStampServer(http.server.ThreadingHTTPServer):
    """An RFC 3161 server: each posted query is answered by `openssl ts`."""

    def __init__(self, folder):
        self.folder = folder
        key, cert = make_certificate(folder, "tsa", "timeStamping")
        self.cert = cert
        self.config = os.path.join(folder, "tsa.cnf")
        with open(self.config, "w") as f:
            f.write("[tsa]\ndefault_tsa = tsa1\n[tsa1]\n"
                    f"serial = {folder}/tsa.serial\nsigner_cert = {cert}\nsigner_key = {key}\n"
                    "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                    "digests = sha1, sha256, sha384, sha512\ness_cert_id_alg = sha256\n")
        with open(os.path.join(folder, "tsa.serial"), "w") as f:
            f.write("01\n")
        self.queries = 0
        super().__init__(("127.0.0.1", 0), TimeStampHandler)
        self.url = "http://127.0.0.1:%d/" % self.server_address[1]


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", self.server.config,
                                "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                               input=query, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.server.queries += 1
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="provision-signing-")
        key, cls.cert = make_certificate(cls.work, "signer", "codeSigning")
        cls.pkcs12 = os.path.join(cls.work, "signer.p12")
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.cert,
                        "-out", cls.pkcs12, "-passout", "pass:" + PASSWORD], check=True)
        cls.tsa = TimeStampServer(cls.work)
        threading.Thread(target=cls.tsa.serve_forever, daemon=True).start()
        cls.unsigned = cls.package("unsigned", {})
        cls.signed = cls.package("signed", {"PROVISION_SIGN_PKCS12": cls.pkcs12,
                                            "PROVISION_SIGN_PASSWORD": PASSWORD,
                                            "PROVISION_SIGN_TIMESTAMP_URL": cls.tsa.url})

    @classmethod
    def tearDownClass(cls):
        cls.tsa.shutdown()
        cls.tsa.server_close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def package(cls, name, settings):
        dist = os.path.join(cls.work, name)
        env = {k: v for k, v in os.environ.items() if not k.startswith("PROVISION_SIGN_")}
        env.update(settings)
        env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1"
        result = run([os.path.join(REPO, "scripts", "package.sh"), "--dist", dist, "windows"],
                     env=env, cwd=REPO)
        return dist, result

    def exe(self, dist, name, program):
        """PROGRAM out of the zip in DIST, written to the work folder."""
        (zip_name,) = [n for n in os.listdir(dist) if n.endswith(".zip")]
        with zipfile.ZipFile(os.path.join(dist, zip_name)) as z:
            (member,) = [n for n in z.namelist() if n.endswith("/" + program)]
            path = os.path.join(self.work, name + "-" + program)
            with open(path, "wb") as f:
                f.write(z.read(member))
        return path

    def test_signed_exes_verify_against_the_certificate_with_their_time_stamps(self):
        dist, result = self.signed
        self.assertEqual(result.returncode, 0, result.stdout)
        other = make_certificate(self.work, "stranger", "codeSigning")[1]
        for program in PROGRAMS:
            with self.subTest(program):
                exe = self.exe(dist, "signed", program)
                check = run(["osslsigncode", "verify", "-CAfile", self.cert, "-TSA-CAfile", self.tsa.cert,
                             "-in", exe])
                self.assertEqual(check.returncode, 0, check.stdout)
                self.assertIn("Signature verification: ok", check.stdout)
                self.assertIn("Subject: /CN=provision throwaway signer", check.stdout)
                self.assertIn("Message digest algorithm  : SHA256", check.stdout)
                self.assertNotIn("Timestamp is not available", check.stdout)
                # Against another certificate it does not verify.
                check = run(["osslsigncode", "verify", "-CAfile", other, "-TSA-CAfile", self.tsa.cert,
                             "-in", exe])
                self.assertNotEqual(check.returncode, 0, check.stdout)
        self.assertGreaterEqual(self.tsa.queries, len(PROGRAMS))

    def test_unsigned_exes_have_no_signature_and_are_the_signed_ones_without_it(self):
        dist, result = self.unsigned
        self.assertEqual(result.returncode, 0, result.stdout)
        for program in PROGRAMS:
            with self.subTest(program):
                unsigned = self.exe(dist, "unsigned", program)
                check = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", unsigned])
                self.assertNotEqual(check.returncode, 0, check.stdout)
                stripped = os.path.join(self.work, "signature-removed-" + program)
                removed = run(["osslsigncode", "remove-signature", "-in",
                               self.exe(self.signed[0], "signed", program), "-out", stripped])
                self.assertEqual(removed.returncode, 0, removed.stdout)
                with open(stripped, "rb") as a, open(unsigned, "rb") as b:
                    self.assertTrue(a.read() == b.read(),
                                    "the signed exe is not the unsigned one plus a signature")

    def test_sums_name_the_signed_zip(self):
        sums = []
        for dist, result in (self.signed, self.unsigned):
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(os.path.join(dist, "SHA256SUMS")) as f:
                lines = f.read().splitlines()
            (zip_name,) = [n for n in os.listdir(dist) if n.endswith(".zip")]
            with open(os.path.join(dist, zip_name), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            self.assertEqual(lines, [digest + "  " + zip_name])
            sums.append(digest)
        self.assertNotEqual(sums[0], sums[1])

    def test_failed_signing_packs_nothing(self):
        cases = {
            "wrong-password": {"PROVISION_SIGN_PKCS12": self.pkcs12, "PROVISION_SIGN_PASSWORD": "wrong"},
            "no-password": {"PROVISION_SIGN_PKCS12": self.pkcs12},
            "no-file": {"PROVISION_SIGN_PKCS12": os.path.join(self.work, "absent.p12"),
                        "PROVISION_SIGN_PASSWORD": PASSWORD},
        }
        for name, settings in cases.items():
            with self.subTest(name):
                dist, result = self.package(name, settings)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertEqual(os.listdir(dist) if os.path.isdir(dist) else [], [])
                self.assertNotIn(PASSWORD, result.stdout)


if __name__ == "__main__":
    missing = [tool for tool in ("openssl", "osslsigncode") if shutil.which(tool) is None]
    if missing:
        print("skipped: %s not installed (scripts/install-deps.sh installs it)" % ", ".join(missing))
        sys.exit(77)
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REPO = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
