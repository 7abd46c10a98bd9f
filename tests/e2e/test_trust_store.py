"""The system trust store as both certificate checks see it: the roots of the hashed
certificate folder (SSL_CERT_DIR) and of the bundle file (SSL_CERT_FILE) are trusted,
together and each on its own, and nothing else."""
import shutil
import subprocess

import pytest

from test_http_client import probe  # noqa: F401 (the HTTP probe fixture)

CONFIG = "-orvane -master http://127.0.0.1:9/"


def trust_store(folder, folder_certs, bundle_certs):
    """A certificate folder hashed as `openssl rehash` leaves it and a bundle file."""
    certs = folder / "certs"
    certs.mkdir()
    for cert in folder_certs:
        shutil.copy(cert, certs / cert.name)
    subprocess.run(["openssl", "rehash", certs], check=True, capture_output=True)
    bundle = folder / "bundle.pem"
    bundle.write_text("".join(cert.read_text() for cert in bundle_certs))
    return {"SSL_CERT_DIR": str(certs), "SSL_CERT_FILE": str(bundle)}


# (signer, certificates in the folder, in the bundle, trusted); "root" is the signers' root,
# "other" a root that anchors nothing here, "intermediate" the CA between the root and the
# chained signer, whose signature does not carry it.
PLACEMENTS = [
    ("direct", ["root", "other"], ["other"], True),
    ("direct", ["other"], ["other", "root"], True),
    ("direct", [], ["root"], True),
    ("direct", ["root"], [], True),
    ("direct", ["other"], ["other"], False),
    ("direct", [], [], False),
    ("chained", ["intermediate"], ["root"], True),
    ("chained", ["root"], ["intermediate"], True),
    ("chained", ["intermediate", "root"], ["other"], True),
    ("chained", ["intermediate", "other"], ["other"], False),
    ("chained", ["other"], ["intermediate"], False),
]
PLACEMENT_IDS = ["root-in-folder", "root-in-bundle", "bundle-only", "folder-only",
                 "root-nowhere", "empty-store", "intermediate-in-folder-root-in-bundle",
                 "root-in-folder-intermediate-in-bundle", "chain-in-folder",
                 "intermediate-without-root", "root-missing-intermediate-in-bundle"]


def certificates(pki, names):
    known = {"root": pki.ca.cert, "other": pki.other_ca.cert,
             "intermediate": pki.intermediate_ca.cert}
    return [known[name] for name in names]


@pytest.mark.parametrize("signer, in_folder, in_bundle, trusted", PLACEMENTS, ids=PLACEMENT_IDS)
def test_signature_check_trusts_both_sources_and_nothing_else(pki, make_starter, run_starter,
                                                              tmp_path, signer, in_folder,
                                                              in_bundle, trusted):
    store = trust_store(tmp_path, certificates(pki, in_folder), certificates(pki, in_bundle))
    path = make_starter(CONFIG, signer="trusted" if signer == "direct" else pki.chained_signer)
    run = run_starter(path, "-patid", "1", env=store)
    if trusted:
        assert run.stderr == ""  # on to the ordinary call
    else:
        assert (run.rc, run.stderr) == (1, "signature error: 0x800b0109.\n")


@pytest.mark.parametrize("in_folder, in_bundle, ok", [
    (["root", "other"], ["other"], True),
    (["other"], ["other", "root"], True),
    (["other"], ["other"], False),
], ids=["root-in-folder", "root-in-bundle", "root-nowhere"])
def test_https_trusts_both_sources_and_nothing_else(pki, probe, web, tmp_path, in_folder,
                                                    in_bundle, ok):
    store = trust_store(tmp_path, certificates(pki, in_folder), certificates(pki, in_bundle))
    result = probe("HEAD", web.url("https", "file.bin", host="localhost"), env=store)
    assert (result.ok, result.errors) == (ok, [] if ok else ["INVALID_CA", "SECURE_FAILURE"])
