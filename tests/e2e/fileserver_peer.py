"""The test file server (tests/fileserver/file_server.py) as a pytest peer.

Use the fixtures from a test module with
    from fileserver_peer import file_server, net_namespace  # noqa: F401

`net_namespace` is a network namespace of the test's own with only loopback
up, so the fixed port 5798 is free there; run programs in it with
`net_namespace.command([...])`, `.run([...])` or `.popen([...])`.
`file_server` is the file server on 127.0.0.1:5798 in that namespace, serving
its folder `root` as "/srv/www/htdocs/"; `put` places files, `set_fault`
switches a fault on (or off with None) for the replies that follow, and
`requests()` lists the commands received.

`FileServer(root, port=0)` without a namespace serves on a free port of the
host's loopback, for programs that cannot run in the namespace.
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

SERVER_SCRIPT = Path(__file__).resolve().parents[1] / "fileserver" / "file_server.py"
FAULTS = ("close-mid-file", "reset-mid-file", "wrong-header", "status", "silence", "silent-greeting")


class NetNamespace:
    """A network namespace held open by a sleeping process; loopback is up."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ["unshare", "--net", "sh", "-c", "ip link set lo up && exec sleep 3600"])
        deadline = time.monotonic() + 10
        while True:
            cmdline = Path(f"/proc/{self.holder.pid}/cmdline")
            if cmdline.exists() and cmdline.read_bytes().startswith(b"sleep"):
                break
            if self.holder.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the network namespace did not come up")
            time.sleep(0.01)

    def command(self, args):
        return ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net", "--", *map(str, args)]

    def run(self, args, **kwargs):
        return subprocess.run(self.command(args), **kwargs)

    def popen(self, args, **kwargs):
        return subprocess.Popen(self.command(args), **kwargs)

    def close(self):
        self.holder.kill()
        self.holder.wait()


class FileServer:
    def __init__(self, root, port=5798, namespace=None, chunk=None):
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        state = self.root.parent / f".{self.root.name}-server"
        state.mkdir(exist_ok=True)
        self.fault_file = state / "fault"
        self.log = state / "requests.jsonl"
        self.fault_file.write_text("")
        self.log.write_text("")
        args = [sys.executable, SERVER_SCRIPT, "--root", self.root, "--port", port,
                "--fault-file", self.fault_file, "--log", self.log]
        if chunk:
            args += ["--chunk", chunk]
        command = namespace.command(args) if namespace else list(map(str, args))
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"the test file server did not start: {line!r}")
        self.host, _, port_text = line.split()[-1].rpartition(":")
        self.port = int(port_text)

    def put(self, path, content, mtime=None):
        """Places a file below the root; returns its modification time in whole seconds."""
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)
        if mtime is not None:
            os.utime(target, (mtime, mtime))
        return int(target.stat().st_mtime)

    def set_fault(self, fault):
        assert fault is None or fault in FAULTS, fault
        self.fault_file.write_text(fault or "")

    def requests(self):
        return [json.loads(line) for line in self.log.read_text().splitlines() if line]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def net_namespace():
    namespace = NetNamespace()
    yield namespace
    namespace.close()


@pytest.fixture
def file_server(net_namespace, tmp_path):
    server = FileServer(tmp_path / "htdocs", port=5798, namespace=net_namespace)
    yield server
    server.stop()
