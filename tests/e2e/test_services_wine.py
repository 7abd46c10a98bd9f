"""start.exe under Wine: the HTTP bridge and the relay, in a network namespace of
their own (Wine's server makes the sockets, so it is started in there too)."""
import os
import shutil
import socket
import time

import pytest

from conftest import BUILD_WIN32, ROOT, sign, stamp
from service_peers import HttpAnswer, NetNamespace, get, http_exchange, read_all, remote_message
from viewer_peers import TEST_VIEWER_EXE, Viewer, wait_until
from wine import Wine

START_EXE = BUILD_WIN32 / "start.exe"
ICON = (ROOT / "resources" / "favicon.ico").read_bytes()
PORT, RELAY = 8080, 5105

if not shutil.which("wine") or not START_EXE.exists() or not TEST_VIEWER_EXE.exists():
    if os.environ.get("STARTER_REQUIRE_WINE"):
        raise RuntimeError("wine or build-win32/start.exe is missing")
    pytest.skip("wine or the Win32 build is missing", allow_module_level=True)


class WineInNamespace:
    def __init__(self, prefix):
        self.ns = NetNamespace()
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        done = self.ns.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v",
                            "RelayInclude", "/t", "REG_SZ", "/d", "user32.MessageBoxA", "/f"],
                           env=self.env, timeout=240)
        assert done.returncode == 0, done.stderr[-2000:]

    def popen(self, exe, *args):
        return self.ns.popen(["wine", exe, *args], env=self.env)

    def run(self, exe, *args, timeout=120):
        return self.ns.run(["wine", exe, *args], env=dict(self.env, WINEDEBUG="+relay"),
                           timeout=timeout)

    @staticmethod
    def message_boxes(completed):
        return [text for text, _, _ in Wine.message_boxes(None, completed)]

    def close(self):
        self.ns.run(["wineserver", "-k"], env=self.env)
        self.ns.close()


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    prefix = WineInNamespace(tmp_path_factory.mktemp("services-wine") / "prefix")
    yield prefix
    prefix.close()


@pytest.fixture
def viewer(wine, tmp_path):
    """The Win32 test viewer running in the namespace as viewer.exe, on the control port."""
    started = Viewer(tmp_path / "viewer", "viewer.exe", binary=TEST_VIEWER_EXE, prefix=["wine"],
                     env=wine.env, port=10200,
                     popen=lambda args, **kwargs: wine.ns.popen(args, **kwargs))
    yield started
    started.stop()


@pytest.fixture
def start_exe(tmp_path, pki):
    def make(config, name="start.exe"):
        target = tmp_path / name
        shutil.copy2(START_EXE, target)
        stamp(target, config)
        sign(target, pki.signer)
        return target

    return make


def test_bridge_under_wine(wine, start_exe, viewer):
    ns = wine.ns
    bridge = wine.popen(start_exe(f"-httpbridgeport {PORT} -appl viewer.exe"))
    try:
        ns.wait_listening(PORT, bridge, timeout=60)
        cases = [
            (get("/callOrvane?command=show&patid=123456-7890"), "200 OK", "done."),
            (get("/callOrvane?command=show&patid=2&x=<b>&y"), "400 Bad Request",
             "failed: Unknown key value pairs: x -> &lt;b&gt; | y -> (null)"),
            (get("/callOrvane?command=open"), "400 Bad Request", "failed: Unknown command."),
            (get("/other"), "400 Bad Request", "failed: Unknown service."),
            (get("/callOrvane?a", protocol=" FTP/1.0"), "400 Bad Request",
             "failed: Unknown protocol."),
            (get("/<i>", method="POST"), "405 Method Not Allowed",
             "failed: Method Not Allowed.<br>POST /&lt;i&gt; HTTP/1.1<br>"),
            (("GET /" + "a" * 4091 + "\r\n\r\n").encode(), "400 Bad Request",
             "failed: Bad Request (error:-4096)."),
        ]
        for request, status, message in cases:
            answer = HttpAnswer(http_exchange(ns, PORT, request))
            assert (answer.status, answer.message) == (status, message), request[:60]
            assert answer.headers["Content-Length"] == str(len(answer.body))
        # The "show" requests went on to the running viewer, in order.
        wait_until(lambda: len(viewer.lines("message")) == 2, what="two hand-overs")
        assert viewer.lines("message") == [b"load:123456-7890:::", b"load:2:::"]
        assert http_exchange(ns, PORT, get("/favicon.ico")).endswith(b"\n\n" + ICON)

        start = time.monotonic()
        answer = HttpAnswer(http_exchange(ns, PORT))
        assert answer.message == "failed: Bad Request no input"
        assert 0.9 < time.monotonic() - start < 6
        answer = HttpAnswer(http_exchange(ns, PORT, b"GET /callOrvane?comm", b"and=show\r\n\r\n"))
        assert answer.message == "failed: Bad Request (error:-1)."

        # A client that never sends and never closes holds the bridge for the read
        # time-out, not for good.
        with ns.connect(PORT) as silent:
            silent.settimeout(10)
            received = b""
            while not received.endswith(b"</html>"):
                chunk = silent.recv(4096)
                assert chunk, received
                received += chunk
            start = time.monotonic()
            answer = HttpAnswer(http_exchange(ns, PORT, get("/x"), timeout=30))
            assert answer.message == "failed: Unknown service."
            assert time.monotonic() - start < 14
        assert bridge.poll() is None
    finally:
        bridge.kill()
        bridge.wait()


def test_relay_under_wine(wine, start_exe, viewer):
    ns = wine.ns
    # Nothing listens yet.
    sender = start_exe("-bridge", name="sender.exe")
    done = wine.run(sender, "1234567890", "x", "127.0.0.1", "A1")
    assert done.returncode == 1
    assert wine.message_boxes(done) == ["Can not access IP: 127.0.0.1"]

    listener = wine.popen(start_exe("-bridge -appl viewer.exe", name="listener.exe"))
    try:
        ns.wait_listening(RELAY, listener, timeout=60)
        for patient in ("1234567890", "7654321"):
            done = wine.run(sender, patient, "x", "127.0.0.1", "A1")
            assert (done.returncode, wine.message_boxes(done)) == (0, [])
        # Each sender ended after the listener had handed its patient over.
        assert viewer.lines("message") == [b"load:123456-7890:A1::", b"load:765432-1:A1::"]
        assert listener.poll() is None
        with ns.connect(RELAY) as sock:
            sock.sendall(remote_message("123456", "7", version="Version 2.0"))
            try:
                sock.shutdown(socket.SHUT_WR)
                read_all(sock)
            except OSError:
                pass
        assert listener.wait(timeout=30) == 1
    finally:
        if listener.poll() is None:
            listener.kill()
        listener.wait()


def test_bridgelocal_under_wine(wine, start_exe):
    """The Winsock listener of "-bridgelocal" is bound to 127.0.0.1 alone."""
    ns = wine.ns
    second = "192.0.2.1"  # on the namespace's own loopback device
    ns.run(["ip", "addr", "replace", f"{second}/32", "dev", "lo"]).check_returncode()
    bridge = wine.popen(start_exe(f"-bridgelocal -httpbridgeport {PORT} -appl viewer.exe"))
    try:
        ns.wait_listening(PORT, bridge, timeout=60)
        listening = ns.run(["ss", "-Hltn", f"sport = :{PORT}"]).stdout.decode()
        assert f"127.0.0.1:{PORT}" in listening, listening
        with ns.inside():
            with pytest.raises(ConnectionRefusedError):
                socket.create_connection((second, PORT), timeout=10)
        answer = HttpAnswer(http_exchange(ns, PORT, get("/other")))
        assert answer.message == "failed: Unknown service."
        assert not ns.listening(RELAY)
        assert bridge.poll() is None
    finally:
        bridge.kill()
        bridge.wait()


def test_relay_sender_under_wine_waits_a_bounded_time_for_a_listener_that_never_closes(
        wine, start_exe):
    import threading
    with wine.ns.inside():
        server = socket.create_server(("127.0.0.1", RELAY))
    got = {}

    def serve():
        conn, _ = server.accept()
        with conn:
            got["data"] = read_all(conn)  # reads to the sender's half-close, then holds
            time.sleep(25)

    threading.Thread(target=serve, daemon=True).start()
    began = time.monotonic()
    done = wine.run(start_exe("-bridge", name="sender.exe"), "1234567890", "", "127.0.0.1",
                    timeout=60)
    waited = time.monotonic() - began
    server.close()
    assert (done.returncode, wine.message_boxes(done)) == (0, [])
    assert got["data"].startswith(b"\x00\x00\x00\x13OrvaneRemoteMessage")
    assert 4 <= waited < 15
