"""The update over the file-server protocol, against the test file server."""
import os

import pytest

from conftest import sign
from fileserver_peer import FileServer
from update_peers import VIEWER_PATH, Site, fingerprint, installed_record, stamped

FULL_PATH = "/srv/www/htdocs/" + VIEWER_PATH


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    s.files = FileServer(tmp_path / "htdocs", port=5798, namespace=s.ns)
    yield s
    s.files.stop()
    s.close()


def commands(site):
    return [(r["code"], r["first"], r["second"]) for r in site.files.requests() if "code" in r]


def mtime_query(stored):
    return (516, "mtime", f"{stored} {FULL_PATH} tag: '-norisport'")


FETCH = (403, "/srv/www/htdocs/dockrunner", "orvane64.exe")


def test_download_then_current_by_the_servers_stamp(site):
    v1 = site.build()
    mtime = site.files.put(VIEWER_PATH, v1, mtime=1_400_000_000)
    starter = site.starter(master="fclient://127.0.0.1/")
    run = site.run(starter, "-patid", "1")
    assert run.rc == 0
    assert commands(site) == [mtime_query("0"), FETCH]
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    assert os.stat(site.exe).st_mode & 0o777 == 0o755
    assert site.inf.read_bytes() == installed_record(mtime, "-norisport", v1)
    for line in ["INFO: start update.\n", "INFO: update done.\n", "INFO: get from master done.\n"]:
        assert line in run.log
    site.wait_for("ready")
    site.stop_viewers()

    before = {p: os.stat(p).st_mtime_ns for p in (site.exe, site.inf)}
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0
    assert commands(site)[2:] == [mtime_query(mtime)]  # equal: no transfer
    assert {p: os.stat(p).st_mtime_ns for p in before} == before
    assert "start update." not in run.log


def test_stamp_from_a_web_server_is_sent_as_zero(site):
    v1 = site.build()
    site.files.put(VIEWER_PATH, v1, mtime=1_400_000_000)
    site.exe.write_bytes(b"an older viewer")
    site.inf.write_bytes(b"Tue, 01 Dec 2026 10:00:00 GMT\r\n" + fingerprint("-norisport").encode())
    run = site.run(site.starter(master="fclient://127.0.0.1/"), "-patid", "1")
    assert run.rc == 0
    assert commands(site) == [mtime_query("0"), FETCH]
    assert site.exe.read_bytes() == stamped(v1, "-norisport")


@pytest.mark.parametrize("fault", ["close-mid-file", "unsigned", "no-marker"])
def test_failed_transfer_keeps_the_previous_viewer(site, fault, tmp_path):
    v1 = site.build()
    first = site.files.put(VIEWER_PATH, v1, mtime=1_400_000_000)
    starter = site.starter(master="fclient://127.0.0.1/")
    assert site.run(starter, "-patid", "1").rc == 0
    site.wait_for("ready")
    site.stop_viewers()
    record = site.inf.read_bytes()

    if fault == "unsigned":
        site.files.put(VIEWER_PATH, site.build(signer=False), mtime=1_500_000_000)
    elif fault == "no-marker":
        # Signed, but without a configuration block: refused here, the run goes on.
        blob = tmp_path / "no-marker"
        blob.write_bytes(b"no configuration block\n" * 100)
        sign(blob, site.pki.signer)
        site.files.put(VIEWER_PATH, blob.read_bytes(), mtime=1_500_000_000)
    else:
        site.files.put(VIEWER_PATH, site.build(extra=os.urandom(200_000)), mtime=1_500_000_000)
        site.files.set_fault(fault)
    record = site.inf.read_bytes()
    run = site.run(starter, "-patid", "2")
    assert (run.rc, run.stderr) == (0, "")
    assert "INFO: start update.\n" in run.log and "update done." not in run.log
    assert "ERROR: get from backup failed!\n" in run.log
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    assert site.inf.read_bytes() == record  # it describes the viewer in place
    site.wait_for("ready", 2)
    if fault != "unsigned":
        assert site.leftovers() == []
        return
    # The refused build is remembered and not fetched again while its stamp stays. The event
    # waits for an update over HTTP(S), the only one that can tell it.
    assert site.leftovers() == ["orvane64.exe.events", "orvane64.exe.refused"]
    site.stop_viewers()
    before = commands(site)
    run = site.run(starter, "-patid", "3")
    assert "INFO: start update.\n" not in run.log
    assert "was refused earlier and is not fetched again" in run.log, run.log
    assert commands(site)[len(before):] == [mtime_query(first)]
    site.wait_for("ready", 3)
