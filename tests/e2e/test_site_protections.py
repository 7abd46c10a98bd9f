"""The site protections of the update against the real peers: nginx as the update
server and signed builds of the test viewer; "-signer" and "-nodowngrade"."""
import re
import subprocess
import time

import pytest

from pki import sha256_fingerprint
from test_update import install
from update_peers import Site, stamped


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def refused(site, run, reason):
    """The refusal's ERROR line is there and the previous viewer was kept and started."""
    assert run.rc == 0, run.log
    assert re.search(reason, run.log), run.log
    assert "ERROR: get from backup failed!\n" in run.log
    assert not site.inf.exists()
    assert site.leftovers() == []
    site.wait_for("ready", 2)


# pins (names of Pki certificates), the download's signer, accepted
SIGNER_CASES = [
    ([], "other_publisher", True),
    (["signer"], "signer", True),
    (["signer"], "other_publisher", False),
    # The CA that issues the publisher's certificate, and a list with the next one.
    (["ca"], "other_publisher", True),
    (["other_publisher", "signer"], "signer", True),
]


@pytest.mark.parametrize("pins, publisher, accepted", SIGNER_CASES,
                         ids=["no-pin", "pinned", "other-publisher", "pinned-ca", "list"])
def test_signer_pins_the_publisher(site, pki, pins, publisher, accepted):
    fingerprints = [sha256_fingerprint(getattr(pki, name).cert) for name in pins]
    # Upper case is accepted as well.
    extra = f" -signer {','.join(fingerprints).upper()}" if pins else ""
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(extra=" -signer " + sha256_fingerprint(pki.ca.cert)), v1)
    v2 = site.build(signer=getattr(pki, publisher))
    site.publish(v2, age=60)
    run = site.run(site.starter(extra=extra), "-patid", "2")
    if accepted:
        assert run.rc == 0 and "ERROR" not in run.log, run.log
        assert site.exe.read_bytes() == stamped(v2, "-norisport")
        return
    chain = ",".join(sha256_fingerprint(c) for c in (pki.other_publisher.cert, pki.ca.cert))
    refused(site, run, rf"ERROR: The download of {re.escape(str(site.exe))} is not signed by a "
                       rf"publisher this site accepts and is not used; its signer's chain holds "
                       rf"{chain}\.\n")
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
