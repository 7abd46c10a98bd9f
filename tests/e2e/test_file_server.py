"""The file-server client against the test file server, through the probe program.

Each test has a network namespace of its own, so the server can use port 5798;
the Win32 probe runs under Wine against a server on a free loopback port.
"""
import os
import shutil
import subprocess
import sys
import time

import pytest

from conftest import BUILD, BUILD_WIN32
from fileserver_peer import FileServer, file_server, net_namespace  # noqa: F401
from wine import Wine

PROBE = BUILD / "tests" / "fileserver" / "fserver_probe"
PROBE_EXE = BUILD_WIN32 / "tests" / "fileserver" / "fserver_probe.exe"
STAMP = 1400000000
PATH = "update/orvane64.exe"


def content(size):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(size))


def probe(namespace, *steps, timeouts=None, timeout=60):
    args = [PROBE]
    if timeouts:
        args += ["--timeouts", *timeouts]
    started = time.monotonic()
    completed = namespace.run([*args, "127.0.0.1", *steps], capture_output=True, text=True,
                              timeout=timeout)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines(), time.monotonic() - started


def test_modification_time_and_whole_file_on_one_connection(file_server, net_namespace,
                                                            tmp_path):
    data = content(100000)
    file_server.put(PATH, data, mtime=STAMP)
    out = tmp_path / "got.exe"
    lines, _ = probe(net_namespace, "mtime", "0", PATH, "", "mtime", str(STAMP), PATH, "-x y",
                     "fetch", PATH, out)
    assert lines == [f"mtime 2 '{STAMP}' connected=1", f"mtime 3 '{STAMP}' connected=1",
                     "fetch ok 100000 connected=0"]
    assert out.read_bytes() == data
    requests = file_server.requests()
    assert requests == [
        {"greeting": "0100"},
        {"code": 516, "first": "mtime", "second": f"0 /srv/www/htdocs/{PATH} tag: ''",
         "length": 2 + 6 + len(f"0 /srv/www/htdocs/{PATH} tag: ''") + 1},
        {"code": 516, "first": "mtime",
         "second": f"{STAMP} /srv/www/htdocs/{PATH} tag: '-x y'",
         "length": 2 + 6 + len(f"{STAMP} /srv/www/htdocs/{PATH} tag: '-x y'") + 1},
        {"code": 403, "first": "/srv/www/htdocs/update", "second": "orvane64.exe",
         "length": 2 + len("/srv/www/htdocs/update") + 1 + len("orvane64.exe") + 1},
    ]


@pytest.mark.parametrize("size, chunk", [(2, None), (3, None), (29998 + 2, None),
                                         (100000, 12345), (4097, 1)],
                         ids=["header-only", "one-data-byte", "one-full-frame", "odd-frames",
                              "byte-frames"])
def test_files_of_any_size_arrive_whole(net_namespace, tmp_path, size, chunk):
    server = FileServer(tmp_path / "htdocs", namespace=net_namespace, chunk=chunk)
    try:
        data = content(size)
        server.put("orvane.exe", data)
        out = tmp_path / "got.exe"
        lines, _ = probe(net_namespace, "fetch", "orvane.exe", out)
        assert lines == [f"fetch ok {size} connected=0"]
        assert out.read_bytes() == data
        assert server.requests()[-1]["first"] == "/srv/www/htdocs"
    finally:
        server.stop()


def test_missing_file_fails(file_server, net_namespace, tmp_path):
    lines, _ = probe(net_namespace, "mtime", "0", "nothing.exe", "", "fetch", "nothing.exe",
                     tmp_path / "got")
    assert lines == ["mtime 2 '-1' connected=1", "fetch none connected=0"]
    assert not (tmp_path / "got").exists()


@pytest.mark.parametrize("fault", ["close-mid-file", "reset-mid-file", "wrong-header", "status"])
def test_faulty_transfer_fails_at_once(file_server, net_namespace, tmp_path, fault):
    file_server.put(PATH, content(100000), mtime=STAMP)
    file_server.set_fault(fault)
    lines, took = probe(net_namespace, "mtime", "0", PATH, "", "fetch", PATH, tmp_path / "got")
    assert lines == [f"mtime 2 '{STAMP}' connected=1", "fetch none connected=0"]
    assert took < 10
    assert not (tmp_path / "got").exists()


def test_silent_server_is_given_up_after_the_reply_time_out(file_server, net_namespace):
    file_server.put(PATH, content(10), mtime=STAMP)
    file_server.set_fault("silence")
    lines, took = probe(net_namespace, "mtime", "0", PATH, "", timeouts=("2000", "1500"))
    assert lines == ["mtime 1 '' connected=0"]
    assert 1.4 < took < 4


def test_unanswered_greeting_is_no_connection(file_server, net_namespace, tmp_path):
    file_server.set_fault("silent-greeting")
    lines, took = probe(net_namespace, "mtime", "0", PATH, "", "fetch", PATH, tmp_path / "got",
                        timeouts=("1000", "60000"))
    assert lines == ["mtime 0 '' connected=0", "fetch none connected=0"]
    assert took < 10
    assert [r for r in file_server.requests() if "code" in r] == []


def test_no_server_refused_and_unreachable(net_namespace, tmp_path):
    lines, took = probe(net_namespace, "mtime", "0", PATH, "", "fetch", PATH, tmp_path / "got")
    assert lines == ["mtime 0 '' connected=0", "fetch none connected=0"]
    assert took < 5  # refused: one attempt each
    completed = net_namespace.run([PROBE, "10.1.2.3", "mtime", "0", PATH, ""],
                                  capture_output=True, text=True, timeout=30)
    assert completed.stdout.splitlines() == ["mtime 0 '' connected=0"]


SILENT_LISTENER = """
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 5798))
listener.listen(0)
queued = []
for _ in range(3):
    client = socket.socket()
    client.setblocking(False)
    try:
        client.connect(("127.0.0.1", 5798))
    except BlockingIOError:
        pass
    queued.append(client)
time.sleep(0.2)
print("ready", flush=True)
time.sleep(120)
"""


def test_server_that_never_answers_the_connect(net_namespace):
    # A listener whose queue is full drops further connection requests unanswered.
    holder = net_namespace.popen([sys.executable, "-c", SILENT_LISTENER], stdout=-1, text=True)
    try:
        assert holder.stdout.readline().strip() == "ready"
        lines, took = probe(net_namespace, "mtime", "0", PATH, "")
        assert lines == ["mtime 0 '' connected=0"]
        assert 9 < took < 25  # at most two waits of 10 seconds
    finally:
        holder.kill()
        holder.wait()


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    if not shutil.which("wine") or not PROBE_EXE.exists():
        if os.environ.get("STARTER_REQUIRE_WINE"):
            raise RuntimeError("wine or the Win32 fserver_probe.exe is missing")
        pytest.skip("wine or the Win32 build is missing")
    return Wine(tmp_path_factory.mktemp("wine") / "prefix")


def wine_probe(wine, port, *steps):
    completed = wine.run(PROBE_EXE, "--port", str(port), "127.0.0.1", *steps, trace=False,
                         timeout=120)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.decode("latin-1").splitlines()


def test_win32_client_under_wine(wine, tmp_path):
    server = FileServer(tmp_path / "htdocs", port=0, chunk=9999)
    try:
        data = content(100000)
        server.put(PATH, data, mtime=STAMP)
        out = tmp_path / "got.exe"
        assert wine_probe(wine, server.port, "mtime", "0", PATH, "", "fetch", PATH,
                          Wine.path(out)) == [f"mtime 2 '{STAMP}' connected=1",
                                              "fetch ok 100000 connected=0"]
        assert out.read_bytes() == data
        server.set_fault("close-mid-file")
        assert wine_probe(wine, server.port, "fetch", PATH, Wine.path(tmp_path / "bad")) == [
            "fetch none connected=0"]
        port = server.port
    finally:
        server.stop()
    assert wine_probe(wine, port, "mtime", "0", PATH, "") == ["mtime 0 '' connected=0"]


FAST_SERVER = BUILD / "tests" / "fileserver" / "file_server"


@pytest.mark.parametrize("size", [2, 3, 29998 + 2, 29998 + 3, 100001, 5 << 20])
def test_the_benchmarks_fast_server_speaks_the_same_protocol(net_namespace, tmp_path, size):
    root = tmp_path / "htdocs"
    (root / "update").mkdir(parents=True)
    data = content(size)
    (root / PATH).write_bytes(data)
    os.utime(root / PATH, (STAMP, STAMP))
    server = net_namespace.popen([FAST_SERVER, "--root", root], stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().startswith("listening on ")
        out = tmp_path / "got.exe"
        lines, _ = probe(net_namespace, "mtime", "0", PATH, "", "mtime", str(STAMP), PATH, "",
                         "fetch", PATH, out, "mtime", "0", "missing.exe", "")
        assert lines == [f"mtime 2 '{STAMP}' connected=1", f"mtime 3 '{STAMP}' connected=1",
                         f"fetch ok {size} connected=0", "mtime 2 '-1' connected=1"]
        assert out.read_bytes() == data
    finally:
        server.kill()
        server.wait()
