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
from test_site_protections import without_checks
from test_update_wine import START_EXE, VIEWER_EXE, windows, wine_site
from update_peers import CuttingServer, Nginx, stamped

INSTALLED_TIME = 1_750_000_000  # 2025-06-15 15:06:40 UTC


@pytest.fixture(scope="module")
def site(tmp_path_factory, pki):
    s = wine_site(tmp_path_factory.mktemp("wine-protections"), pki)
    yield s
    s.close()


VERSIONED_VIEWER_EXE = VIEWER_EXE.with_name("test-viewer-versioned.exe")
FIXED_FILE_INFO = bytes.fromhex("bd04effe")  # VS_FIXEDFILEINFO's dwSignature


def with_file_version(data, version):
    """The versioned test viewer's bytes with the file version `version` (four
    numbers) in its VS_FIXEDFILEINFO."""
    at = data.index(FIXED_FILE_INFO)
    a, b, c, d = version
    fields = ((a << 16) | b).to_bytes(4, "little") + ((c << 16) | d).to_bytes(4, "little")
    return data[:at + 8] + fields + data[at + 16:]


def authenticode_build(site, publisher, signing_time, timestamp=None, tsa_root=None,
                       version=None):
    """The Win32 test viewer signed by `publisher` at `signing_time`, with the CA in
    the signature so that the chain holds it, with an RFC 3161 timestamp of
    `timestamp` from a time-stamping authority of `tsa_root` (the trusted test
    CA unless given), and with a version resource of `version` when given; as bytes."""
    source = site.folder / "builds" / "unsigned.exe"
    target = site.folder / "builds" / f"v-{signing_time}-{timestamp}-{version}.exe"
    shutil.copy2(VIEWER_EXE, source)
    if version is not None:
        source.write_bytes(with_file_version(VERSIONED_VIEWER_EXE.read_bytes(), version))
    target.unlink(missing_ok=True)
    stamping = []
    if timestamp is not None:
        root = tsa_root or site.pki.ca
        if not hasattr(site, "tsas"):
            site.tsas = {}
        if root.cert not in site.tsas:
            site.tsas[root.cert] = root.issue(f"TimeStamping{len(site.tsas)}", usage="timestamp")
        tsa = site.tsas[root.cert]
        stamping = ["-TSA-certs", tsa.cert, "-TSA-key", tsa.key, "-TSA-time", str(timestamp)]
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
    now = int(time.time())
    ahead = now + 3 * 86400
    exe_text = re.escape(site.exe_windows)
    too_far_ahead = (rf"ERROR: The download of {exe_text} was signed at {utc(ahead)}, more than a "
                     rf"day ahead of this computer's clock \(\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d "
                     rf"UTC\), and is not used\.\n")

    def older_version(download, installed):
        return (rf"ERROR: The download of {exe_text} has the file version {download}, older than "
                rf"the installed viewer's {installed}, and is not used\.\n")

    # site option, publisher, signing time, timestamp (time, or time and its TSA's root),
    # file version, accepted, refusal line
    steps = [
        ("", "signer", t, None, None, True, None),
        (f" -signer {fp['signer']}", "other_publisher", t + 10, None, None, False, other_refused),
        ("", "other_publisher", t + 20, None, None, True, None),
        (f" -signer {fp['ca'].upper()}", "signer", t + 30, None, None, True, None),
        (f" -signer {fp['other_publisher']},{fp['signer']}", "signer", t, None, None, True, None),
        # The installed viewer's Authenticode signing time, read from its file for a record
        # that was written without -nodowngrade.
        (" -nodowngrade", "signer", t - 1000, None, None, False, older_refused(site, t - 1000, t)),
        (" -nodowngrade", "signer", t, None, None, True, None),
        (" -nodowngrade", "signer", t + 1000, None, None, True, None),
        ("", "signer", t - 1000, None, None, True, None),
        # A time stamp added beside the signature counts for nothing: not an old one ...
        (" -nodowngrade", "signer", t + 5000, t - 2000, None, True, None),
        # ... nor a new one on an old build, by a trusted authority or another one; the
        # installed viewer's time is the one its record kept when it was checked.
        (" -nodowngrade", "signer", t - 3000, now, None, False,
         older_refused(site, t - 3000, t + 5000)),
        (" -nodowngrade", "signer", t - 3000, (now, "other_ca"), None, False,
         older_refused(site, t - 3000, t + 5000)),
        (" -nodowngrade", "signer", t - 500, None, None, False, older_refused(site, t - 500, t + 5000)),
        # A signing time days ahead is refused, and the next genuine build still installed.
        (" -nodowngrade", "signer", ahead, None, None, False, too_far_ahead),
        (" -nodowngrade", "signer", t + 6000, None, None, True, None),
        # Between builds that both carry a version resource, the file versions decide.
        ("", "signer", t + 7000, None, (2, 0, 0, 0), True, None),
        (" -nodowngrade", "signer", t + 9000, now, (1, 5, 0, 0), False,
         older_version("1.5.0.0", "2.0.0.0")),
        (" -nodowngrade", "signer", t + 100, None, (2, 1, 0, 7), True, None),
        (" -nodowngrade", "signer", t + 200, None, (2, 1, 0, 7), True, None),
        # Without one in the download, the signing times decide again.
        (" -nodowngrade", "signer", t + 150, None, None, False, older_refused(site, t + 150, t + 200)),
        (" -nodowngrade", "signer", t + 300, None, None, True, None),
    ]
    for number, (extra, publisher, signing_time, timestamp, version, accepted, refusal) in \
            enumerate(steps):
        stamp_time, tsa_root = timestamp if isinstance(timestamp, tuple) else (timestamp, None)
        build = authenticode_build(site, getattr(pki, publisher), signing_time, stamp_time,
                                   getattr(pki, tsa_root) if tsa_root else None, version)
        site.web.publish(site.path, build, mtime=1.7e9 + 100 * number)
        before = site.exe.read_bytes() if site.exe.exists() else None
        record = site.inf.read_bytes() if site.inf.exists() else None
        rc, log = run_with(site, extra, "-patid", str(number))
        assert rc == 0, log
        if accepted:
            assert "ERROR" not in log, (number, log)
            assert site.exe.read_bytes() == stamped(build, "-norisport"), number
            # What was checked of the installed build, kept on a -nodowngrade site.
            age = (f"\r\nsigned={signing_time}\r\nversion="
                   f"{'.'.join(map(str, version)) if version else ''}\r\n").encode()
            assert (age in site.inf.read_bytes()) == ("-nodowngrade" in extra), number
        else:
            assert re.search(refusal, log), (number, log)
            assert site.exe.read_bytes() == before
            # The installed viewer checked again under the stronger protections is
            # noted in its record; nothing else of it changes.
            assert without_checks(site.inf.read_bytes()) == without_checks(record)
        # A refused build is remembered until a new viewer is installed, and told the server
        # by the next call.
        assert sorted(p.name for p in site.work.iterdir() if p.name != site.inf.name) == \
            [site.name] + ([] if accepted else [f"{site.name}.events", f"{site.name}.refused"]) + \
            ["start.exe.log"]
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
    # A HEAD first when a record names the installed viewer; the rest is asked for.
    assert [t for t in site.web.transfers() if t[0].startswith("GET ")] == \
        [(f"GET /{site.path}", 206, len(build) - cut, f"bytes={cut}-")]
    assert site.exe.read_bytes() == stamped(build, "-norisport")
    assert not kept.exists() and not (site.work / f"{site.name}.resume.inf").exists()
    site.wait_for("ready", ready + 1)
