"""The system trust store as both certificate checks see it: the roots of the hashed
certificate folder (SSL_CERT_DIR) and of the bundle file (SSL_CERT_FILE) are trusted,
together and each on its own, and nothing else."""
import shutil
import subprocess

import pytest

from test_http_client import probe  # noqa: F401 (the HTTP probe fixture)

CONFIG = "-orvane -master http://127.0.0.1:9/"


def rejected(cert):
    """`cert` as a bundle entry whose trust settings reject it for every purpose,
    as `openssl x509 -addreject ... -trustout` writes it."""
    return subprocess.run(["openssl", "x509", "-in", cert, "-addreject", "anyExtendedKeyUsage",
                           "-addreject", "serverAuth", "-addreject", "codeSigning", "-trustout"],
                          check=True, capture_output=True, text=True).stdout


TRUSTED_MARKER = "-----BEGIN TRUSTED CERTIFICATE-----"


def across_the_first_read(entry):
    """`entry` behind comment lines, so that its marker straddles the first 64 KiB read
    of the bundle."""
    assert entry.startswith(TRUSTED_MARKER)
    start = (1 << 16) - 10
    line = "# " + "x" * 77 + "\n"
    filler = line * (start // len(line))
    filler += "#" * (start - len(filler) - 1) + "\n"
    assert len(filler) == start
    return filler + entry


def trust_store(folder, folder_certs, bundle_certs):
    """A certificate folder hashed as `openssl rehash` leaves it and a bundle file;
    a bundle entry given as text is written as it is."""
    certs = folder / "certs"
    certs.mkdir()
    for cert in folder_certs:
        shutil.copy(cert, certs / cert.name)
    subprocess.run(["openssl", "rehash", certs], check=True, capture_output=True)
    bundle = folder / "bundle.pem"
    bundle.write_text("".join(c if isinstance(c, str) else c.read_text() for c in bundle_certs))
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
    # A root the bundle rejects is refused although the folder holds it plain.
    ("direct", ["root", "other"], ["other", "rejected-root"], False),
    ("chained", ["intermediate", "root"], ["rejected-root"], False),
    ("direct", [], ["rejected-root"], False),  # the whole store's own verdict
    # Trust settings elsewhere in the bundle change nothing for this root.
    ("direct", ["root"], ["rejected-other"], True),
    # The bundle is read in pieces: a marker across two of them is still seen.
    ("direct", ["root"], ["rejected-root-across-the-first-read"], False),
]
PLACEMENT_IDS = ["root-in-folder", "root-in-bundle", "bundle-only", "folder-only",
                 "root-nowhere", "empty-store", "intermediate-in-folder-root-in-bundle",
                 "root-in-folder-intermediate-in-bundle", "chain-in-folder",
                 "intermediate-without-root", "root-missing-intermediate-in-bundle",
                 "root-rejected-in-bundle", "chain-root-rejected-in-bundle",
                 "rejected-root-in-bundle-only", "other-root-rejected-in-bundle",
                 "root-rejected-by-a-marker-across-the-first-read"]


def certificates(pki, names):
    known = {"root": pki.ca.cert, "other": pki.other_ca.cert,
             "intermediate": pki.intermediate_ca.cert}
    across = "-across-the-first-read"
    return [across_the_first_read(rejected(known[name[len("rejected-"):-len(across)]]))
            if name.endswith(across)
            else rejected(known[name[len("rejected-"):]]) if name.startswith("rejected-")
            else known[name] for name in names]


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


# The line after SECURE_FAILURE: a root that is nowhere is named as missing; a
# rejected one is in the store and is not.
ISSUED = 'The server\'s certificate "CN=localhost" was issued by "CN=TrustedRoot"'
MISSING = ISSUED + '; its root "CN=TrustedRoot" is not in the trust store.'


@pytest.mark.parametrize("in_folder, in_bundle, errors", [
    (["root", "other"], ["other"], []),
    (["other"], ["other", "root"], []),
    (["other"], ["other"], ["INVALID_CA", "SECURE_FAILURE", MISSING]),
    # What the whole store says of a rejected root (CERT_REJECTED), with or without the
    # root in the folder.
    (["root", "other"], ["other", "rejected-root"], ["INVALID_CERT", "SECURE_FAILURE",
                                                     ISSUED + "."]),
    (["other"], ["other", "rejected-root"], ["INVALID_CERT", "SECURE_FAILURE", ISSUED + "."]),
], ids=["root-in-folder", "root-in-bundle", "root-nowhere", "root-rejected-in-bundle",
        "rejected-root-in-bundle-only"])
def test_https_trusts_both_sources_and_nothing_else(pki, probe, web, tmp_path, in_folder,
                                                    in_bundle, errors):
    store = trust_store(tmp_path, certificates(pki, in_folder), certificates(pki, in_bundle))
    result = probe("HEAD", web.url("https", "file.bin", host="localhost"), env=store)
    assert (result.ok, result.errors) == (errors == [], errors)
