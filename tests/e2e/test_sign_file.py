"""tools/sign-file refuses, before it writes anything, a certificate the starter would
refuse: one without the code-signing usage, or outside its validity."""
import hashlib
import shutil
import subprocess

import pytest

from conftest import BUILD, BUILD_WIN32, SIGN_FILE

# Each certificate: how it is made and the start of the reason sign-file gives.
CERTIFICATES = [
    ("server-usage", lambda pki: pki.server_only, "has no code-signing extended key usage"),
    ("expired", lambda pki: pki.ca.issue_dated("SignFileExpired", "20200101000000Z",
                                               "20200201000000Z"),
     "expired on Feb  1 00:00:00 2020 GMT"),
    ("not-yet-valid", lambda pki: pki.ca.issue_dated("SignFileFuture", "20990101000000Z",
                                                     "20990201000000Z"),
     "is not valid before Jan  1 00:00:00 2099 GMT"),
]


@pytest.mark.parametrize("starter", [BUILD / "start", BUILD_WIN32 / "start.exe"],
                         ids=["elf", "pe"])
@pytest.mark.parametrize("make, reason", [c[1:] for c in CERTIFICATES],
                         ids=[c[0] for c in CERTIFICATES])
def test_refused_certificate_leaves_the_file_unsigned(pki, tmp_path, starter, make, reason):
    if not starter.exists():
        pytest.skip(f"{starter} is not built")
    signer = make(pki)
    copy = tmp_path / starter.name
    shutil.copy2(starter, copy)
    before = hashlib.sha256(copy.read_bytes()).hexdigest()
    done = subprocess.run([SIGN_FILE, copy, signer.cert, signer.key], capture_output=True,
                          text=True)
    assert done.returncode == 1
    assert done.stderr == f"sign-file: the certificate {signer.cert} {reason}; nothing was signed\n"
    assert hashlib.sha256(copy.read_bytes()).hexdigest() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == [starter.name]


def test_check_alone_accepts_a_code_signing_certificate(pki):
    done = subprocess.run([SIGN_FILE, "--check", pki.signer.cert], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    done = subprocess.run([SIGN_FILE, "--check", pki.server_only.cert], capture_output=True,
                          text=True)
    assert done.returncode == 1 and "no code-signing extended key usage" in done.stderr
