"""The ordinary call of start.exe under Wine: download over WinHTTP from nginx,
the Authenticode check with WinVerifyTrust, stamping, starting the Win32 test
viewer, and handing the next patient to it."""
import os
import shutil
import subprocess
import time

import pytest

from conftest import BUILD_WIN32, sign, stamp
from update_peers import (Namespace, Nginx, fingerprint, read_viewer_record,
                          signed_viewer, stamped)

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
        self.web = Nginx(self.ns, folder / "web")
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
    assert site.inf.read_bytes() == (stamp + "\r\n" + fingerprint("-norisport")).encode()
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
        [site.name, site.inf.name, f"{site.name}.refused", "start.exe.log"]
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
