"""The Win32 starter's progress window during a long download, under Wine and Xvfb."""
import os
import re
import shutil
import subprocess
import time

import pytest

from conftest import BUILD_WIN32, sign, stamp
from update_peers import Namespace, Nginx

START_EXE = BUILD_WIN32 / "start.exe"
WINDOW_PROBE = BUILD_WIN32 / "tests" / "probes" / "window_probe.exe"

if not all(map(shutil.which, ("wine", "Xvfb", "xwininfo"))) or not START_EXE.exists():
    if os.environ.get("STARTER_REQUIRE_WINE"):
        raise RuntimeError("wine, Xvfb, xwininfo or build-win32/start.exe is missing")
    pytest.skip("wine, Xvfb or the Win32 build is missing", allow_module_level=True)


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def test_progress_window_shows_during_a_slow_download_only(tmp_path, pki):
    ns = Namespace()
    # Xvfb picks a free display and tells its number when it is ready.
    server = ns.popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                       "800x600x24"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    web = None
    try:
        display = ":" + server.stdout.readline().decode().strip()
        web = Nginx(ns, tmp_path / "web", rate="400k")
        web.publish("dockrunner/orvane32.exe", os.urandom(2 << 20), mtime=1.7e9)
        web.publish("dockrunner/orvane64.exe", os.urandom(2 << 20), mtime=1.7e9)
        work = tmp_path / "work"
        work.mkdir()
        starter = tmp_path / "start.exe"
        shutil.copy2(START_EXE, starter)
        stamp(starter, f"-orvane -master {web.url} -folder {windows(work)} -- -norisport")
        sign(starter, pki.signer)

        # Booted on the display: a desktop made without one would stay without.
        env = dict(os.environ, WINEPREFIX=str(tmp_path / "prefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)
        with open(tmp_path / "boot.out", "wb") as out:
            ns.run(["wineboot", "-i"], env=env, stdout=out, stderr=out, timeout=240)

        def top_level_names():
            tree = ns.run(["xwininfo", "-root", "-children", "-display", display],
                          capture_output=True, text=True, timeout=30).stdout
            return [line.split('"')[1] for line in tree.splitlines() if line.count('"') >= 2]

        with open(tmp_path / "start.out", "wb") as out:
            running = ns.popen(["wine", starter, "-patid", "1"], env=env, stdout=out, stderr=out)
            seen = False
            deadline = time.monotonic() + 180
            while running.poll() is None:
                if time.monotonic() > deadline:  # a message box waits for a click for ever
                    running.kill()
                    raise AssertionError("start.exe did not end; is a message box open?")
                seen = seen or "start.exe" in top_level_names()
                time.sleep(0.2)
        # The download is refused and nothing was installed before: nothing runs.
        assert running.returncode == 1
        assert seen, "no window captioned start.exe appeared during the download"
        assert "start.exe" not in top_level_names()
        log = (work / "start.exe.log").read_bytes().decode("latin-1")
        assert "is not correctly signed" in log  # the download itself ran to its end
    finally:
        if web:
            web.stop()
        server.terminate()  # Xvfb removes its lock and socket files
        server.wait(timeout=10)
        ns.close()  # ends the wineserver and everything else started in it


# Sends a little of the body, enough to bring the window up, then nothing for
# a while: a server that stalls mid-transfer.
STALLING_SERVER = r"""
import socket, sys, time
server = socket.create_server(("127.0.0.1", 8080))
print("ready", flush=True)
while True:
    client, _ = server.accept()
    request = b""
    while b"\r\n\r\n" not in request:
        request += client.recv(4096)
    client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n"
                   b"Last-Modified: Thu, 01 Jan 2026 00:00:00 GMT\r\n\r\n" + b"x" * 1000)
    time.sleep(1.5)
    client.sendall(b"x" * 1000)  # after a second of download the window appears
    time.sleep(float(sys.argv[1]))
    client.close()
"""


def test_progress_window_answers_while_the_server_stalls(tmp_path, pki):
    if not WINDOW_PROBE.exists():
        pytest.skip("the window probe is not built")
    ns = Namespace()
    server = ns.popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                       "800x600x24"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    web = None
    try:
        display = ":" + server.stdout.readline().decode().strip()
        web = ns.popen(["python3", "-c", STALLING_SERVER, "8"], stdout=subprocess.PIPE)
        assert web.stdout.readline().strip() == b"ready"
        work = tmp_path / "work"
        work.mkdir()
        starter = tmp_path / "start.exe"
        shutil.copy2(START_EXE, starter)
        stamp(starter, f"-orvane -master http://127.0.0.1:8080/ -folder {windows(work)} "
                       "-- -norisport")
        sign(starter, pki.signer)
        env = dict(os.environ, WINEPREFIX=str(tmp_path / "prefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)
        with open(tmp_path / "boot.out", "wb") as out:
            ns.run(["wineboot", "-i"], env=env, stdout=out, stderr=out, timeout=240)
        with open(tmp_path / "start.out", "wb") as out:
            running = ns.popen(["wine", starter, "-patid", "1"], env=env, stdout=out, stderr=out)
            # Asked while no data arrives: 2.5 s after the start the window is up and
            # the server is silent for the next 8 s.
            time.sleep(2.5)
            probe = ns.run(["wine", WINDOW_PROBE, "start.exe", "5"], env=env,
                           capture_output=True, timeout=60)
            running.wait(timeout=60)
        asked, answered = map(int, re.findall(rb"\d+", probe.stdout)[:2])
        assert asked >= 5 and answered == asked, probe.stdout
        assert running.returncode == 1  # the cut-short download is not used
    finally:
        if web:
            web.kill()
            web.wait(timeout=10)
        server.terminate()
        server.wait(timeout=10)
        ns.close()
