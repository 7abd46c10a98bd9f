"""The site protections of the update against the real peers: nginx as the update
server and signed builds of the test viewer; "-signer" and "-nodowngrade"."""
import os
import calendar
import re
import subprocess
import time
from email.utils import formatdate
from pathlib import Path

import pytest

from conftest import SIGN_FILE
from pki import sha256_fingerprint
from test_update import install
from update_peers import VIEWER_PATH, CuttingServer, Nginx, Site, fingerprint, installed_record, stamped


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def record_of(site):
    return site.inf.read_bytes() if site.inf.exists() else None


def without_checks(record):
    """A record without its line of the protections the build was checked under,
    which a starter with other protections writes anew once it checked the
    installed viewer again."""
    return re.sub(rb"\r\nchecked=[^\r]*", b"", record) if record is not None else None


def refused(site, run, reason, record):
    """The refusal's ERROR line is there, the previous viewer and its record were
    kept, the viewer started, and the refused build is remembered."""
    assert run.rc == 0, run.log
    assert re.search(reason, run.log), run.log
    assert "ERROR: get from backup failed!\n" in run.log
    assert without_checks(record_of(site)) == without_checks(record)
    assert site.leftovers() == ["orvane64.exe.events", "orvane64.exe.refused"]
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
    record = site.inf.read_bytes()
    v2 = site.build(signer=getattr(pki, publisher))
    site.publish(v2, age=60)
    record = record_of(site)
    run = site.run(site.starter(extra=extra), "-patid", "2")
    if accepted:
        assert run.rc == 0 and "ERROR" not in run.log, run.log
        assert site.exe.read_bytes() == stamped(v2, "-norisport")
        return
    chain = ",".join(sha256_fingerprint(c) for c in (pki.other_publisher.cert, pki.ca.cert))
    refused(site, run,
            rf"ERROR: The download of {re.escape(str(site.exe))} is not signed by a "
            rf"publisher this site accepts and is not used; its signer's chain holds "
            rf"{chain}\.\n", record)
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    site.stop_viewers()
    # Not fetched again under the same pins; other pins may accept it, so it is.
    run = site.run(site.starter(extra=extra), "-patid", "3")
    assert "was refused earlier and is not fetched again" in run.log, run.log
    site.wait_for("ready", 3)
    site.stop_viewers()
    run = site.run(site.starter(extra=""), "-patid", "4")
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport"), run.log
    head, get = "HEAD /" + VIEWER_PATH, "GET /" + VIEWER_PATH
    assert site.web.requests()[1:] == [head, get, head, head, get]


def sign_without_signing_time(path, signer):
    """The appended CMS signature of tools/sign-file, but with no signed attributes
    at all, so that it carries no signing time."""
    signature = subprocess.run(
        ["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-noattr",
         "-in", path, "-signer", signer.cert, "-inkey", signer.key],
        capture_output=True, check=True).stdout
    trailer = bytes([0, 0, 2, 0, 0, 0, 0, 0]) + len(signature).to_bytes(4, "big")
    with open(path, "ab") as f:
        f.write(signature + trailer + b"~Module signature appended~\n")


def signing_time_of(data):
    """The signingTime of a file's appended CMS signature, in seconds since the epoch."""
    size = int.from_bytes(data[-28 - 4:-28], "big")
    signature = data[-28 - 12 - size:-28 - 12]
    listing = subprocess.run(["openssl", "asn1parse", "-inform", "DER"], input=signature,
                             capture_output=True, check=True).stdout.decode().splitlines()
    at = next(i for i, line in enumerate(listing) if ":signingTime" in line)
    text = next(line for line in listing[at:] if "UTCTIME" in line).rsplit(":", 1)[1]
    return calendar.timegm(time.strptime(text, "%y%m%d%H%M%SZ"))


def signed_at(site, pki, timeless=False):
    """A build signed now, and its signing time (None for one without)."""
    if timeless:
        data = site.build(signer=False)
        target = site.tmp_path / "builds" / "timeless"
        target.write_bytes(data)
        sign_without_signing_time(target, pki.signer)
        return target.read_bytes(), None
    data = site.build()
    return data, signing_time_of(data)


def utc(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


CLOCK_SHIFT = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
time_t time(time_t *out) {
    time_t (*real)(time_t *) = (time_t (*)(time_t *))dlsym(RTLD_NEXT, "time");
    time_t now = real(NULL) + atol(getenv("CLOCK_SHIFT_SECONDS"));
    if (out)
        *out = now;
    return now;
}
"""


def signed_ahead(site, pki, seconds):
    """A build signed by `sign-file` on a clock `seconds` ahead, and its signing time."""
    shim = site.tmp_path / "clock_shift.so"
    if not shim.exists():
        source = site.tmp_path / "clock_shift.c"
        source.write_text(CLOCK_SHIFT)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source, "-ldl"], check=True)
    target = site.tmp_path / "builds" / "ahead"
    target.write_bytes(site.build(signer=False))
    subprocess.run([SIGN_FILE, target, pki.signer.cert, pki.signer.key], check=True,
                   env={**os.environ, "LD_PRELOAD": str(shim),
                        "CLOCK_SHIFT_SECONDS": str(seconds)})
    data = target.read_bytes()
    return data, signing_time_of(data)


# installed build, download, "-nodowngrade" on, accepted
DOWNGRADE_CASES = [
    ("newer", "older", True, False),
    ("older", "newer", True, True),
    ("newer", "older", False, True),
    ("older", "timeless", True, False),
    ("timeless", "older", True, True),
    ("unsigned", "older", True, True),
    ("older", "ahead", True, False),
    ("older", "a-day-ahead", True, True),
]


@pytest.mark.parametrize("installed, download, on, accepted", DOWNGRADE_CASES,
                         ids=["older-refused", "newer", "option-off", "download-without-time",
                              "installed-without-time", "installed-unsigned",
                              "signed-days-ahead", "signed-a-day-ahead"])
def test_nodowngrade(site, pki, installed, download, on, accepted):
    builds = {"older": signed_at(site, pki)}
    while time.time() < builds["older"][1] + 1.05:  # signing times have whole seconds
        time.sleep(0.05)
    builds["newer"] = signed_at(site, pki)
    assert builds["older"][1] < builds["newer"][1]
    builds["timeless"] = signed_at(site, pki, timeless=True)
    builds["unsigned"] = (site.build(signer=False), None)
    if download == "ahead":
        builds["ahead"] = signed_ahead(site, pki, 3 * 86400)
    elif download == "a-day-ahead":
        builds["a-day-ahead"] = signed_ahead(site, pki, 86400 - 600)
    extra = " -nodowngrade" if on else ""
    if installed == "unsigned":
        site.exe.write_bytes(builds["unsigned"][0])  # no record file: a download is forced
    else:
        site.publish(builds[installed][0], age=3600)
        install(site, site.starter(), builds[installed][0])
    data, signing_time = builds[download]
    site.publish(data, age=60)
    before = site.exe.read_bytes()
    record = record_of(site)
    run = site.run(site.starter(extra=extra), "-patid", "2")
    if accepted:
        assert run.rc == 0 and "ERROR" not in run.log, run.log
        assert site.exe.read_bytes() == stamped(data, "-norisport")
        return
    exe = re.escape(str(site.exe))
    if download == "ahead":
        reason = (rf"ERROR: The download of {exe} was signed at {utc(signing_time)}, more than "
                  rf"a day ahead of this computer's clock \([^)]+ UTC\), and is not used\.\n")
    elif signing_time is None:
        reason = (rf"ERROR: The download of {exe} carries no signing time, which this site "
                  rf"requires, and is not used\.\n")
    else:
        reason = (rf"ERROR: The download of {exe} was signed at {utc(signing_time)}, before "
                  rf"the installed viewer \(signed at {utc(builds[installed][1])}\), and is "
                  rf"not used\.\n")
    refused(site, run, reason, record)
    assert site.exe.read_bytes() == before
    if download == "ahead":
        # It blocks nothing: the next genuine build is installed.
        site.stop_viewers()
        genuine = site.build()
        site.publish(genuine, age=30)
        run = site.run(site.starter(extra=extra), "-patid", "3")
        assert run.rc == 0 and "ERROR" not in run.log, run.log
        assert site.exe.read_bytes() == stamped(genuine, "-norisport")


def test_nodowngrade_compares_with_what_was_checked_at_install(site, pki):
    older, older_time = signed_at(site, pki)
    while time.time() < older_time + 1.05:
        time.sleep(0.05)
    middle, middle_time = signed_at(site, pki)
    while time.time() < middle_time + 1.05:
        time.sleep(0.05)
    newer, newer_time = signed_at(site, pki)
    starter = site.starter(extra=" -nodowngrade")
    site.publish(older, age=3600)
    install(site, starter, older)
    stamp = site.web.last_modified(VIEWER_PATH)
    assert site.inf.read_bytes() == installed_record(
        stamp, "-norisport", older,
        age=f"signed={older_time}\r\nversion=\r\nchecked=signers= nodowngrade\r\n")
    # The viewer's file is swapped for a newer build behind the starter's back; the
    # record still says what was checked, and decides.
    site.exe.write_bytes(stamped(newer, "-norisport"))
    site.publish(middle, age=60)
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    assert site.exe.read_bytes() == stamped(middle, "-norisport")
    assert f"signed={middle_time}\r\n".encode() in site.inf.read_bytes()


def serve_again(site, data, name, mtime):
    """A fresh nginx on the site's port serving `data` with the Last-Modified of `mtime`."""
    site.web.stop()
    site.web = Nginx(site.ns, site.tmp_path / name, port=site.web.port)
    site.web.publish(VIEWER_PATH, data, mtime=mtime)
    return site.web


# what the second server serves, resume on, what the second call transfers
RESUME_CASES = [
    ("same", True, "rest"),
    ("changed", True, "whole"),
    ("same", False, "whole"),
    ("tampered-tail", True, "refused"),
]


@pytest.mark.parametrize("second, on, transfer", RESUME_CASES,
                         ids=["resumed", "file-changed", "option-off", "rest-tampered"])
def test_resume_a_cut_download(site, pki, second, on, transfer):
    extra = " -resume" if on else ""
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(extra=extra), v1)
    v2 = site.build(extra=os.urandom(1 << 20))
    cut = 300_000
    mtime = int(time.time()) - 600
    stamp = formatdate(mtime, usegmt=True)
    site.web.stop()
    server = CuttingServer(site.ns, site.tmp_path, site.web.port, v2, cut, stamp)
    run = site.run(site.starter(extra=extra), "-patid", "2")
    server.stop()
    assert run.rc == 0, run.log
    assert server.requests() == ["HEAD /" + VIEWER_PATH + " -", "GET /" + VIEWER_PATH + " -"]
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    kept = site.work / "orvane64.exe.resume"
    if on:
        assert site.leftovers() == ["orvane64.exe.resume", "orvane64.exe.resume.inf"]
        assert kept.read_bytes() == v2[:cut]
        assert oct(kept.stat().st_mode & 0o777) == "0o600"
        # The server without credentials, and the Last-Modified and size of the
        # file the bytes belong to.
        assert (site.work / "orvane64.exe.resume.inf").read_bytes() == \
            f"{stamp}\r\n{len(v2)}\r\nhttp://127.0.0.1:{site.web.port}/{VIEWER_PATH}".encode()
    else:
        assert site.leftovers() == []
    site.wait_for("ready", 2)
    site.stop_viewers()

    if second == "changed":
        v3 = site.build()
        web = serve_again(site, v3, "web-changed", mtime + 60)
        final = v3
    elif second == "tampered-tail":
        final = v2[:-100] + bytes(b ^ 0x5A for b in v2[-100:])
        web = serve_again(site, final, "web-tampered", mtime)
    else:
        web = serve_again(site, v2, "web-same", mtime)
        final = v2
    run = site.run(site.starter(extra=extra), "-patid", "3")
    assert run.rc == 0, run.log
    transfers = web.transfers()
    # The record of the viewer in place stays: the stamp is asked for first.
    assert [t[0] for t in transfers] == ["HEAD /" + VIEWER_PATH, "GET /" + VIEWER_PATH]
    transfers = transfers[1:]
    _, status, sent, asked = transfers[0]
    results = [line.split(" INFO: ", 1)[1] for line in run.log.splitlines()
               if " INFO: Update result: " in line]
    if transfer == "whole":
        assert (status, sent) == (200, len(final))
        assert asked == (f"bytes={cut}-" if on else "-")
        assert results[0].startswith(f"Update result: downloaded {len(final)} bytes in ")
    else:
        assert (status, sent, asked) == (206, len(final) - cut, f"bytes={cut}-")
    if transfer == "rest":
        assert results[0].startswith(f"Update result: resumed from byte {cut}, downloaded "
                                     f"{len(final) - cut} bytes in ")
    if transfer == "refused":
        assert results[0].startswith("Update result: refused: the download is not correctly "
                                     "signed (0x")
        assert "is not correctly signed" in run.log
        assert site.exe.read_bytes() == stamped(v1, "-norisport")
    else:
        assert "ERROR" not in run.log, run.log
        assert site.exe.read_bytes() == stamped(final, "-norisport")
    # Complete or refused, the kept part is gone; a refused build is remembered.
    assert site.leftovers() == (["orvane64.exe.events", "orvane64.exe.refused"]
                                if transfer == "refused" else [])
    site.wait_for("ready", 3)


def cut_once(site, extra, data, cut, stamp):
    """A first -resume update whose transfer the cutting server breaks off after
    `cut` bytes: that much is kept."""
    site.web.stop()
    server = CuttingServer(site.ns, site.tmp_path, site.web.port, data, cut, stamp)
    run = site.run(site.starter(extra=extra), "-patid", "2")
    server.stop()
    assert run.rc == 0, run.log
    assert (site.work / "orvane64.exe.resume").read_bytes() == data[:cut]
    site.wait_for("ready", 2)
    site.stop_viewers()


# how the server answers "Range: bytes=CUT-" of the same file
WRONG_RANGES = ["shift=-4096", "shift=4096", "shift=start", "total=1", "total=-1", "no-range"]


@pytest.mark.parametrize("mode", WRONG_RANGES, ids=["4096-before", "4096-after", "from-start",
                                                    "larger-total", "smaller-total",
                                                    "no-content-range"])
def test_resume_appends_only_the_rest_of_the_same_file(site, mode):
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(extra=" -resume"), v1)
    v2 = site.build(extra=os.urandom(1 << 20))
    cut = 300_000
    stamp = formatdate(int(time.time()) - 600, usegmt=True)
    cut_once(site, " -resume", v2, cut, stamp)

    (site.tmp_path / "wrong").mkdir()
    server = CuttingServer(site.ns, site.tmp_path / "wrong", site.web.port, v2, cut, stamp,
                           mode=mode)
    run = site.run(site.starter(extra=" -resume"), "-patid", "3")
    server.stop()
    assert run.rc == 0, run.log
    # Nothing of the wrong answer is spliced in: the whole file, in the same call.
    path = "/" + VIEWER_PATH
    assert server.requests() == [f"HEAD {path} -", f"GET {path} bytes={cut}-", f"GET {path} -"]
    assert re.search(rf"WARNING: The server does not continue the kept {cut} of {len(v2)} bytes "
                     rf"of the download of {re.escape(str(site.exe))} \(Content-Range: [^)]+\); "
                     r"the whole file is fetched again\.\n", run.log), run.log
    assert "ERROR" not in run.log, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert site.leftovers() == []
    site.wait_for("ready", 3)


def test_resume_of_a_server_that_stops_every_call_is_bounded(site):
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(extra=" -resume"), v1)
    stamp = formatdate(int(time.time()) - 600, usegmt=True)
    kept = site.work / "orvane64.exe.resume"
    path = "/" + VIEWER_PATH
    site.web.stop()

    # A length beyond what a viewer may have: nothing is taken, nothing kept.
    v2 = site.build(extra=os.urandom(1 << 20))
    server = CuttingServer(site.ns, site.tmp_path, site.web.port, v2, 300_000, stamp,
                           mode="length=3000000000")
    for number in (2, 3):
        run = site.run(site.starter(extra=" -resume"), "-patid", str(number))
        assert run.rc == 0, run.log
        assert re.search(rf"ERROR: The download of {re.escape(str(site.exe))} is larger than "
                         r"2000000000 bytes and is not used\.\n", run.log), run.log
        assert site.leftovers() == []
        site.wait_for("ready", number)
        site.stop_viewers()
    server.stop()

    # An honest file cut every call grows by what arrived, never beyond the file,
    # and is installed once complete.
    cut = len(v2) // 3 + 1
    (site.tmp_path / "honest").mkdir()
    server = CuttingServer(site.ns, site.tmp_path / "honest", site.web.port, v2, cut, stamp,
                           mode="resume")
    for number, size in ((4, cut), (5, 2 * cut)):
        assert site.run(site.starter(extra=" -resume"), "-patid", str(number)).rc == 0
        assert kept.stat().st_size == size
        site.wait_for("ready", number)
        site.stop_viewers()
    run = site.run(site.starter(extra=" -resume"), "-patid", "6")
    server.stop()
    assert "ERROR" not in run.log, run.log
    assert [r.split(" ", 2)[2] for r in server.requests() if r.startswith("GET")] == \
        ["-", f"bytes={cut}-", f"bytes={2 * cut}-"]
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert site.leftovers() == []


def test_a_range_the_server_cannot_satisfy_drops_the_kept_part(site):
    extra = " -resume"
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(extra=extra), v1)
    cut = 300_000
    mtime = int(time.time()) - 600
    site.web.stop()
    server = CuttingServer(site.ns, site.tmp_path, site.web.port,
                           site.build(extra=os.urandom(1 << 20)), cut, formatdate(mtime, usegmt=True))
    site.run(site.starter(extra=extra), "-patid", "2")
    server.stop()
    assert site.leftovers() == ["orvane64.exe.resume", "orvane64.exe.resume.inf"]
    site.stop_viewers()

    # The same file by its stamp, now shorter than the part kept of it: 416.
    web = serve_again(site, b"short" * 100, "web-shorter", mtime)
    run = site.run(site.starter(extra=extra), "-patid", "3")
    # A HEAD first, since the record still names the installed viewer.
    gets = [t for t in web.transfers() if t[0].startswith("GET ")]
    assert [t[1:] for t in gets] == [(416, gets[0][2], f"bytes={cut}-")]
    assert site.exe.read_bytes() == stamped(v1, "-norisport"), run.log
    assert site.leftovers() == [], run.log
    site.stop_viewers()

    # Nothing kept: the next call asks for the whole file.
    v3 = site.build()
    web = serve_again(site, v3, "web-next", mtime + 60)
    run = site.run(site.starter(extra=extra), "-patid", "4")
    assert [(t[0].split()[0], t[1], t[3]) for t in web.transfers()] == \
        [("HEAD", 200, "-"), ("GET", 200, "-")], run.log
    assert site.exe.read_bytes() == stamped(v3, "-norisport"), run.log
    site.wait_for("ready", 4)
