"""Site passphrases and request blocks made with OpenSSL, as a site and its calling systems make them."""
import subprocess

ENC = ["openssl", "enc", "-aes-128-cbc", "-md", "sha256", "-pbkdf2", "-iter", "1000", "-salt",
       "-base64", "-A"]


def encrypt(plain, passphrase):
    """The base64 block of `plain` (a text), encrypted with `passphrase`."""
    return subprocess.run([*ENC, "-pass", "env:PASSPHRASE"], input=plain.encode("utf-8"),
                          env={"PASSPHRASE": passphrase}, check=True,
                          capture_output=True).stdout.decode("ascii")


def last_byte_decrypted(block, passphrase):
    """The last byte of `block` decrypted with `passphrase`, its padding left in place."""
    return subprocess.run([*ENC, "-d", "-nopad", "-pass", "env:PASSPHRASE"],
                          input=block.encode("ascii"), env={"PASSPHRASE": passphrase},
                          check=True, capture_output=True).stdout[-1]


def random_base64(size):
    return subprocess.run(["openssl", "rand", "-base64", str(size)], check=True,
                          capture_output=True, text=True).stdout.strip()


class SitePassphrases:
    """A new outer passphrase (32 characters), an inner one (24) and the sealed inner one."""

    def __init__(self):
        self.outer = random_base64(24)
        self.inner = random_base64(18)
        self.sealed = encrypt(self.inner, self.outer)

    def request(self, plain):
        return encrypt(plain, self.inner)

    def foreign_request(self, plain):
        """`plain` encrypted with a passphrase the site does not have. A wrong key leaves
        a padding that looks valid about once in 256 blocks, and a decryptor that reads
        only the last byte of the padding is fooled about once in 16: only a block whose
        last byte, decrypted with the inner passphrase, is no padding length at all is taken."""
        while True:
            block = encrypt(plain, "a wrong passphrase")
            if not 1 <= last_byte_decrypted(block, self.inner) <= 16:
                return block
