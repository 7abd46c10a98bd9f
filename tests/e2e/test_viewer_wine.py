"""The Win32 backend's viewer side under Wine, against the Win32 test viewer:
Toolhelp, windows of class "QWidget" (under a virtual X display), process
creation, named pipes and sockets. start.exe itself runs the terminate mode."""
import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from conftest import BUILD_WIN32, sign, stamp
from viewer_peers import TEST_VIEWER_EXE, VIEWER_PROBE_EXE, Viewer, read_record, wait_until
from wine import Wine

START_EXE = BUILD_WIN32 / "start.exe"

if not shutil.which("wine") or not TEST_VIEWER_EXE.exists() or not START_EXE.exists():
    if os.environ.get("STARTER_REQUIRE_WINE"):
        raise RuntimeError("wine or the Win32 build of the starter and test viewer is missing")
    pytest.skip("wine or the Win32 build is missing", allow_module_level=True)


@pytest.fixture(scope="module")
def display():
    if not shutil.which("Xvfb"):
        pytest.skip("Xvfb is missing")
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    yield f":{number}"
    server.terminate()
    server.wait(timeout=10)


@pytest.fixture(scope="module")
def wine(tmp_path_factory, display):
    prefix = Wine(tmp_path_factory.mktemp("viewer-wine") / "prefix")
    prefix.env["DISPLAY"] = display
    yield prefix
    subprocess.run(["wineserver", "-k"], env=prefix.env, timeout=60)


@pytest.fixture
def wine_viewer(wine, tmp_path):
    started = []

    def start(name, folder="viewers", **settings):
        viewer = Viewer(tmp_path / folder, name, binary=TEST_VIEWER_EXE, prefix=["wine"],
                        env=wine.env, **settings)
        started.append(viewer)
        return viewer

    yield start
    for viewer in started:
        viewer.stop()


def probe(wine, *args, env=None, timeout=60):
    completed = subprocess.run(["wine", VIEWER_PROBE_EXE, *args], capture_output=True,
                               env={**wine.env, **(env or {})}, timeout=timeout)
    assert completed.returncode == 0, completed.stderr[-2000:]
    return completed.stdout.decode("latin-1").replace("\r\n", "\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_start_exe_terminates_viewers_through_their_windows(wine, wine_viewer, tmp_path, pki):
    honours = wine_viewer("orvane64.exe")
    ignores = wine_viewer("OrvaneLoader_x.exe", folder="loader", ignore_close=1)
    other = wine_viewer("viewer.exe", folder="other")
    for viewer in (honours, ignores, other):
        assert viewer.lines("window") == [b""], viewer.lines()
    # start.exe carries a viewer's name itself; the configuration is not read.
    starter = tmp_path / "install" / "orvane.exe"
    starter.parent.mkdir()
    shutil.copy2(START_EXE, starter)
    stamp(starter, "-foo")
    sign(starter, pki.signer)
    began = time.monotonic()
    run = subprocess.run(["wine", starter, "-terminate"], env=wine.env, capture_output=True,
                         timeout=60)
    took = time.monotonic() - began
    assert run.returncode == 0
    assert 4.9 <= took <= 9
    honours.process.wait(timeout=5)
    ignores.process.wait(timeout=5)
    # Closed through its window: it recorded the close and ended on its own.
    assert honours.lines("close") and honours.lines("exit") == [b"0"]
    # Ignored the close: terminated with exit code 0, without ending on its own.
    assert ignores.lines("close") and not ignores.lines("exit")
    assert ignores.process.returncode == 0
    assert other.running() and not other.lines("close")


def test_find_running_viewer_under_wine(wine, wine_viewer):
    assert "found=0" in probe(wine, "find")
    wine_viewer("Orvane64.exe")
    assert "found=0" in probe(wine, "find")
    wine_viewer("salvisto.exe", folder="s")
    assert "found=1" in probe(wine, "find")


def test_created_process_gets_the_command_line(wine, tmp_path):
    folder = tmp_path / "Program Files"
    folder.mkdir()
    shutil.copy2(TEST_VIEWER_EXE, folder / "orvane64.exe")
    record = tmp_path / "started.record"
    line = (f'"{wine.path(folder / "orvane64.exe")}" -acc "A 1" -import "C:\\in\\\\" '
            f'-orvaneloaderinfo "#exe: C:\\s.exe  #param: -patid \\"1 2\\"  #tag: x ###" "p"')
    out = probe(wine, "start", line, env={"ORVANE_TEST_RECORD": str(record),
                                          "ORVANE_TEST_LIFETIME": "2"})
    assert "started=1" in out
    wait_until(lambda: any(w == "exit" for w, _ in read_record(record)), 30, "the viewer")
    assert [v for w, v in read_record(record) if w == "cmdline"] == [line.encode()]
    assert "started=0" in probe(wine, "start", '"C:\\no\\such\\orvane64.exe" -x')


@pytest.mark.parametrize("ack, result, least, most", [
    ("byte", 0, 0.0, 1.5),
    ("close", 0, 0.0, 1.5),
    ("never", -1, 4.95, 7.0),
], ids=["byte", "close", "silence"])
def test_control_socket_under_wine(wine, wine_viewer, ack, result, least, most):
    port = free_port()
    viewer = wine_viewer("control-viewer.exe", port=port, ack=ack)
    out = probe(wine, "socket", "localhost", str(port), "1", "import:C:\\in")
    assert f"connect=0" in out and "send=12" in out and f"close={result}\n" in out, out
    assert least <= float(re.search(r"close took ([\d.]+)", out)[1]) <= most
    assert viewer.wait_for("message") == [b"import:C:\\in"]


def test_connection_attempts_under_wine(wine):
    out = probe(wine, "socket", "127.0.0.1", str(free_port()), "3", "load:1:::")
    assert 0.5 <= float(re.search(r"connect=-1 \(([\d.]+) s\)", out)[1]) <= 2.0
    assert out.count("ERROR: OrvaneSocket::connect: Can't connect to 127.0.0.1\n") == 1


@pytest.mark.parametrize("reply", [16, 1300])
def test_named_pipe_under_wine(wine, wine_viewer, reply):
    viewer = wine_viewer("pipe-viewer.exe", pipe=r"\\.\pipe\orvane_remote_pipe\Console",
                         reply=reply)
    out = probe(wine, "pipe", "patid=1&acc=2", env={"SessionName": "Console"})
    assert "result=0" in out
    text = "R" + "".join(chr(ord("a") + i % 26) for i in range(reply - 1))
    pieces = [text[i:i + 512] for i in range(0, reply, 512)]
    log = re.sub(r"\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4} INFO: ", "", out[:out.index("result=")])
    assert log == ('Sending 14 byte message: "patid=1&acc=2"\n'
                   "\nMessage sent to server, receiving reply as follows:\n" +
                   "".join(f'"{piece}"\n' for piece in pieces) + "End of message")
    assert viewer.wait_for("pipe") == [b"patid=1&acc=2\0"]


def test_named_pipe_viewer_that_never_replies_under_wine(wine, wine_viewer):
    viewer = wine_viewer("pipe-viewer.exe", pipe=r"\\.\pipe\orvane_remote_pipe\Console",
                         reply=-1)
    began = time.monotonic()
    out = probe(wine, "pipe", "patid=1", env={"SessionName": "Console"})
    waited = time.monotonic() - began
    assert "INFO: ReadFile from pipe failed. GLE=1460\n" in out and "result=0" in out, out
    assert "WARNING: The viewer did not answer on its pipe within 5 s" in out, out
    assert viewer.wait_for("pipe") == [b"patid=1\0"]
    assert 4.5 <= waited < 20


def test_named_pipe_without_server_under_wine(wine):
    out = probe(wine, "pipe", "patid=1", env={"SessionName": "NoOne"})
    assert "INFO: Could not open pipe. GLE=2\n" in out and "result=-1" in out


def test_session_name_from_the_registry_under_wine(wine, wine_viewer):
    key = r"HKCU\Volatile Environment\SESSIONNAME"
    subprocess.run(["wine", "reg", "add", key, "/ve", "/d", "RDP-Tcp#3", "/f"], env=wine.env,
                   check=True, capture_output=True, timeout=60)
    try:
        viewer = wine_viewer("pipe-viewer.exe", pipe=r"\\.\pipe\orvane_remote_pipe\RDP-Tcp#3")
        # The registry comes before the environment.
        out = probe(wine, "pipe", "acc=A1", env={"SessionName": "Console"})
        assert "result=0" in out
        assert viewer.wait_for("pipe") == [b"acc=A1\0"]
    finally:
        subprocess.run(["wine", "reg", "delete", key, "/f"],
                       env=wine.env, capture_output=True, timeout=60)
