"""A throwaway certificate authority for signing test builds."""
import subprocess
from pathlib import Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


LEAF_EXTENSIONS = {
    "codesign": "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n",
    "server": "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n",
}


class Signer:
    def __init__(self, cert: Path, key: Path):
        self.cert, self.key = cert, key


class TestCa:
    """A root certificate and signers issued by it."""

    def __init__(self, folder: Path, name: str):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.cert = folder / f"{name}.pem"
        self.key = folder / f"{name}.key"
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                 "-out", self.cert, "-days", "30", "-subj", f"/CN={name}",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)

    def issue(self, name: str, usage: str = "codesign") -> Signer:
        cert, key, csr = (self.folder / f"{name}{ext}" for ext in (".pem", ".key", ".csr"))
        ext = self.folder / f"{name}.ext"
        ext.write_text(LEAF_EXTENSIONS[usage])
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                 "-subj", f"/CN={name}", cwd=self.folder)
        _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key,
                 "-CAcreateserial", "-out", cert, "-days", "30", "-extfile", ext, cwd=self.folder)
        return Signer(cert, key)
