"""The HTTP bridge of the real starter, each test in a network namespace of its own:
raw socket clients for every kind of answer, and headless Chromium."""
import socket
import struct
import sys
import threading
import time
import zlib
from pathlib import Path

import pytest

from conftest import ROOT
from service_peers import (HttpAnswer, IsolatedNamespace, chromium_args, get, http_exchange,
                           port_held, read_all)

PORT = 8080
ICON = (ROOT / "resources" / "favicon.ico").read_bytes()


@pytest.fixture
def ns():
    # "show" requests go on to start or hand over: no other test's viewer may be seen.
    namespace = IsolatedNamespace()
    yield namespace
    namespace.close()


@pytest.fixture
def bridge(ns, make_starter, starter_env):
    """A running bridge; yields its process, which the test may end."""
    def start(config=f"-httpbridgeport {PORT}", args=()):
        starter = make_starter(config)
        process = ns.popen([starter, *args], env=starter_env)
        ns.wait_listening(PORT, process)
        return process

    return start


def ask(ns, *pieces, **kwargs):
    return HttpAnswer(http_exchange(ns, PORT, *pieces, **kwargs))


LONG_PATH = "/x?" + "a" * 4000
# request, status, message
ANSWERS = [
    (get("/callOrvane?command=show&patid=123456-7890&acc=A1"), "200 OK", "done."),
    (get("/CALLORVANE?COMMAND=SHOW&PATID=Ab-1"), "200 OK", "done."),
    (get("/callOrvane?command=Show&patid=1&foo=bar"), "400 Bad Request",
     "failed: Unknown key value pairs: foo -> bar"),
    (get("/callOrvane?command=show&patid=1&"), "400 Bad Request",
     "failed: Unknown key value pairs:  -> (null)"),
    (get("/callOrvane?command=show&patid=1&patid=2"), "400 Bad Request",
     "failed: Unknown key value pairs: patid -> 2"),
    (get("/callOrvane?command=show&user=bob"), "200 OK", "done."),
    (get("/callOrvane?command=open"), "400 Bad Request", "failed: Unknown command."),
    (get("/callOrvane?"), "400 Bad Request", "failed: Missing command."),
    (get("/callOrvane"), "400 Bad Request", "failed: Unknown service."),
    (get("/"), "400 Bad Request", "failed: Unknown service."),
    (get("/callOrvane?command=show", method="POST"), "405 Method Not Allowed",
     "failed: Method Not Allowed.<br>POST /callOrvane?command=show HTTP/1.1<br>"),
    (get("/callOrvane?command=show", protocol=" FTP/1.0"), "400 Bad Request",
     "failed: Unknown protocol."),
    (get("/callOrvane?command=show&patid=1", protocol=""), "200 OK", "done."),
    (get("/callOrvane?command=show&patid=%41+b&q=%3Cb%3E"), "400 Bad Request",
     "failed: Unknown key value pairs: q -> %3Cb%3E"),
    (get("/callOrvane?command=show&x=<script>alert(1)</script>&y=\"<i>\""), "400 Bad Request",
     "failed: Unknown key value pairs: x -> &lt;script&gt;alert(1)&lt;/script&gt; | "
     "y -> &quot;&lt;i&gt;&quot;"),
    (get("/<b>x</b>?a=1&amp;b", method="PUT"), "405 Method Not Allowed",
     "failed: Method Not Allowed.<br>PUT /&lt;b&gt;x&lt;/b&gt;?a=1&amp;amp;b HTTP/1.1<br>"),
    # A request line of 4095 characters is read, one of 4096 is not.
    ((f"GET {LONG_PATH}".ljust(4095 - 9, "b") + " HTTP/1.1\r\n\r\n").encode(), "400 Bad Request",
     "failed: Unknown service."),
    ((f"GET {LONG_PATH}".ljust(4096 - 9, "b") + " HTTP/1.1\r\n\r\n").encode(), "400 Bad Request",
     "failed: Bad Request (error:-4096)."),
    (b"GET /" + b"z" * 5000 + b"\r\n\r\n", "400 Bad Request", "failed: Bad Request (error:-5005)."),
    # Headers that end in bare LFs or hold NULs are read and dropped all the same.
    (b"GET /callOrvane?command=show&patid=9 HTTP/1.1\nHost: a\n\x00junk\n\n", "200 OK", "done."),
]


def test_every_answer_one_connection_after_the_other(ns, bridge):
    process = bridge()
    for request, status, message in ANSWERS:
        answer = ask(ns, request)
        assert (answer.status, answer.message) == (status, message), request[:80]
        head = answer.raw.split(b"\r\n\r\n")[0] + b"\r\n"
        assert b"\n" not in head.replace(b"\r\n", b"")  # every header line ends in CR LF
        assert answer.headers == {
            "Server": "Orvane/5.4.0", "Content-Length": str(len(answer.body)),
            "Content-Language": "en", "Connection": "close", "Content-Type": "text/html"}
        assert answer.body.startswith(b"<!DOCTYPE html>\n<html lang=\"en\"><head>"
                                      b"<meta charset=\"UTF-8\"><title>ORVANEDockRunner</title>")
    assert process.poll() is None


def test_the_icon(ns, bridge):
    bridge()
    for request in (get("/favicon.ico"), b"GET /favicon.ico\r\n", get("/favicon.ico", " FTP/1")):
        raw = http_exchange(ns, PORT, request)
        assert raw == (b"HTTP/1.1 200 OK\nContent-Length: 6742\nConnection: close\n"
                       b"Content-Type: image/x-icon\n\n" + ICON)


def test_request_line_in_two_pieces_and_an_idle_client(ns, bridge):
    bridge()
    answer = ask(ns, b"GET /callOrvane?command=show", b"&patid=1 HTTP/1.1\r\n\r\n")
    assert answer.message == "failed: Bad Request (error:-1)."

    start = time.monotonic()
    answer = ask(ns)
    waited = time.monotonic() - start
    assert answer.message == "failed: Bad Request no input"
    assert 0.9 < waited < 5

    # Empty lines before the request line count as idle polls too.
    answer = ask(ns, b"\r\n\r\n", get("/callOrvane?command=open"), pause=0.2)
    assert answer.message == "failed: Unknown command."


def test_the_wait_for_the_request_line(ns, bridge):
    bridge()
    # A request line that comes some time after the connection is served whole.
    with ns.connect(PORT) as sock:
        time.sleep(0.3)
        sock.sendall(get("/callOrvane?command=open"))
        answer = HttpAnswer(read_all(sock))
    assert answer.message == "failed: Unknown command."

    # A client that closes its side without a byte still gets the idle polls' second.
    with ns.connect(PORT) as sock:
        start = time.monotonic()
        sock.shutdown(socket.SHUT_WR)
        answer = HttpAnswer(read_all(sock))
        waited = time.monotonic() - start
    assert answer.message == "failed: Bad Request no input"
    assert 0.9 < waited < 5


def test_clients_that_misbehave_do_not_stop_the_bridge(ns, bridge):
    process = bridge()
    # Gone at once, gone half-way, bytes that are not text, more than the buffer holds.
    ns.connect(PORT).close()
    with ns.connect(PORT) as sock:
        sock.sendall(b"GET /callOrvane?comm")
    for garbage in (bytes(range(256)) * 8, b"\xff" * (3 << 20)):
        with ns.connect(PORT) as sock:
            try:
                sock.sendall(garbage)
                sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            answer = read_all(sock)
            assert answer == b"" or answer.startswith(b"HTTP/1.1 4")
    answer = ask(ns, get("/callOrvane?command=open"))
    assert answer.message == "failed: Unknown command."
    assert process.poll() is None


def test_a_client_that_never_closes_holds_the_bridge_for_about_a_second(ns, bridge):
    bridge()
    with ns.connect(PORT) as silent:
        # Answered after a second, then the bridge half-closes and waits about a
        # second for this client to close.
        silent.settimeout(5)
        received = b""
        while not received.endswith(b"</html>"):
            chunk = silent.recv(4096)
            assert chunk, received
            received += chunk
        assert b"failed: Bad Request no input" in received
        start = time.monotonic()
        answer = ask(ns, get("/callOrvane?command=open"), timeout=20)
        waited = time.monotonic() - start
    assert answer.message == "failed: Unknown command."
    assert 0.8 < waited < 2.5


def test_one_silent_connection_delays_the_next_client_by_two_seconds_at_most(ns, bridge):
    bridge()
    with ns.connect(PORT):
        time.sleep(0.1)  # the bridge has taken the silent one first
        start = time.monotonic()
        answer = ask(ns, get("/callOrvane?command=open"), timeout=20)
        waited = time.monotonic() - start
    assert answer.message == "failed: Unknown command."
    assert waited < 3


def test_a_taken_port_ends_the_bridge_at_once(ns, make_starter, starter_env, tmp_path):
    with ns.inside():
        taken = socket.socket()
        taken.bind(("0.0.0.0", PORT))
        taken.listen()
    starter = make_starter(f"-httpbridgeport {PORT}")
    done = ns.run([starter], env=starter_env, timeout=30)
    taken.close()
    assert (done.returncode, done.stderr) == (1, b"")
    log = (tmp_path / "temp" / "start.log").read_text()
    assert f"ERROR: NativeSocket::listenOn: can not listen on port {PORT}: the port is in use\n" \
        in log, log


def test_a_port_another_program_holds_is_named(ns, make_starter, starter_env, tmp_path):
    with port_held(ns, PORT) as pid:
        starter = make_starter(f"-httpbridgeport {PORT}")
        done = ns.run([starter], env=starter_env, timeout=30)
    assert done.returncode == 1
    log = (tmp_path / "temp" / "start.log").read_text()
    program = Path(sys.executable).resolve().name
    assert (f"ERROR: The HTTP bridge ends: port {PORT}: {program} (process {pid}) holds "
            f"it; stop that program or stamp another -httpbridgeport.\n") in log, log


class RecordingProxy:
    """Forwards connections to the bridge and notes each request line and how many
    bytes came back."""

    def __init__(self, ns, port, target):
        with ns.inside():
            self.server = socket.create_server(("127.0.0.1", port))
        self.ns, self.target, self.seen, self.lock = ns, target, [], threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.forward, args=(client,), daemon=True).start()

    def forward(self, client):
        # Browsers also open connections they never use: only whole requests go on.
        with client:
            try:
                client.settimeout(10)
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = client.recv(65536)
                    if not chunk:
                        return
                    request += chunk
                with self.lock, self.ns.connect(self.target) as upstream:
                    upstream.sendall(request)
                    answer = read_all(upstream)
                self.seen.append((request.split(b"\r\n")[0].decode("latin-1"), answer))
                client.sendall(answer)
            except OSError:
                pass

    def close(self):
        self.server.close()


def png_pixels(data):
    """(width, height, rows of RGB(A) tuples) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if color == 6 else 3
    raw, stride = zlib.decompress(idat), width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[i:i + channels]) for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


def test_chromium_shows_done_and_takes_the_icon(ns, bridge, tmp_path):
    bridge()
    proxy = RecordingProxy(ns, 9090, PORT)
    url = "http://127.0.0.1:9090/callOrvane?command=show&patid=123456-7890"
    try:
        dom = ns.run(chromium_args(tmp_path / "profile-dom") + ["--dump-dom", url], timeout=90)
        shot = tmp_path / "page.png"
        ns.run(chromium_args(tmp_path / "profile-shot") +
               [f"--screenshot={shot}", "--window-size=400,200", url], timeout=90)
        icon_shot = tmp_path / "icon.png"
        ns.run(chromium_args(tmp_path / "profile-icon") +
               [f"--screenshot={icon_shot}", "--window-size=200,200",
                "http://127.0.0.1:9090/favicon.ico"], timeout=90)
    finally:
        proxy.close()
    assert b"<body>done.</body>" in dom.stdout, dom.stderr[-2000:]

    # The page renders: dark text on a light page.
    _, _, rows = png_pixels(shot.read_bytes())
    dark = sum(1 for row in rows for p in row if max(p[:3]) < 100)
    light = sum(1 for row in rows for p in row if min(p[:3]) > 200)
    assert dark > 20 and light > 1000

    # The browser asked for the icon and got all of it; drawn, it shows the icon's blue.
    icons = [answer for line, answer in proxy.seen if line.startswith("GET /favicon.ico ")]
    assert icons and all(answer.endswith(ICON) for answer in icons)
    _, _, rows = png_pixels(icon_shot.read_bytes())
    assert any(p[2] > 120 and p[0] < 60 for row in rows for p in row)


SECOND_ADDRESS = "192.0.2.1"  # on the namespace's own loopback device: nothing leaves it


def answers_at(ns, address):
    with ns.inside():
        try:
            sock = socket.create_connection((address, PORT), timeout=10)
        except ConnectionRefusedError:
            return None
    with sock:
        sock.sendall(get("/callOrvane?command=show&patid=1"))
        return HttpAnswer(read_all(sock)).status


@pytest.mark.parametrize("config, from_loopback, from_second_address", [
    (f"-httpbridgeport {PORT}", "200 OK", "200 OK"),
    (f"-bridgelocal -httpbridgeport {PORT}", "200 OK", None),
    (f"-httpbridgeport {PORT} -bridgelocal", "200 OK", None),
])
def test_bridgelocal_listens_on_loopback_only(ns, bridge, config, from_loopback,
                                              from_second_address):
    ns.run(["ip", "addr", "add", f"{SECOND_ADDRESS}/32", "dev", "lo"]).check_returncode()
    process = bridge(config)
    assert answers_at(ns, SECOND_ADDRESS) == from_second_address
    assert answers_at(ns, "127.0.0.1") == from_loopback
    # "-bridgelocal" is no "-bridge": the relay listener does not start.
    assert not ns.listening(5105)
    assert process.poll() is None


def test_a_caller_cannot_ask_for_bridgelocal(ns, make_starter, starter_env):
    starter = make_starter(f"-httpbridgeport {PORT}")
    done = ns.run([starter, "-bridgelocal"], env=starter_env, timeout=30)
    assert done.returncode == 1
    assert b"Unknown parameter -bridgelocal" in done.stderr
    assert not ns.listening(PORT)
