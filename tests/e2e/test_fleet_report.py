"""What the update server learns from every request: the starter, the installed build, the
builds refused since the last update, told in headers that nginx records with the guide's own
log format; and a build of the other system, told apart before its signature is checked."""
import hashlib
import re
import subprocess

import pytest

from test_delta_update import BLOB, INDEX_PATH, changed_blocks, publish_with_index
from test_update import install
from update_peers import (TEST_VIEWER_EXE, VIEWER_PATH, fleet_requests, fleet_site,
                          guide_line, stamped)


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = fleet_site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def fleet_log(site):
    return site.web.folder / "fleet.log"


def told(site, start=0):
    return fleet_requests(fleet_log(site), start)


def requests_so_far(site):
    path = fleet_log(site)
    return len(path.read_text().splitlines()) if path.exists() else 0


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def site_of(starter):
    """The SITE its --version prints: the last word of the one line."""
    done = subprocess.run([starter, "--version"], capture_output=True, timeout=30, check=True)
    line = done.stdout.decode()
    assert re.fullmatch(r"start2? \d+\.\d+\.\d+( \(commit [0-9a-f]{7,}(-modified)?\))? "
                        r"site [0-9a-f]{12}\n", line), line
    return line.split()[-1]


def test_every_request_tells_the_starter_the_installed_build_and_a_refusal_once(site, pki):
    starter = site.starter()
    config = f"-orvane -master {site.web.url} -folder {site.work} -- -norisport"
    site_hash = site_of(starter)
    assert site_hash == sha256(config.encode())[:12]
    assert site_of(site.starter(tag="-norisport2", name="start2")) != site_hash  # another package, another site

    v1 = site.build()
    site.publish(v1)
    install(site, starter, v1)
    [(request, first)] = told(site)
    assert request == "GET /" + VIEWER_PATH
    version, commit, sent_site = first["starter"].split(" ")
    assert re.fullmatch(r"\d+\.\d+\.\d+", version) and sent_site == site_hash
    assert commit == "unknown" or re.fullmatch(r"[0-9a-f]{7,}(-modified)?", commit)
    assert (first["installed"], first["event"], first["group"]) == ("-", "-", "-")
    assert f"sha256={sha256(v1)}\r\n".encode() in site.inf.read_bytes()

    # A refused build: the HEAD and the GET still name the installed build, no event yet.
    bad = site.build(signer=False)
    site.publish(bad, age=60)
    start = requests_so_far(site)
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "is not correctly signed" in run.log, run.log
    assert told(site, start) == [
        (f"{verb} /{VIEWER_PATH}", {"starter": first["starter"], "installed": sha256(v1),
                                    "event": "-", "group": "-"}) for verb in ("HEAD", "GET")]
    assert site.leftovers() == ["orvane64.exe.events", "orvane64.exe.refused"]
    site.wait_for("ready", 2)
    site.stop_viewers()

    # The next call tells it, once; the one after is quiet again.
    for number, event in ((3, f"refused {sha256(bad)}"), (4, "-")):
        start = requests_so_far(site)
        run = site.run(starter, "-patid", str(number))
        assert run.rc == 0, run.log
        assert [(r, h["installed"], h["event"]) for r, h in told(site, start)] == [
            ("HEAD /" + VIEWER_PATH, sha256(v1), event)]
        assert site.leftovers() == ["orvane64.exe.refused"]
        site.wait_for("ready", number)
        site.stop_viewers()

    # The guide's one line makes the table of workstations from the same log.
    table = subprocess.run(["sh", "-c", guide_line("awk -F'\"' ").replace(
        "/var/log/nginx/orvane-updates.log", str(fleet_log(site)))],
        capture_output=True, text=True, check=True).stdout.splitlines()
    assert table == ["workstation\tstarter\tinstalled\tgroup\tlast event",
                     f"127.0.0.1\t{first['starter']}\t{sha256(v1)}\t-\trefused {sha256(bad)}"]


def test_an_events_file_without_an_answer_waits_for_the_next_server(site):
    """A server that is down hears nothing: what was not told stays for the next call."""
    v1 = site.build()
    site.publish(v1)
    starter = site.starter(master="http://127.0.0.1:9/", backup=site.web.url)
    install(site, starter, v1)
    events = site.work / "orvane64.exe.events"
    events.write_bytes(f"rolled-back {'c' * 64}".encode())
    site.web.stop()
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "ERROR: get from backup failed!\n" in run.log, run.log
    assert events.read_bytes() == f"rolled-back {'c' * 64}".encode()
    site.wait_for("ready", 2)
    site.stop_viewers()


def test_the_block_index_and_the_ranges_carry_the_headers(site, tmp_path):
    v1 = site.build(extra=BLOB)
    site.publish(v1, age=3600)
    starter = site.starter(extra=" -delta")
    install(site, starter, v1)
    v2 = site.build(extra=changed_blocks(BLOB, 0.05))
    publish_with_index(site, tmp_path, v2)
    start = requests_so_far(site)
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "Differential update: fetched" in run.log, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    sent = told(site, start)
    assert [r for r, _ in sent[:2]] == ["HEAD /" + VIEWER_PATH, "GET /" + INDEX_PATH]
    ranges = [h for r, h in sent[2:] if r == "GET /" + VIEWER_PATH]
    assert ranges and len(ranges) == len(sent) - 2
    assert {(h["starter"].split(" ")[2], h["installed"], h["event"]) for _, h in sent} == {
        (site_of(starter), sha256(v1), "-")}
    assert all(t[3].startswith("bytes=") for t in site.web.transfers()[-len(ranges):])
    assert f"sha256={sha256(v2)}\r\n".encode() in site.inf.read_bytes()


@pytest.mark.skipif(not TEST_VIEWER_EXE.exists(), reason="no Win32 build")
def test_a_windows_build_is_named_for_what_it_is_and_not_fetched_again(site, pki):
    v1 = site.build()
    site.publish(v1)
    starter = site.starter()
    install(site, starter, v1)
    windows = site.build(binary=TEST_VIEWER_EXE)  # signed as the Windows build would be
    site.publish(windows, age=60)
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0, run.log
    assert (f"ERROR: The download of {site.exe} is a Windows executable, not a Linux one: give "
            "each system's build its own -master path (the server's file is a Windows build for "
            "i386).\n") in run.log
    assert "not correctly signed" not in run.log
    assert "Update result: refused: The download of" in run.log
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    site.wait_for("ready", 2)
    site.stop_viewers()

    start = requests_so_far(site)
    run = site.run(starter, "-patid", "3")
    assert run.rc == 0 and "was refused earlier and is not fetched again" in run.log, run.log
    assert [(r, h["event"]) for r, h in told(site, start)] == [
        ("HEAD /" + VIEWER_PATH, f"refused {sha256(windows)}")]
    site.wait_for("ready", 3)
    site.stop_viewers()
