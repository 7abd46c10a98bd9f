"""The update of the viewer executable from nginx, with the test viewer as the download."""
import os
import re
import subprocess
import time

import pytest

from update_peers import VIEWER_PATH, Nginx, Site, installed_record, stamped


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def install(site, starter, data):
    """A first run that downloads `data`; the started viewer is stopped again."""
    run = site.run(starter, "-patid", "1")
    assert run.rc == 0, run.log
    assert site.exe.read_bytes() == stamped(data, "-norisport")
    site.wait_for("ready")
    site.stop_viewers()
    return run


def test_forced_download_when_there_is_no_record_file(site):
    v1 = site.build()
    stamp = site.publish(v1)
    starter = site.starter()
    run = site.run(starter, "-patid", "1234567890")
    assert run.rc == 0
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    assert os.stat(site.exe).st_mode & 0o777 == 0o755
    assert site.inf.read_bytes() == installed_record(stamp, "-norisport", v1)
    assert site.web.requests() == ["GET /" + VIEWER_PATH]  # forced: no HEAD first
    assert site.leftovers() == []
    for line in ["INFO: get from master:\n", "INFO: get from master done.\n",
                 f"INFO: start {site.exe} \"{site.exe}\"", "INFO: done.\n"]:
        assert line in run.log
    site.wait_for("ready")
    record = site.record()
    assert ("tag", "-norisport") in record
    assert [v for w, v in record if w == "arg"][-1] == "1234567890"


def test_current_copy_is_left_alone(site):
    v1 = site.build()
    site.publish(v1)
    starter = site.starter()
    install(site, starter, v1)
    before = {p: (os.stat(p).st_ino, os.stat(p).st_mtime_ns) for p in (site.exe, site.inf)}
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0
    assert site.web.requests() == ["GET /" + VIEWER_PATH, "HEAD /" + VIEWER_PATH]
    assert {p: (os.stat(p).st_ino, os.stat(p).st_mtime_ns) for p in before} == before
    assert "INFO: get from master done.\n" in run.log


def test_new_build_or_changed_tag_text_downloads_again(site):
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(), v1)

    # A new build on the server: a newer Last-Modified.
    v2 = site.build()
    stamp = site.publish(v2, age=60)
    before = len(site.web.requests())
    assert site.run(site.starter(), "-patid", "2").rc == 0
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    # The HEAD and the GET of one update go over one connection.
    assert site.web.requests()[before:] == ["HEAD /" + VIEWER_PATH, "GET /" + VIEWER_PATH]
    assert len(set(site.web.connections()[before:])) == 1
    assert site.inf.read_bytes() == installed_record(stamp, "-norisport", v2)
    site.wait_for("ready", 2)
    site.stop_viewers()

    # The same build, but the site's tag text has changed.
    assert site.run(site.starter(tag="-norisport -net B"), "-patid", "3").rc == 0
    assert site.exe.read_bytes() == stamped(v2, "-norisport -net B")
    assert site.inf.read_bytes() == installed_record(stamp, "-norisport -net B", v2)
    assert site.web.requests()[-2:] == ["GET /" + VIEWER_PATH, "GET /" + VIEWER_PATH]
    site.wait_for("ready", 3)
    assert site.record()[-1] != ("tag", "-norisport")
    assert ("tag", "-norisport -net B") in site.record()


def test_backup_when_the_master_fails(site):
    v1 = site.build()
    site.publish(v1)
    starter = site.starter(master="http://127.0.0.1:9/", backup=site.web.url)
    run = site.run(starter, "-patid", "1")
    assert run.rc == 0
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    lines = [line.split(": ", 1)[1] for line in run.log.splitlines() if ": " in line]
    master = lines.index("get from master:")
    assert lines[master + 1] == "Update address http://127.0.0.1:9/dockrunner/orvane64.exe"
    assert lines[master + 2].startswith("Error ")  # the HTTP client's own line
    assert lines[master + 3:master + 7] == ["Update result: failed (the lines above say why).",
                                            "get from master failed!", "get from backup:",
                                            f"Update address {site.web.url}dockrunner/orvane64.exe"]
    assert lines[master + 7].startswith(f"Update result: downloaded {len(v1)} bytes in ")
    assert lines[master + 8] == "get from backup done."
    assert re.search(r"WARNING: get from master failed!\n", run.log)


def test_both_servers_failing_still_starts_the_viewer_there_is(site):
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(), v1)
    site.inf.unlink()  # a download would be forced
    run = site.run(site.starter(master="http://127.0.0.1:9/", backup="http://127.0.0.1:9/"),
                   "-patid", "2")
    assert run.rc == 0
    assert "ERROR: get from backup failed!\n" in run.log
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    site.wait_for("ready", 2)


@pytest.mark.parametrize("fault", ["server down", "mistyped address", "refused download"])
def test_first_call_without_a_viewer_to_be_had_fails(site, fault):
    master = {"server down": "http://127.0.0.1:9/",
              "mistyped address": "http://no-such-host.invalid/"}.get(fault)
    if fault == "refused download":
        site.publish(site.build(signer=False))
    run = site.run(site.starter(master=master), "-patid", "1")
    assert run.rc == 1
    # The first refusal is in the log; the message box comes with the calls that
    # do not fetch the refused build again.
    assert run.stderr == ""
    assert "ERROR: get from backup failed!\n" in run.log
    assert f"INFO: start {site.exe} " in run.log  # the start is still tried and logged
    assert run.log.count("INFO: done with error.\n") == 1
    assert "INFO: done.\n" not in run.log
    assert not site.exe.exists()
    # Remembered: while the server offers it, the next start does not fetch it
    # (test_fleet_update.py); the next call tells the server.
    assert site.leftovers() == (["orvane64.exe.events", "orvane64.exe.refused"]
                                if fault == "refused download" else [])
    assert site.viewers() == []


@pytest.mark.parametrize("kind", ["unsigned", "tampered", "untrusted"])
def test_refused_download_keeps_the_previous_viewer_and_is_fetched_once(site, pki, kind):
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(), v1)
    record = site.inf.read_bytes()
    if kind == "unsigned":
        bad = site.build(signer=False)
    elif kind == "untrusted":
        bad = site.build(signer=pki.untrusted)
    else:
        good = site.build()
        at = good.index(b"build ")
        bad = good[:at] + b"B" + good[at + 1:]
    site.publish(bad, age=60)
    record = site.inf.read_bytes()
    run = site.run(site.starter(), "-patid", "2")
    assert run.rc == 0
    assert re.search(rf"ERROR: The download of {re.escape(str(site.exe))} is not correctly "
                     r"signed \(0x[0-9a-f]+\) and is not used\.\n", run.log)
    assert "ERROR: get from backup failed!\n" in run.log
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    # The record still describes the viewer in place; the refused build is remembered, and
    # is told the server by the next call.
    assert site.inf.read_bytes() == record
    assert site.leftovers() == ["orvane64.exe.events", "orvane64.exe.refused"]
    site.wait_for("ready", 2)
    site.stop_viewers()

    # The next starts ask for the server's stamp only.
    for number in (3, 4):
        run = site.run(site.starter(), "-patid", str(number))
        assert run.rc == 0 and "ERROR: get from backup failed!\n" in run.log, run.log
        assert re.search(rf"INFO: The build on the server for {re.escape(str(site.exe))} "
                         rf"\({re.escape(site.web.last_modified(VIEWER_PATH))}, {len(bad)} "
                         r"bytes\) was refused earlier and is not fetched again\.\n", run.log)
        assert "is not correctly signed" not in run.log
        site.wait_for("ready", number)
        site.stop_viewers()
    assert site.web.requests()[1:] == ["HEAD /" + VIEWER_PATH, "GET /" + VIEWER_PATH,
                                       "HEAD /" + VIEWER_PATH, "HEAD /" + VIEWER_PATH]

    # A new build on the server is fetched and installed; nothing is refused against it yet.
    v2 = site.build()
    stamp = site.publish(v2, age=30)
    run = site.run(site.starter(), "-patid", "5")
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert site.inf.read_bytes() == installed_record(stamp, "-norisport", v2)
    assert site.leftovers() == []


def test_download_cut_short_leaves_the_previous_viewer(site, tmp_path):
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(), v1)
    site.web.stop()
    slow = Nginx(site.ns, tmp_path / "slow", port=8080, rate="200k")
    v2 = site.build(extra=os.urandom(3 << 20))
    slow.publish(VIEWER_PATH, v2, mtime=time.time() - 60)
    starter = site.starter()
    with open(tmp_path / "slow-run.out", "wb") as out:
        running = subprocess.Popen(site.command(starter, "-patid", "2"), env=site.env,
                                   stdout=out, stderr=out)
        time.sleep(1.5)
        assert any(p.startswith("orvane64.exe.part-") for p in site.leftovers())
        slow.stop()
        assert running.wait(timeout=30) == 0
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    assert site.leftovers() == []
    site.wait_for("ready", 2)


def test_two_starters_updating_at_once(site, tmp_path):
    site.web.stop()
    slow = Nginx(site.ns, tmp_path / "slow", port=8080, rate="2m")
    v1 = site.build(extra=os.urandom(2 << 20))
    slow.publish(VIEWER_PATH, v1, mtime=time.time() - 60)
    # Ordinary calls of one folder take turns (the start lock): the plain viewer
    # start of a -viewer site takes none, so its two updates run at once.
    starter = site.starter(extra=" -viewer")
    runs = [subprocess.Popen(site.command(starter, "-patid", str(i)), env=site.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i in (1, 2)]
    assert [r.wait(timeout=60) for r in runs] == [0, 0]
    assert slow.requests().count("GET /" + VIEWER_PATH) == 2
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    assert site.inf.read_bytes() == \
        installed_record(slow.last_modified(VIEWER_PATH), "-norisport", v1)
    assert site.leftovers() == []
    slow.stop()


def test_signed_download_without_a_tag_marker_ends_the_run(site, tmp_path):
    from conftest import sign
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(), v1)
    blob = tmp_path / "no-marker"
    blob.write_bytes(b"an executable without a configuration block\n" * 100)
    sign(blob, site.pki.signer)
    site.publish(blob.read_bytes(), age=60)
    run = site.run(site.starter(), "-patid", "2")
    assert (run.rc, run.stderr) == (1, "Unable to load correct version\n")
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    assert site.leftovers() == []
    time.sleep(0.5)
    assert sum(1 for w, _ in site.record() if w == "ready") == 1  # no viewer started this time
    assert site.viewers() == []


@pytest.mark.parametrize("exe, inf, servers_up, exe_after, inf_after", [
    # A missing or broken record file forces a download, but the viewer stays
    # until a checked replacement is there.
    ("old", None, False, "old", None),
    ("old", b"abc", False, "old", None),
    ("old", b"abc", True, "new", "record"),
    # A missing or broken viewer forces a download; a broken one goes at once.
    (None, b"stamp\r\n", True, "new", "record"),
    (b"abc", b"stamp\r\n", False, None, None),
    (b"abc", b"stamp\r\n", True, "new", "record"),
], ids=["no-record", "broken-record", "broken-record-replaced", "no-viewer", "broken-viewer",
        "broken-viewer-replaced"])
def test_forced_download_rules(site, exe, inf, servers_up, exe_after, inf_after):
    v1 = site.build()
    stamp = site.publish(v1)
    old = site.build()
    if exe is not None:
        site.exe.write_bytes(old if exe == "old" else exe)
    if inf is not None:
        site.inf.write_bytes(inf)
    master = None if servers_up else "http://127.0.0.1:9/"
    run = site.run(site.starter(master=master), "-patid", "1")
    # Only the download is executable: without it no viewer process could be created.
    assert run.rc == (0 if exe_after == "new" else 1)
    assert "HEAD /" + VIEWER_PATH not in site.web.requests()  # forced: no currency test
    expected = {"old": old, "new": stamped(v1, "-norisport"), None: None}[exe_after]
    assert (site.exe.read_bytes() if site.exe.exists() else None) == expected
    record = installed_record(stamp, "-norisport", v1) if inf_after else None
    assert (site.inf.read_bytes() if site.inf.exists() else None) == record
    assert site.leftovers() == []


def test_update_over_https(site, pki, tmp_path):
    site.web.stop()
    secure = Nginx(site.ns, tmp_path / "secure", tls=pki.ca.issue_server("UpdateServer"))
    v1 = site.build()
    secure.publish(VIEWER_PATH, v1, mtime=time.time() - 60)
    starter = site.starter(master="https://127.0.0.1:8443/")
    run = site.run(starter, "-patid", "1")
    assert run.rc == 0, run.log
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    site.wait_for("ready")
    site.stop_viewers()
    assert site.run(starter, "-patid", "2").rc == 0
    assert secure.requests() == ["GET /" + VIEWER_PATH, "HEAD /" + VIEWER_PATH]
    # A new build: its HEAD and GET share one TLS connection.
    site.wait_for("ready", 2)
    site.stop_viewers()
    v2 = site.build()
    secure.publish(VIEWER_PATH, v2, mtime=time.time() - 30)
    assert site.run(starter, "-patid", "3").rc == 0
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert secure.requests()[2:] == ["HEAD /" + VIEWER_PATH, "GET /" + VIEWER_PATH]
    assert len(set(secure.connections()[2:])) == 1
    secure.stop()


def system_libcurl():
    """The file the loader gives for libcurl.so.4 on this machine."""
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        if line.strip().startswith("libcurl.so.4 ") and "x86-64" in line:
            return os.path.realpath(line.split("=>")[1].strip())
    pytest.skip("no 64-bit libcurl.so.4 on this machine")


def messages(log):
    """The log's texts without their times and without the run's duration."""
    texts = [line.split(": ", 1)[1] for line in log.splitlines() if ": " in line]
    return [t for t in texts if not t.startswith("ExitProcess after")]


def test_without_libcurl_an_update_fails_as_with_an_unreachable_server(site):
    v1 = site.build()
    site.publish(v1)
    install(site, site.starter(), v1)
    site.inf.unlink()  # a download would be forced
    unreachable = site.run(site.starter(master="http://127.0.0.1:9/", name="start-2"),
                           "-patid", "2")
    site.wait_for("ready", 2)
    site.stop_viewers()

    # Hidden in the namespace's own mounts only: the loader finds an empty file.
    site.ns.run(["mount", "--bind", "/dev/null", system_libcurl()], check=True)
    run = site.run(site.starter(name="start-2"), "-patid", "2")
    errors = [m for m in messages(run.log) if m.startswith("libcurl could not be loaded")]
    assert len(errors) == 1
    assert re.search(r"ERROR: libcurl could not be loaded, no HTTP or HTTPS transfer is "
                     r"possible: .*libcurl\.so\.4.*\n", run.log)
    # The same lines; only the master's address differs, in the viewer's command line.
    assert [m for m in messages(run.log) if m not in errors] == [
        m.replace("http://127.0.0.1:9/", site.web.url) for m in messages(unreachable.log)]
    assert run.rc == unreachable.rc == 0
    assert site.web.requests().count("GET /" + VIEWER_PATH) == 1  # the install's only
    site.wait_for("ready", 3)
