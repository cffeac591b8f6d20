#!/usr/bin/env python3
"""The Windows release as scripts/package.sh signs it, with a throwaway
certificate made for the run, in a PKCS#12 file and on a SoftHSM token, and
a time-stamp server played on 127.0.0.1.

  package_signing_test.py REPOSITORY

Packs the zip without a certificate, with the PKCS#12 file (and the
time-stamp server), with the token (without a time-stamp), and with settings
that must be refused, each into a folder of the test's own, and checks that
each of the signed zip's programs (provision.exe, provision-station.exe)
verifies against the certificate, with its time stamp where there is one,
that it is the unsigned exe once its signature is removed, that SHA256SUMS
gives the signed zip's sum and BUILDINFO's, that BUILDINFO names the
toolchain and the commit, that a build without a time-stamp warns, that
SHA256SUMS.asc verifies with a throwaway GnuPG key, and that a failed or
refused signing packs nothing. Exits 77 (skipped) when openssl,
osslsigncode, softhsm2-util or gpg is missing, which scripts/install-deps.sh
installs.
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
PIN = "12 34\"$PATH"  # a token's PIN goes the same way as a password
MAKER = "Quartz Tools Ltd <releases@quartz-tools.test>"
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
NO_TIMESTAMP = ("warning: PROVISION_SIGN_TIMESTAMP_URL is not set: the signatures carry no time-stamp, "
                "and will stop verifying when the certificate expires")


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
        cls.token = cls.make_token(key)
        cls.tsa = TimeStampServer(cls.work)
        threading.Thread(target=cls.tsa.serve_forever, daemon=True).start()
        cls.gpg_key = cls.make_gpg_key()
        cls.unsigned = cls.package("unsigned", {})
        cls.signed = cls.package("signed", {"PROVISION_SIGN_PKCS12": cls.pkcs12,
                                            "PROVISION_SIGN_PASSWORD": PASSWORD,
                                            "PROVISION_SIGN_TIMESTAMP_URL": cls.tsa.url,
                                            "PROVISION_MAINTAINER": MAKER})
        cls.on_token = cls.package("token", dict(cls.token, PROVISION_MAINTAINER=MAKER,
                                                 PROVISION_GPG_KEY=cls.gpg_key))

    @classmethod
    def make_gpg_key(cls):
        """A throwaway signing key in a keyring of the work folder's; its
        fingerprint."""
        cls.gnupghome = os.path.join(cls.work, "gnupg")
        os.mkdir(cls.gnupghome, 0o700)
        env = dict(os.environ, GNUPGHOME=cls.gnupghome)
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "provision release test <" +
                        MAKER.split("<")[1], "ed25519", "sign", "1d"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env,
                                 check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        return [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")][0]

    @classmethod
    def make_token(cls, key):
        """A SoftHSM token in the work folder holding the signer's key; the
        settings that name it to scripts/package.sh."""
        tokens = os.path.join(cls.work, "tokens")
        os.mkdir(tokens)
        cls.softhsm_conf = os.path.join(cls.work, "softhsm2.conf")
        with open(cls.softhsm_conf, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % tokens)
        env = dict(os.environ, SOFTHSM2_CONF=cls.softhsm_conf)
        subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", "provision-release",
                        "--so-pin", "876543", "--pin", PIN], env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["softhsm2-util", "--import", key, "--token", "provision-release", "--label", "signer",
                        "--id", "01", "--pin", PIN], env=env, check=True, stdout=subprocess.DEVNULL)
        os.remove(key)  # the key is on the token only, as a real one is
        return {"PROVISION_SIGN_PKCS11_MODULE": SOFTHSM,
                "PROVISION_SIGN_KEY_URI": "pkcs11:token=provision-release;object=signer;type=private",
                "PROVISION_SIGN_CERT": cls.cert, "PROVISION_SIGN_PASSWORD": PIN}

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=cls.gnupghome))
        cls.tsa.shutdown()
        cls.tsa.server_close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def package(cls, name, settings):
        dist = os.path.join(cls.work, name)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PROVISION_SIGN_", "PROVISION_MAINTAINER", "PROVISION_GPG"))}
        env.update(settings)
        env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1"
        env["SOFTHSM2_CONF"] = cls.softhsm_conf
        env["GNUPGHOME"] = cls.gnupghome
        # Where the password's file goes, to see that nothing stays behind.
        env.pop("XDG_RUNTIME_DIR", None)
        env["TMPDIR"] = os.path.join(cls.work, "tmp-" + name)
        os.mkdir(env["TMPDIR"])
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

    def test_signed_exes_verify_against_the_certificate(self):
        other = make_certificate(self.work, "stranger", "codeSigning")[1]
        # The PKCS#12 file's signatures are time-stamped, the token's not.
        for name, (dist, result), stamped in (("signed", self.signed, True), ("token", self.on_token, False)):
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(result.stdout.count(NO_TIMESTAMP), 0 if stamped else 2, result.stdout)
            self.assertNotIn(PASSWORD, result.stdout)
            self.assertNotIn(PIN, result.stdout)
            for program in PROGRAMS:
                with self.subTest(name=name, program=program):
                    exe = self.exe(dist, name, program)
                    check = run(["osslsigncode", "verify", "-CAfile", self.cert, "-TSA-CAfile", self.tsa.cert,
                                 "-in", exe])
                    self.assertEqual(check.returncode, 0, check.stdout)
                    self.assertIn("Signature verification: ok", check.stdout)
                    self.assertIn("Subject: /CN=provision throwaway signer", check.stdout)
                    self.assertIn("Message digest algorithm  : SHA256", check.stdout)
                    self.assertEqual("Timestamp is not available" in check.stdout, not stamped, check.stdout)
                    # Against another certificate it does not verify.
                    check = run(["osslsigncode", "verify", "-CAfile", other, "-TSA-CAfile", self.tsa.cert,
                                 "-in", exe])
                    self.assertNotEqual(check.returncode, 0, check.stdout)
        self.assertGreaterEqual(self.tsa.queries, len(PROGRAMS))

    def test_the_password_file_is_removed(self):
        for name in ("signed", "token", "failed"):
            with self.subTest(name):
                if name == "failed":
                    self.package(name, {"PROVISION_SIGN_PKCS12": self.pkcs12, "PROVISION_SIGN_PASSWORD": "wrong",
                                        "PROVISION_MAINTAINER": MAKER})
                self.assertEqual(os.listdir(os.path.join(self.work, "tmp-" + name)), [])

    def test_unsigned_exes_have_no_signature_and_are_the_signed_ones_without_it(self):
        dist, result = self.unsigned
        self.assertEqual(result.returncode, 0, result.stdout)
        for program in PROGRAMS:
            unsigned = self.exe(dist, "unsigned", program)
            check = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", unsigned])
            self.assertNotEqual(check.returncode, 0, check.stdout)
            for name, (signed, _) in (("signed", self.signed), ("token", self.on_token)):
                with self.subTest(name=name, program=program):
                    stripped = os.path.join(self.work, "signature-removed-%s-%s" % (name, program))
                    removed = run(["osslsigncode", "remove-signature", "-in",
                                   self.exe(signed, name, program), "-out", stripped])
                    self.assertEqual(removed.returncode, 0, removed.stdout)
                    with open(stripped, "rb") as a, open(unsigned, "rb") as b:
                        self.assertTrue(a.read() == b.read(),
                                        "the signed exe is not the unsigned one plus a signature")

    def test_sums_name_the_signed_zip_and_the_build_record(self):
        sums = []
        for dist, result in (self.signed, self.unsigned):
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(os.path.join(dist, "SHA256SUMS")) as f:
                lines = f.read().splitlines()
            (zip_name,) = [n for n in os.listdir(dist) if n.endswith(".zip")]
            digests = {}
            for name in ("BUILDINFO", zip_name):
                with open(os.path.join(dist, name), "rb") as f:
                    digests[name] = hashlib.sha256(f.read()).hexdigest()
            self.assertEqual(lines, [digests[name] + "  " + name for name in ("BUILDINFO", zip_name)])
            sums.append(digests[zip_name])
        self.assertNotEqual(sums[0], sums[1])

    def test_build_record_names_the_toolchain_and_the_commit(self):
        dist, result = self.unsigned
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(os.path.join(dist, "BUILDINFO")) as f:
            record = f.read()
        commit = run(["git", "rev-parse", "HEAD"], cwd=REPO).stdout.strip()
        epoch = run(["git", "log", "-1", "--format=%ct"], cwd=REPO).stdout.strip()
        for line in ("Debian: Debian GNU/Linux", "Commit: " + commit, "SOURCE_DATE_EPOCH: " + epoch,
                     "Platforms: windows\n", "\n g++-mingw-w64-x86-64-posix ", "\n binutils-mingw-w64-x86-64 ",
                     "\n osslsigncode ", "\n cmake ", "\n dpkg-dev "):
            self.assertIn(line, record)
        self.assertNotIn("not installed", record.split("\n g++-mingw-w64-x86-64-posix ")[1].split("\n")[0])

    def test_sums_are_signed_with_the_gpg_key(self):
        dist, result = self.on_token
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(sorted(n for n in os.listdir(dist) if not n.endswith(".zip")),
                         ["BUILDINFO", "SHA256SUMS", "SHA256SUMS.asc"])
        env = dict(os.environ, GNUPGHOME=self.gnupghome)
        sums, signature = os.path.join(dist, "SHA256SUMS"), os.path.join(dist, "SHA256SUMS.asc")
        with open(signature) as f:
            self.assertTrue(f.read().startswith("-----BEGIN PGP SIGNATURE-----"))
        check = run(["gpg", "--batch", "--status-fd", "1", "--verify", signature, sums], env=env)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertIn("[GNUPG:] VALIDSIG " + self.gpg_key, check.stdout)
        # A sum changed after signing no longer verifies.
        forged = os.path.join(self.work, "SHA256SUMS.forged")
        with open(sums) as f, open(forged, "w") as out:
            out.write(f.read().replace("BUILDINFO", "BUILDINFO ", 1))
        check = run(["gpg", "--batch", "--verify", signature, forged], env=env)
        self.assertNotEqual(check.returncode, 0, check.stdout)
        # Without a key, no signature.
        self.assertFalse(os.path.exists(os.path.join(self.unsigned[0], "SHA256SUMS.asc")))

    def test_failed_or_refused_signing_packs_nothing(self):
        pkcs12 = {"PROVISION_SIGN_PKCS12": self.pkcs12, "PROVISION_SIGN_PASSWORD": PASSWORD,
                  "PROVISION_MAINTAINER": MAKER}
        token = dict(self.token, PROVISION_MAINTAINER=MAKER)
        uri = token["PROVISION_SIGN_KEY_URI"]
        # Each case: what differs from a good setting, and the words that
        # say what is wrong (None: osslsigncode's own failure).
        cases = {
            "wrong-password": (dict(pkcs12, PROVISION_SIGN_PASSWORD="wrong"), None),
            "no-password": (dict(pkcs12, PROVISION_SIGN_PASSWORD=None), "PROVISION_SIGN_PASSWORD is not"),
            "no-file": (dict(pkcs12, PROVISION_SIGN_PKCS12=os.path.join(self.work, "absent.p12")),
                        "cannot read"),
            "wrong-pin": (dict(token, PROVISION_SIGN_PASSWORD="0000"), None),
            "no-pin": (dict(token, PROVISION_SIGN_PASSWORD=None), "it holds the token's PIN"),
            "pin-on-command-line": (dict(token, PROVISION_SIGN_KEY_URI=uri + "?pin-value=" + PIN),
                                    "holds the PIN (pin-value)"),
            "not-a-uri": (dict(token, PROVISION_SIGN_KEY_URI="signer"), "not a pkcs11: URI"),
            "no-certificate": (dict(token, PROVISION_SIGN_CERT=None), "PROVISION_SIGN_CERT is not set"),
            "two-keys": (dict(token, PROVISION_SIGN_PKCS12=self.pkcs12), "sign with one key"),
            "no-maker": (dict(pkcs12, PROVISION_MAINTAINER=None), "a signed release names its maker"),
            "unknown-gpg-key": (dict(pkcs12, PROVISION_GPG_KEY="nobody@quartz-tools.test"),
                                "PROVISION_GPG_KEY: no secret key"),
            "placeholder-maker": (dict(token, PROVISION_MAINTAINER="The provision developers <provision@example.org>"),
                                  "an address that reaches nobody"),
            "example-maker": (dict(pkcs12, PROVISION_MAINTAINER="Your Company Ltd <releases@your-company.example>"),
                              "an address that reaches nobody"),
        }
        for name, (settings, words) in cases.items():
            with self.subTest(name):
                dist, result = self.package(name, {k: v for k, v in settings.items() if v is not None})
                self.assertNotEqual(result.returncode, 0, result.stdout)
                if words:
                    self.assertIn(words, result.stdout)
                self.assertEqual(os.listdir(dist) if os.path.isdir(dist) else [], [])
                self.assertNotIn(PASSWORD, result.stdout)
                self.assertNotIn(PIN, result.stdout.replace("pin-value=" + PIN, ""))


if __name__ == "__main__":
    missing = [tool for tool in ("openssl", "osslsigncode", "softhsm2-util", "gpg") if shutil.which(tool) is None]
    if missing:
        print("skipped: %s not installed (scripts/install-deps.sh installs it)" % ", ".join(missing))
        sys.exit(77)
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REPO = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
