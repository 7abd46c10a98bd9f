"""The site protections of start.exe under Wine: "-signer" from the WinTrust provider's
chain and "-nodowngrade" from the Authenticode signing time, against nginx and
Authenticode-signed builds of the Win32 test viewer (osslsigncode -time sets the time);
"-resume" over WinHTTP with our cutting server and nginx."""
import re
import shutil
import subprocess
import time
from email.utils import formatdate

import pytest

from pki import sha256_fingerprint
from test_update_wine import START_EXE, VIEWER_EXE, windows, wine_site
from update_peers import CuttingServer, Nginx, stamped

INSTALLED_TIME = 1_750_000_000  # 2025-06-15 15:06:40 UTC


@pytest.fixture(scope="module")
def site(tmp_path_factory, pki):
    s = wine_site(tmp_path_factory.mktemp("wine-protections"), pki)
    yield s
    s.close()


def authenticode_build(site, publisher, signing_time, timestamp=None):
    """The Win32 test viewer signed by `publisher` at `signing_time`, with the CA in
    the signature so that the chain holds it, and with an RFC 3161 timestamp of
    `timestamp` from osslsigncode's own time-stamping authority; as bytes."""
    source = site.folder / "builds" / "unsigned.exe"
    target = site.folder / "builds" / f"v-{signing_time}-{timestamp}.exe"
    shutil.copy2(VIEWER_EXE, source)
    target.unlink(missing_ok=True)
    stamping = []
    if timestamp is not None:
        if not hasattr(site, "tsa"):
            site.tsa = site.pki.ca.issue("TimeStamping", usage="timestamp")
        stamping = ["-TSA-certs", site.tsa.cert, "-TSA-key", site.tsa.key,
                    "-TSA-time", str(timestamp)]
    subprocess.run(["osslsigncode", "sign", "-certs", publisher.cert, "-key", publisher.key,
                    "-ac", site.pki.ca.cert, "-h", "sha256", "-time", str(signing_time),
                    *stamping, "-in", source, "-out", target], check=True, capture_output=True)
    return target.read_bytes()


def utc(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def older_refused(site, download, installed):
    return (rf"ERROR: The download of {re.escape(site.exe_windows)} was signed at "
            rf"{utc(download)}, before the installed viewer \(signed at {utc(installed)}\), "
            rf"and is not used\.\n")


def run_with(site, extra, *args):
    starter = site.make_starter(f"-orvane -master {site.web.url} -folder {windows(site.work)}"
                                f"{extra} -- -norisport", "start.exe", START_EXE)
    assert starter == site.starter
    return site.run(*args)


def test_signer_and_nodowngrade_under_wine(site, pki):
    fp = {name: sha256_fingerprint(getattr(pki, name).cert)
          for name in ("signer", "other_publisher", "ca")}
    chain = f"{fp['other_publisher']},{fp['ca']}"
    exe = re.escape(site.exe_windows)
    other_refused = (rf"ERROR: The download of {exe} is not signed by a publisher this site "
                     rf"accepts and is not used; its signer's chain holds {chain}\.\n")
    t = INSTALLED_TIME
    # site option, publisher, signing time, timestamp, accepted, refusal line
    steps = [
        ("", "signer", t, None, True, None),
        (f" -signer {fp['signer']}", "other_publisher", t + 10, None, False, other_refused),
        ("", "other_publisher", t + 20, None, True, None),
        (f" -signer {fp['ca'].upper()}", "signer", t + 30, None, True, None),
        (f" -signer {fp['other_publisher']},{fp['signer']}", "signer", t, None, True, None),
        (" -nodowngrade", "signer", t - 1000, None, False, older_refused(site, t - 1000, t)),
        (" -nodowngrade", "signer", t, None, True, None),
        (" -nodowngrade", "signer", t + 1000, None, True, None),
        ("", "signer", t - 1000, None, True, None),
        # A timestamp's time counts before the signing time, in the download ...
        (" -nodowngrade", "signer", t + 5000, t - 2000, False,
         older_refused(site, t - 2000, t - 1000)),
        (" -nodowngrade", "signer", t - 3000, t, True, None),
        # ... and in the installed viewer, read although stamping changed its bytes.
        (" -nodowngrade", "signer", t - 500, None, False, older_refused(site, t - 500, t)),
    ]
    for number, (extra, publisher, signing_time, timestamp, accepted, refusal) in \
            enumerate(steps):
        build = authenticode_build(site, getattr(pki, publisher), signing_time, timestamp)
        site.web.publish(site.path, build, mtime=1.7e9 + 100 * number)
        before = site.exe.read_bytes() if site.exe.exists() else None
        record = site.inf.read_bytes() if site.inf.exists() else None
        rc, log = run_with(site, extra, "-patid", str(number))
        assert rc == 0, log
        if accepted:
            assert "ERROR" not in log, (number, log)
            assert site.exe.read_bytes() == stamped(build, "-norisport"), number
        else:
            assert re.search(refusal, log), (number, log)
            assert site.exe.read_bytes() == before
            assert site.inf.read_bytes() == record
        # A refused build is remembered until a new viewer is installed.
        assert sorted(p.name for p in site.work.iterdir() if p.name != site.inf.name) == \
            [site.name] + ([] if accepted else [f"{site.name}.refused"]) + ["start.exe.log"]
        site.wait_for("ready", number + 1)
        site.stop_viewers()


def test_resume_under_wine(site, pki):
    build = authenticode_build(site, pki.signer, INSTALLED_TIME + 5000)
    cut = len(build) // 3
    mtime = 1.9e9
    site.web.stop()
    server = CuttingServer(site.ns, site.folder, site.web.port, build, cut,
                           formatdate(mtime, usegmt=True))
    def installed():
        return site.exe.read_bytes() if site.exe.exists() else None

    def started():
        return sum(1 for word, _ in site.record() if word == "ready")

    before, ready = installed(), started()
    rc, log = run_with(site, " -resume", "-patid", "100")
    server.stop()
    assert rc == 0, log
    assert server.requests()[-1] == f"GET /{site.path} -"
    assert installed() == before
    kept = site.work / f"{site.name}.resume"
    assert kept.read_bytes() == build[:cut]
    if before is not None:
        site.wait_for("ready", ready + 1)
        site.stop_viewers()
    ready = started()

    site.web = Nginx(site.ns, site.folder / "web-resume", port=site.web.port)
    site.web.publish(site.path, build, mtime=mtime)
    rc, log = run_with(site, " -resume", "-patid", "101")
    assert rc == 0, log
    assert "ERROR" not in log, log
    assert site.web.transfers() == [(f"GET /{site.path}", 206, len(build) - cut, f"bytes={cut}-")]
    assert site.exe.read_bytes() == stamped(build, "-norisport")
    assert not kept.exists() and not (site.work / f"{site.name}.resume.inf").exists()
    site.wait_for("ready", ready + 1)
