"""The relay between machines: real starters listening on and sending to port
5105, each test in a network namespace of its own."""
import socket
import struct
import threading
import time

import pytest

from service_peers import NetNamespace, field, read_all, remote_message

RELAY = 5105
LISTENER_CONFIG = "-bridge"


@pytest.fixture
def ns():
    namespace = NetNamespace()
    yield namespace
    namespace.close()


@pytest.fixture
def listener(ns, make_starter, starter_env):
    def start(config=LISTENER_CONFIG, args=()):
        starter = make_starter(config, name="listener")
        process = ns.popen([starter, *args], env=starter_env)
        ns.wait_listening(RELAY, process)
        return process

    return start


def send_raw(ns, data):
    """Sends the bytes and waits for the listener to close; a listener that gives
    up early may reset the connection."""
    with ns.connect(RELAY) as sock:
        try:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            return read_all(sock)
        except OSError:
            return b""


@pytest.mark.parametrize("data", [
    b"",
    remote_message("123456", "7890", magic="orvaneremotemessage"),
    remote_message("123456", "7890", version="Version 1.1"),
    field("OrvaneRemoteMessage") + b"\xff\xff\xff\xff",
    field("OrvaneRemoteMessage") + struct.pack(">I", 1 << 31) + b"x" * 100,
    field("OrvaneRemoteMessage") + field("Version 1.0") + b"\x00\x00",
    remote_message("123456", "7890")[:-3],
], ids=["closed-at-once", "magic-case", "version", "length-ffffffff", "length-2^31",
        "closed-in-a-length", "closed-in-the-last-field"])
def test_a_failed_message_ends_the_listener(ns, listener, data):
    process = listener()
    start = time.monotonic()
    send_raw(ns, data)
    assert process.wait(timeout=8) == 1
    assert time.monotonic() - start < 5
    assert not ns.listening(RELAY)


def test_a_silent_client_ends_the_listener_after_ten_seconds(ns, listener):
    process = listener()
    with ns.connect(RELAY) as sock:
        start = time.monotonic()
        sock.sendall(field("OrvaneRemoteMessage")[:2])
        # The listener gives up on the message and closes its side.
        assert read_all(sock, timeout=20) == b""
        waited = time.monotonic() - start
    assert 9.5 < waited < 13
    assert process.wait(timeout=5) == 1


def test_sender_bytes_and_its_wait_for_the_listener(ns, make_starter, starter_env):
    """The sender's message as bytes; it ends only after the other side closed."""
    with ns.inside():
        server = socket.create_server(("127.0.0.1", RELAY))
    got = {}

    def serve():
        conn, _ = server.accept()
        with conn:
            got["data"] = read_all(conn)
            got["read"] = time.monotonic()
            time.sleep(1.0)
            got["closed"] = time.monotonic()

    thread = threading.Thread(target=serve)
    thread.start()
    sender = make_starter("-bridge", name="sender")
    done = ns.run([sender, "1234567890", "", "127.0.0.1", "A1"], env=starter_env)
    ended = time.monotonic()
    thread.join()
    server.close()
    assert (done.returncode, done.stderr) == (0, b"")
    assert got["data"] == (b"\x00\x00\x00\x13OrvaneRemoteMessage\x00\x00\x00\x0bVersion 1.0"
                           b"\x00\x00\x00\x06123456\x00\x00\x00\x047890\x00\x00\x00\x00"
                           b"\x00\x00\x00\x02A1\x00\x00\x00\x00")
    assert ended >= got["closed"]


def test_sender_waits_a_bounded_time_for_a_listener_that_never_closes(ns, make_starter,
                                                                     starter_env):
    with ns.inside():
        server = socket.create_server(("127.0.0.1", RELAY))
    got = {}

    def serve():
        conn, _ = server.accept()
        with conn:
            got["data"] = read_all(conn)  # reads to the sender's half-close, then holds
            time.sleep(20)

    sender = make_starter("-bridge", name="sender")  # stamped and signed before the clock runs
    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    began = time.monotonic()
    done = ns.run([sender, "1234567890", "", "127.0.0.1"], env=starter_env, timeout=30)
    waited = time.monotonic() - began
    server.close()
    assert (done.returncode, done.stderr) == (0, b"")
    assert got["data"].startswith(b"\x00\x00\x00\x13OrvaneRemoteMessage")
    # It waited for the close (5 s), and gave up long before the listener's 20 s.
    assert 4 <= waited < 15


def test_sender_failures(ns, make_starter, starter_env):
    sender = make_starter("-bridge", name="sender")
    done = ns.run([sender, "1234567", "x", "127.0.0.1"], env=starter_env)
    assert (done.returncode, done.stderr) == (1, b"Can not access IP: 127.0.0.1\n")
    done = ns.run([sender, "1234567", "x", ""], env=starter_env)
    assert (done.returncode, done.stderr) == (1, b"Can not access IP: \n")

    # A field beyond what one send takes makes the message fail.
    with ns.inside():
        server = socket.create_server(("127.0.0.1", RELAY))
    thread = threading.Thread(target=lambda: read_all(server.accept()[0]))
    thread.start()
    done = ns.run([sender, "1234567", "p" * 30001, "127.0.0.1"], env=starter_env)
    thread.join()
    server.close()
    assert (done.returncode, done.stderr) == (1, b"Can not send message to IP: 127.0.0.1\n")


def test_a_listener_that_cannot_listen_says_why(ns, make_starter, starter_env, tmp_path):
    with ns.inside():
        taken = socket.socket()
        taken.bind(("0.0.0.0", RELAY))
        taken.listen()
    done = ns.run([make_starter(LISTENER_CONFIG, name="listener")], env=starter_env, timeout=30)
    taken.close()
    assert (done.returncode, done.stderr) == (1, b"")
    log = (tmp_path / "temp" / "listener.log").read_text()
    assert f"ERROR: NativeSocket::listenOn: can not listen on port {RELAY}: the port is in use\n" \
        in log, log
