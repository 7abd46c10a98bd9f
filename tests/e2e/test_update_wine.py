"""The ordinary call of start.exe under Wine: download over WinHTTP from nginx,
the Authenticode check with WinVerifyTrust, stamping, starting the Win32 test
viewer, and handing the next patient to it."""
import hashlib
import os
import random
import shutil
import subprocess
import time

import pytest

from conftest import BUILD, BUILD_WIN32, sign, stamp
from update_peers import (HangingServer, Namespace, Nginx, fleet_log_directives, fleet_requests,
                          installed_record, read_viewer_record, signed_viewer, stamped)

HOLDER_LIFETIME = 25

START_EXE = BUILD_WIN32 / "start.exe"
VIEWER_EXE = BUILD_WIN32 / "tests" / "viewer" / "test-viewer.exe"

if not shutil.which("wine") or not START_EXE.exists() or not VIEWER_EXE.exists():
    if os.environ.get("STARTER_REQUIRE_WINE"):
        raise RuntimeError("wine, build-win32/start.exe or the Win32 test viewer is missing")
    pytest.skip("wine or the Win32 build is missing", allow_module_level=True)


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


class WineSite:
    def __init__(self, folder, pki, make_starter):
        self.folder, self.pki = folder, pki
        self.ns = Namespace()
        self.fleet_log = folder / "web" / "fleet.log"
        self.web = Nginx(self.ns, folder / "web",
                         http_directives=fleet_log_directives(self.fleet_log))
        self.work = folder / "work"
        self.work.mkdir()
        self.record_path = folder / "viewer-record"
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env.update(WINEPREFIX=str(folder / "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=",
                        ORVANE_TEST_RECORD=windows(self.record_path), ORVANE_TEST_PORT="10200",
                        ORVANE_TEST_LIFETIME="60")
        # One wineserver for the whole module instead of one per call.
        self.wine(["wineserver", "-p"])
        self.wine(["wineboot", "-i"], timeout=240)
        self.viewer = signed_viewer(pki, folder / "builds", binary=VIEWER_EXE, name="viewer.exe")
        self.starter = make_starter(f"-orvane -master {self.web.url} -folder {windows(self.work)}"
                                    " -- -norisport", name="start.exe", binary=START_EXE)
        # The prefix's processor decides between the 32-bit and the 64-bit viewer.
        architecture = self.wine(["wine", "cmd", "/c", "echo %PROCESSOR_ARCHITECTURE%"])
        bits = "64" if "64" in architecture else "32"
        self.name = f"orvane{bits}.exe"
        self.path = f"dockrunner/{self.name}"
        self.exe = self.work / self.name
        self.exe_windows = windows(self.exe)
        self.inf = self.work / f"{self.name}.inf"
        self.log = self.work / "start.exe.log"

    def wine(self, args, timeout=120):
        """Runs a Wine command; its output goes through a file, since Wine's
        helper processes keep a pipe open as long as the wineserver runs."""
        output = self.folder / "wine-output"
        with open(output, "wb") as out:
            self.ns.run(args, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                        timeout=timeout)
        return output.read_bytes().decode("latin-1")

    def run(self, *args, env=None):
        before = self.log.stat().st_size if self.log.exists() else 0
        completed = self.ns.run(["wine", self.starter, *args], env={**self.env, **(env or {})},
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        text = self.log.read_bytes().decode("latin-1")[before:] if self.log.exists() else ""
        return completed.returncode, text.replace("\r\n", "\n")

    def record(self):
        return read_viewer_record(self.record_path)

    def wait_for(self, word, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if sum(1 for w, _ in self.record() if w == word) >= count:
                return
            time.sleep(0.1)
        raise AssertionError(f"no {count}x {word!r} in {self.record()}")

    def stop_viewers(self):
        self.wine(["wine", self.starter, "-terminate"])

    def close(self):
        self.wine(["wineserver", "-k"])
        self.web.stop()
        self.ns.close()


def wine_site(folder, pki):
    """A WineSite whose starters are stamped and signed as a site installation's."""

    def make_starter(config, name, binary):
        target = folder / "install" / name
        target.parent.mkdir(exist_ok=True)
        shutil.copy2(binary, target)
        stamp(target, config)
        sign(target, pki.signer)
        return target

    site = WineSite(folder, pki, make_starter)
    site.make_starter = make_starter
    return site


@pytest.fixture(scope="module")
def site(tmp_path_factory, pki):
    s = wine_site(tmp_path_factory.mktemp("wine-update"), pki)
    yield s
    s.close()


def test_download_check_stamp_start_and_hand_over(site):
    stamp = site.web.publish(site.path, site.viewer, mtime=1.7e9) and \
        site.web.last_modified(site.path)
    rc, log = site.run("-patid", "1234567890")
    assert rc == 0, log
    assert site.exe.read_bytes() == stamped(site.viewer, "-norisport")
    assert site.inf.read_bytes() == installed_record(stamp, "-norisport", site.viewer)
    for line in ["INFO: get from master:\n", "INFO: get from master done.\n", "INFO: done.\n"]:
        assert line in log
    site.wait_for("ready")
    assert ("tag", "-norisport") in site.record()
    assert site.web.requests() == ["GET /" + site.path]

    # The running viewer gets the next patient; nothing is downloaded.
    rc, log = site.run("-patid", "2222222222", "-acc", "A1")
    assert rc == 0, log
    assert "INFO: connect to running Orvane\n" in log
    site.wait_for("message")
    assert [v for w, v in site.record() if w == "message"] == ["load:2222222222:A1::"]
    assert site.web.requests() == ["GET /" + site.path]


def test_current_copy_then_refused_download(site):
    site.stop_viewers()
    before = site.exe.read_bytes()
    rc, log = site.run("-patid", "3")
    assert rc == 0, log
    assert site.web.requests()[-1] == "HEAD /" + site.path
    assert site.exe.read_bytes() == before
    site.wait_for("ready", 2)
    site.stop_viewers()

    # A tampered build on the server: WinVerifyTrust refuses it, the viewer stays.
    record = site.inf.read_bytes()
    at = len(site.viewer) // 2
    tampered = site.viewer[:at] + bytes([site.viewer[at] ^ 0x55]) + site.viewer[at + 1:]
    site.web.publish(site.path, tampered, mtime=1.8e9)
    record = site.inf.read_bytes()
    rc, log = site.run("-patid", "4")
    assert rc == 0, log
    assert "is not correctly signed (0x80096010) and is not used.\n" in log
    assert site.exe.read_bytes() == before
    # The record stays; the refused build is remembered ...
    assert site.inf.read_bytes() == record
    assert sorted(p.name for p in site.work.iterdir()) == \
        [site.name, f"{site.name}.events", site.inf.name, f"{site.name}.refused", "start.exe.log"]
    site.wait_for("ready", 3)
    site.stop_viewers()
    # ... and not fetched again while the server offers it.
    rc, log = site.run("-patid", "4")
    assert rc == 0, log
    assert "was refused earlier and is not fetched again.\n" in log, log
    assert site.web.requests()[-2:] == ["GET /" + site.path, "HEAD /" + site.path]
    site.wait_for("ready", 4)


def test_silent_viewer_is_replaced(site):
    site.stop_viewers()
    rc, _ = site.run("-patid", "5", env={"ORVANE_TEST_ACK": "never"})
    assert rc == 0
    site.wait_for("ready", 5)
    began = time.monotonic()
    rc, log = site.run("-patid", "6")
    assert rc == 0, log
    assert time.monotonic() - began >= 5
    lines = [line.split(": ", 1)[1] for line in log.splitlines() if ": " in line]
    at = lines.index("Orvane socket does not react.")
    assert lines[at + 1] == "kill running Orvane"
    assert f"start {site.exe_windows}" in lines
    site.wait_for("ready", 6)
    assert [v for w, v in site.record() if w == "arg"][-1] == "6"


def test_ordinary_call_from_a_folder_outside_the_code_page(site, tmp_path):
    # The starter sits in "日本" and its working folder, "%ORVANE_WORK%", expands
    # to one in "Жизнь": neither name fits code page 1252, so every path the
    # system gives (module, expansion) must reach the file calls and the viewer
    # in full.
    site.stop_viewers()
    site.web.publish(site.path, site.viewer, mtime=1.9e9)
    home = tmp_path / "日本"
    work = tmp_path / "Жизнь" / "work"
    work.mkdir(parents=True)
    starter = home / "start.exe"
    home.mkdir()
    shutil.copy2(START_EXE, starter)
    stamp(starter, f"-orvane -master {site.web.url} -folder %ORVANE_WORK% -- -norisport")
    sign(starter, site.pki.signer)
    readies = sum(1 for w, _ in site.record() if w == "ready")
    completed = site.ns.run(["wine", starter, "-patid", "7777777"],
                            env={**site.env, "ORVANE_WORK": windows(work)},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    log = (work / "start.exe.log").read_bytes().decode("latin-1").replace("\r\n", "\n")
    assert completed.returncode == 0, log
    assert "INFO: done.\n" in log
    # The log holds the ANSI form, as GetTempPathA would have given it.
    assert "\\?????\\work\\" + site.name in log
    assert (work / site.name).read_bytes() == stamped(site.viewer, "-norisport")
    assert sorted(p.name for p in work.iterdir()) == sorted(
        [site.name, site.name + ".inf", "start.exe.log"])
    site.wait_for("ready", readies + 1)
    line = [v for w, v in site.record() if w == "widecmdline"][-1].encode("latin-1").decode()
    assert line.startswith(f'"{windows(work)}\\{site.name}" ')
    assert f"#exe: {windows(starter)}" in line
    assert line.endswith(' "7777777"')
    site.stop_viewers()


def test_update_while_the_viewer_runs(site, tmp_path):
    # A viewer that the starter can neither see nor end (another user's, an
    # elevated one) runs from the installed file: here the test viewer started
    # through a hard link of another name. Windows replaces no running
    # executable; it steps aside, the new build takes its name, and a later
    # update sweeps the old one once it has ended.
    site.stop_viewers()
    site.web.publish(site.path, site.viewer, mtime=2.0e9)
    rc, log = site.run("-patid", "8")
    assert rc == 0, log
    assert site.exe.read_bytes() == stamped(site.viewer, "-norisport")
    site.stop_viewers()

    holder = tmp_path / "holder" / "viewer-holder.exe"
    holder.parent.mkdir()
    os.link(site.exe, holder)
    holder_record = tmp_path / "holder-record"
    running = site.ns.popen(["wine", holder], env={
        **site.env, "ORVANE_TEST_RECORD": windows(holder_record), "ORVANE_TEST_PORT": "0",
        "ORVANE_TEST_LIFETIME": str(HOLDER_LIFETIME)},
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while ("ready", "") not in read_viewer_record(holder_record):
            assert time.monotonic() < deadline, "the holder did not start"
            time.sleep(0.1)

        build_b = signed_viewer(site.pki, tmp_path / "b", binary=VIEWER_EXE, name="viewer.exe",
                                extra=b"build B")
        site.web.publish(site.path, build_b, mtime=2.1e9)
        readies = sum(1 for w, _ in site.record() if w == "ready")
        rc, log = site.run("-patid", "9")
        assert rc == 0, log
        assert "Can not replace" not in log
        assert site.exe.read_bytes() == stamped(build_b, "-norisport")
        assert site.inf.read_bytes().startswith(site.web.last_modified(site.path).encode())
        [aside] = site.work.glob(site.name + ".old-*")
        assert aside.read_bytes() == stamped(site.viewer, "-norisport")
        site.wait_for("ready", readies + 1)
        assert [v for w, v in site.record() if w == "arg"][-1] == "9"
        site.stop_viewers()

        deadline = time.monotonic() + HOLDER_LIFETIME + 30
        while not any(w == "exit" for w, _ in read_viewer_record(holder_record)):
            assert time.monotonic() < deadline, "the holder did not end"
            time.sleep(0.2)
        running.wait(timeout=30)
    finally:
        if running.poll() is None:
            running.kill()
    rc, log = site.run("-patid", "10")
    assert rc == 0, log
    assert not list(site.work.glob(site.name + ".old-*"))
    assert site.exe.read_bytes() == stamped(build_b, "-norisport")
    site.stop_viewers()


def test_a_delta_site_fetches_only_the_changed_blocks_over_winhttp(site, tmp_path):
    block = 65536
    blob = bytearray(random.Random(5).randbytes(24 * block))
    v1 = signed_viewer(site.pki, tmp_path, binary=VIEWER_EXE, name="v1.exe", extra=bytes(blob))
    for number in (3, 11, 17):
        blob[number * block + 7] ^= 0xFF
    v2 = signed_viewer(site.pki, tmp_path, binary=VIEWER_EXE, name="v2.exe", extra=bytes(blob))
    starter = site.make_starter(f"-orvane -master {site.web.url} -delta "
                                f"-folder {windows(site.work)} -- -norisport",
                                name="start-delta.exe", binary=START_EXE)
    site.web.publish(site.path, v1, mtime=1.7e9)
    site.starter, plain, plain_log = starter, site.starter, site.log
    site.log = site.work / "start-delta.exe.log"
    try:
        site.stop_viewers()
        site.inf.unlink(missing_ok=True)
        site.exe.unlink(missing_ok=True)
        rc, log = site.run("-patid", "1")
        assert rc == 0 and site.exe.read_bytes() == stamped(v1, "-norisport"), log
        site.wait_for("ready")
        site.stop_viewers()
        built = tmp_path / "v2.exe"
        subprocess.run([BUILD / "make-block-index", built], check=True, capture_output=True)
        site.web.publish(site.path, v2, mtime=1.7e9 + 100)
        site.web.publish(site.path + ".blocks", (tmp_path / "v2.exe.blocks").read_bytes(),
                         mtime=1.7e9 + 200)
        before = len(site.web.transfers())
        rc, log = site.run("-patid", "2")
        assert rc == 0, log
        assert "INFO: Differential update: fetched " in log, log
        assert site.exe.read_bytes() == stamped(v2, "-norisport")
        gets = [t for t in site.web.transfers()[before:] if t[0] == "GET /" + site.path]
        assert gets and all(status == 206 for _, status, _, _ in gets), gets
        # The HEAD, the index and the ranges over one WinHTTP connection.
        assert len(set(site.web.connections()[before:])) == 1, site.web.transfers()[before:]
        # WinHTTP sends the headers on the HEAD, the block index and every range alike.
        sent = fleet_requests(site.fleet_log, before)
        assert len(sent) == len(gets) + 2
        assert {(h["starter"], h["installed"], h["event"]) for _, h in sent} == {
            (sent[0][1]["starter"], hashlib.sha256(v1).hexdigest(), "-")}
    finally:
        site.stop_viewers()
        site.starter, site.log = plain, plain_log


def test_a_build_that_fails_its_first_start_is_put_back_under_wine(site, tmp_path):
    """-rollback on Windows: the new viewer's process handle is kept for the watch,
    its exit code read, and the previous build put back and started."""
    v1 = signed_viewer(site.pki, tmp_path, binary=VIEWER_EXE, name="v1.exe", extra=b"good")
    v2 = signed_viewer(site.pki, tmp_path, binary=VIEWER_EXE, name="v2.exe",
                       extra=b"exit-at-start=5\n")
    starter = site.make_starter(f"-orvane -master {site.web.url} -rollback "
                                f"-folder {windows(site.work)} -- -norisport",
                                name="start-rollback.exe", binary=START_EXE)
    site.starter, plain, plain_log = starter, site.starter, site.log
    site.log = site.work / "start-rollback.exe.log"
    try:
        site.stop_viewers()
        site.inf.unlink(missing_ok=True)
        site.exe.unlink(missing_ok=True)
        site.web.publish(site.path, v1, mtime=1.7e9)
        rc, log = site.run("-patid", "1")
        assert rc == 0 and site.exe.read_bytes() == stamped(v1, "-norisport"), log
        readies = sum(1 for w, _ in site.record() if w == "ready")
        assert b"\r\nproven=1\r\n" in site.inf.read_bytes()
        site.stop_viewers()
        record = site.inf.read_bytes()

        site.web.publish(site.path, v2, mtime=1.7e9 + 100)
        stamp = site.web.last_modified(site.path)
        rc, log = site.run("-patid", "2")
        assert rc == 0, log
        assert (f"ERROR: The build of {site.exe_windows} from {stamp} ({len(v2)} bytes) failed "
                "its first start (exit code 5): the previous build is put back.\n") in log
        assert "INFO: done.\n" in log
        assert site.exe.read_bytes() == stamped(v1, "-norisport")
        assert site.inf.read_bytes() == record
        assert (site.work / f"{site.name}.refused").exists()
        site.wait_for("ready", readies + 1)
        assert [v for w, v in site.record() if w == "arg"][-1] == "2"
    finally:
        site.stop_viewers()
        site.starter, site.log = plain, plain_log
        for leftover in (f"{site.name}.refused", f"{site.name}.previous",
                         f"{site.name}.previous.inf"):
            (site.work / leftover).unlink(missing_ok=True)


def test_overlapping_first_calls_start_one_viewer_under_wine(site):
    # The start lock is a named mutex of the session, which Wine's server keeps.
    site.stop_viewers()
    site.record_path.unlink(missing_ok=True)
    site.web.publish(site.path, site.viewer, mtime=1.7e9)
    patients = ["1234567801", "1234567802"]
    calls = [site.ns.popen(["wine", site.starter, "-patid", patient], env=site.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for patient in patients]
    before = site.log.stat().st_size if site.log.exists() else 0
    assert [call.wait(timeout=120) for call in calls] == [0, 0]
    runs = site.log.read_bytes()[before:].decode("latin-1").split("-" * 26)
    # Wine starts each process in its own time: when the second call began only
    # after the first had ended, there was no overlap to show.
    # (Each run logs its start line before it asks for the lock.)
    if "ExitProcess" in runs[1]:
        site.stop_viewers()
        pytest.skip("the two calls did not overlap under Wine")
    site.wait_for("ready")
    deadline = time.monotonic() + 20
    while len([v for w, v in site.record() if w == "message"]) < 1 and time.monotonic() < deadline:
        time.sleep(0.1)
    record = site.record()
    assert sum(1 for w, _ in record if w == "ready") == 1, record
    handed_over = [v.split(":")[1] for w, v in record if w == "message"]
    on_command_line = [p for p in patients
                       if any(w == "cmdline" and v.endswith(f'"{p}"') for w, v in record)]
    assert sorted(handed_over + on_command_line) == patients, record
    site.stop_viewers()


def test_winhttp_tells_the_server_and_a_linux_build_is_refused_for_what_it_is(site, tmp_path):
    site.stop_viewers()
    site.web.publish(site.path, site.viewer, mtime=1.7e9 + 1000)
    rc, log = site.run("-patid", "1")
    assert rc == 0, log
    site.stop_viewers()
    linux = signed_viewer(site.pki, tmp_path, name="linux-viewer")  # the ELF test viewer
    site.web.publish(site.path, linux, mtime=1.7e9 + 2000)
    start = len(fleet_requests(site.fleet_log))
    rc, log = site.run("-patid", "2")
    assert rc == 0, log
    assert (f"ERROR: The download of {site.exe_windows} is a Linux executable, not a Windows one: "
            "give each system's build its own -master path (the server's file is a Linux build "
            "for x86-64).\n") in log
    assert "not correctly signed" not in log
    sent = fleet_requests(site.fleet_log, start)
    assert [r for r, _ in sent] == ["HEAD /" + site.path, "GET /" + site.path]
    config = f"-orvane -master {site.web.url} -folder {windows(site.work)} -- -norisport"
    version, commit, site_hash = sent[0][1]["starter"].split(" ")
    assert site_hash == hashlib.sha256(config.encode()).hexdigest()[:12]
    assert all((h["installed"], h["event"], h["group"]) ==
               (hashlib.sha256(site.viewer).hexdigest(), "-", "-") for _, h in sent)
    site.stop_viewers()

    # Remembered: the next call asks for the stamp only and tells the server, once.
    for number, event in (("3", f"refused {hashlib.sha256(linux).hexdigest()}"), ("4", "-")):
        start = len(fleet_requests(site.fleet_log))
        rc, log = site.run("-patid", number)
        assert rc == 0 and "was refused earlier and is not fetched again.\n" in log, log
        assert [(r, h["event"]) for r, h in fleet_requests(site.fleet_log, start)] == [
            ("HEAD /" + site.path, event)]
        site.stop_viewers()
    site.web.publish(site.path, site.viewer, mtime=1.7e9)


def test_a_background_site_shows_the_patient_before_a_late_server_answers(site, tmp_path):
    hanging = HangingServer(site.ns, tmp_path, 8081, 8080)
    starter = site.make_starter(f"-orvane -master {hanging.url} -background "
                                f"-folder {windows(site.work)} -- -norisport",
                                name="start-bg.exe", binary=START_EXE)
    build_a = signed_viewer(site.pki, tmp_path / "a", binary=VIEWER_EXE, name="viewer.exe",
                            extra=b"build background A")
    build_b = signed_viewer(site.pki, tmp_path / "b", binary=VIEWER_EXE, name="viewer.exe",
                            extra=b"build background B")
    site.starter, plain, plain_log = starter, site.starter, site.log
    site.log = site.work / "start-bg.exe.log"
    try:
        site.stop_viewers()
        site.inf.unlink(missing_ok=True)
        site.exe.unlink(missing_ok=True)
        site.web.publish(site.path, build_a, mtime=2.2e9)
        rc, log = site.run("-patid", "1")  # a fresh workstation downloads first
        assert rc == 0 and site.exe.read_bytes() == stamped(build_a, "-norisport"), log
        assert "Background update" not in log
        site.stop_viewers()

        site.web.publish(site.path, build_b, mtime=2.3e9)
        hanging.hang(8)
        before = len(hanging.events())
        readies = sum(1 for w, _ in site.record() if w == "ready")
        rc, log = site.run("-patid", "2")
        assert rc == 0, log
        assert "answered" not in hanging.events()[before:]
        assert site.exe.read_bytes() == stamped(build_a, "-norisport")
        texts = [line.split(": ", 1)[1] for line in log.splitlines()
                 if ": " in line and "Background update: " not in line]
        at = texts.index(f"The installed viewer {site.exe_windows} is started; its update runs "
                         "in the background.")
        assert texts[at + 1].startswith(f"start {site.exe_windows} ")
        assert texts[at + 2:at + 4] == [f"Background update of {site.exe_windows} started.",
                                        "done."]
        site.wait_for("ready", readies + 1)

        deadline = time.monotonic() + 90
        while "Background update: ExitProcess after" not in \
                site.log.read_bytes().decode("latin-1"):
            assert time.monotonic() < deadline, "the background update did not end"
            time.sleep(0.2)
        assert site.exe.read_bytes() == stamped(build_b, "-norisport")
        assert "Background update: get from master done." in site.log.read_text("latin-1")
        assert sum(1 for w, _ in site.record() if w == "ready") == readies + 1  # it started none
        site.stop_viewers()
        hanging.hang(0)
        rc, log = site.run("-patid", "3")  # starts the new build
        assert rc == 0 and f"start {site.exe_windows} " in log, log
        site.wait_for("ready", readies + 2)
    finally:
        site.stop_viewers()
        hanging.stop()
        site.starter, site.log = plain, plain_log


def test_phased_group_comes_from_the_machine_guid_under_wine(site, tmp_path):
    """The 32-bit start.exe reads MachineGuid from the registry's 64-bit view."""
    work = site.folder / "phased"
    work.mkdir()
    starter = site.make_starter(f"-orvane -master {site.web.url} -phased 24 "
                                f"-folder {windows(work)} -- -norisport",
                                name="phased.exe", binary=START_EXE)
    log = work / "phased.exe.log"

    def run_on(machine_guid, patient):
        site.wine(["wine", "reg", "add", r"HKLM\SOFTWARE\Microsoft\Cryptography", "/v",
                   "MachineGuid", "/t", "REG_SZ", "/d", machine_guid, "/f"])
        before = log.stat().st_size if log.exists() else 0
        completed = site.ns.run(["wine", starter, "-patid", patient], env=site.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=120)
        text = log.read_bytes().decode("latin-1")[before:].replace("\r\n", "\n")
        site.stop_viewers()
        return completed.returncode, text

    # Groups 6 and 0 (the first eight bytes of the GUID's SHA-256, modulo 7).
    group6, group0 = "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000001"
    site.web.publish(site.path, site.viewer, mtime=time.time() - 30 * 86400)
    rc, text = run_on(group6, "11")  # no viewer yet: taken at once
    assert rc == 0, text
    assert (work / site.name).read_bytes() == stamped(site.viewer, "-norisport")

    newer = signed_viewer(site.pki, site.folder / "builds", binary=VIEWER_EXE,
                          name="viewer-phased.exe", extra=b"phased build\n")
    site.web.publish(site.path, newer, mtime=time.time() - 3600)
    rc, text = run_on(group6, "12")
    assert rc == 0, text
    assert "reaches this machine's group 6 of -phased 24 at " in text, text
    assert (work / site.name).read_bytes() == stamped(site.viewer, "-norisport")
    rc, text = run_on(group0, "13")
    assert rc == 0 and "reaches this machine's group" not in text, text
    assert (work / site.name).read_bytes() == stamped(newer, "-norisport")
