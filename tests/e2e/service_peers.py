"""Peers of the network services: a private network namespace, raw HTTP and relay
clients, and headless Chromium."""
import ctypes
import os
import shutil
import socket
import struct
import subprocess
import time
from contextlib import contextmanager

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


class NetAccess:
    """Programs and the test's own sockets in a network namespace, given by its
    /proc path and the command prefix that runs a program in it."""

    def __init__(self, path, prefix):
        self.path, self._prefix, self.processes = path, list(prefix), []

    def prefix(self):
        return list(self._prefix)

    def popen(self, args, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        process = subprocess.Popen(self.prefix() + [str(a) for a in args], **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, timeout=60, **kwargs):
        return subprocess.run(self.prefix() + [str(a) for a in args], capture_output=True,
                              timeout=timeout, **kwargs)

    @contextmanager
    def inside(self):
        """Runs the block with this thread in the namespace."""
        home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        target = os.open(self.path, os.O_RDONLY)
        try:
            if _libc.setns(target, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            yield
        finally:
            _libc.setns(home, CLONE_NEWNET)
            os.close(home)
            os.close(target)

    def connect(self, port, timeout=30):
        with self.inside():
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)

    def listening(self, port):
        out = self.run(["ss", "-Hltn", f"sport = :{port}"]).stdout
        return bool(out.strip())

    def wait_listening(self, port, process=None, timeout=20):
        deadline = time.monotonic() + timeout
        while not self.listening(port):
            if process is not None and process.poll() is not None:
                raise AssertionError(f"ended with {process.returncode} before listening: "
                                     f"{process.stderr.read().decode('latin-1')}")
            if time.monotonic() > deadline:
                raise AssertionError(f"nothing listens on port {port}")
            time.sleep(0.02)

    def stop_processes(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()


class NetNamespace(NetAccess):
    """A network namespace of its own with only loopback, held open by a sleeping
    process."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "3600"])
        path = f"/proc/{self.holder.pid}/ns/net"
        deadline = time.monotonic() + 5
        while os.readlink(path) == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline:
                raise RuntimeError("the network namespace did not come up")
            time.sleep(0.01)
        super().__init__(path, ["nsenter", f"--net={path}", "--"])
        subprocess.run(self.prefix() + ["ip", "link", "set", "lo", "up"], check=True)

    def close(self):
        self.stop_processes()
        self.holder.kill()
        self.holder.wait()


class IsolatedNamespace(NetAccess):
    """Private PID, mount and network namespaces: for starters that look for, close
    or start viewers, which must never see another test's processes."""

    def __init__(self):
        from viewer_peers import Namespace
        self.namespace = Namespace()
        super().__init__(f"/proc/{self.namespace.init_pid}/ns/net", self.namespace.command([]))

    def close(self):
        self.stop_processes()
        self.namespace.close()


@contextmanager
def port_held(ns, port):
    """Another program (python) that listens on `port` in `ns` for the block;
    gives its process number as the namespace sees it."""
    import sys
    holder = ns.popen([sys.executable, "-c",
                       "import os, socket, time\n"
                       f"s = socket.socket(); s.bind(('0.0.0.0', {port})); s.listen()\n"
                       "print(os.getpid(), flush=True); time.sleep(60)"],
                      stdout=subprocess.PIPE)
    try:
        yield int(holder.stdout.readline())
    finally:
        holder.kill()
        holder.wait()


def read_all(sock, timeout=30):
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


class HttpAnswer:
    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.headers = dict(line.split(": ", 1) for line in lines[1:])

    @property
    def status(self):
        return self.status_line.split(" ", 1)[1]

    @property
    def message(self):
        text = self.body.decode("latin-1")
        start, end = text.index("<body>") + 6, text.rindex("</body>")
        return text[start:end]


def http_exchange(ns, port, *pieces, pause=0.3, timeout=30):
    """Sends the pieces with a pause between them and returns all that comes back."""
    with ns.connect(port, timeout) as sock:
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(pause)
            sock.sendall(piece)
        return read_all(sock, timeout)


def get(path, protocol=" HTTP/1.1", method="GET"):
    return f"{method} {path}{protocol}\r\nHost: localhost\r\nUser-Agent: test\r\n\r\n".encode(
        "latin-1")


def field(text):
    data = text.encode("latin-1") if isinstance(text, str) else text
    return struct.pack(">I", len(data)) + data


def remote_message(head, tail, passthrough="", accession="", uids="",
                   magic="OrvaneRemoteMessage", version="Version 1.0"):
    return b"".join(field(t) for t in (magic, version, head, tail, passthrough, accession, uids))


CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


def chromium_args(profile):
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-background-networking",
            "--no-first-run", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return args
