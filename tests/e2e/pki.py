"""A throwaway certificate authority for signing test builds."""
import subprocess
from pathlib import Path


def _openssl(*args, cwd):
    done = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {done.stderr.decode(errors='replace')}")


LEAF_EXTENSIONS = {
    "codesign": "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n",
    "server": "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n",
    "timestamp": "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                 "extendedKeyUsage=critical,timeStamping\n",
}

# A minimal "openssl ca" setup, needed only for certificates with dates in the past.
CA_CONFIG = """[ca]
default_ca = test
[test]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
unique_subject = no
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
"""


class Signer:
    def __init__(self, cert: Path, key: Path):
        self.cert, self.key = cert, key


class TestCa:
    """A root certificate and signers issued by it."""

    def __init__(self, folder: Path, name: str, issuer: "TestCa | None" = None):
        """A root, or with `issuer` an intermediate CA issued by that one."""
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.cert = folder / f"{name}.pem"
        self.key = folder / f"{name}.key"
        if issuer is None:
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                     "-out", self.cert, "-days", "30", "-subj", f"/CN={name}",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
            return
        csr, ext = folder / f"{name}.csr", folder / f"{name}.ext"
        ext.write_text("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", csr,
                 "-subj", f"/CN={name}", cwd=folder)
        _openssl("x509", "-req", "-in", csr, "-CA", issuer.cert, "-CAkey", issuer.key,
                 "-CAcreateserial", "-out", self.cert, "-days", "30", "-extfile", ext, cwd=folder)

    def issue(self, name: str, usage: str = "codesign") -> Signer:
        cert, key, csr = (self.folder / f"{name}{ext}" for ext in (".pem", ".key", ".csr"))
        ext = self.folder / f"{name}.ext"
        ext.write_text(LEAF_EXTENSIONS[usage])
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                 "-subj", f"/CN={name}", cwd=self.folder)
        _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key,
                 "-CAcreateserial", "-out", cert, "-days", "30", "-extfile", ext, cwd=self.folder)
        return Signer(cert, key)

    def issue_server(self, name: str, hosts=("localhost", "127.0.0.1"),
                     expired: bool = False, usage: str = "server") -> Signer:
        """A TLS server certificate for `hosts` (DNS names or IP addresses); `usage`
        "codesign" gives one whose extended key usage does not allow a server."""
        cert, key, csr = (self.folder / f"{name}{ext}" for ext in (".pem", ".key", ".csr"))
        ext = self.folder / f"{name}.ext"
        names = ",".join(("IP:" if h.replace(".", "").isdigit() else "DNS:") + h for h in hosts)
        ext.write_text(LEAF_EXTENSIONS[usage] + f"subjectAltName={names}\n")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                 "-subj", f"/CN={hosts[0]}", cwd=self.folder)
        if not expired:
            _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key,
                     "-CAcreateserial", "-out", cert, "-days", "30", "-extfile", ext,
                     cwd=self.folder)
            return Signer(cert, key)
        self._sign_dated(csr, ext, cert, "20200101000000Z", "20200201000000Z")
        return Signer(cert, key)

    def issue_dated(self, name: str, start: str, end: str, usage: str = "codesign") -> Signer:
        """A certificate valid from `start` to `end` (YYYYMMDDHHMMSSZ), in the past or
        the future."""
        cert, key, csr = (self.folder / f"{name}{ext}" for ext in (".pem", ".key", ".csr"))
        ext = self.folder / f"{name}.ext"
        ext.write_text(LEAF_EXTENSIONS[usage])
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                 "-subj", f"/CN={name}", cwd=self.folder)
        self._sign_dated(csr, ext, cert, start, end)
        return Signer(cert, key)

    def _sign_dated(self, csr, ext, cert, start, end):
        config = self.folder / "ca.cnf"
        if not config.exists():
            config.write_text(CA_CONFIG.format(folder=self.folder))
            (self.folder / "index.txt").write_text("")
            (self.folder / "serial").write_text("1000\n")
        _openssl("ca", "-batch", "-config", config, "-cert", self.cert, "-keyfile", self.key,
                 "-in", csr, "-out", cert, "-extfile", ext, "-notext",
                 "-startdate", start, "-enddate", end, cwd=self.folder)


def sha256_fingerprint(cert: Path) -> str:
    """The certificate's SHA-256 fingerprint as 64 lower-case hex digits."""
    done = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip().split("=", 1)[1].replace(":", "").lower()
