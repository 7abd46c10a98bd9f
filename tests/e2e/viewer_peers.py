"""The test viewer and the viewer probe as peers of the end-to-end tests, and a
private namespace (processes, network, /proc) to run them in."""
import os
import shutil
import subprocess
import time
import urllib.parse
from pathlib import Path

from conftest import BUILD, BUILD_WIN32

TEST_VIEWER = BUILD / "tests" / "viewer" / "test-viewer"
VIEWER_PROBE = BUILD / "tests" / "viewer" / "viewer-probe"
TEST_VIEWER_EXE = BUILD_WIN32 / "tests" / "viewer" / "test-viewer.exe"
VIEWER_PROBE_EXE = BUILD_WIN32 / "tests" / "viewer" / "viewer-probe.exe"


def read_record(path):
    """[(word, value as bytes)] of a test viewer's record file."""
    if not Path(path).exists():
        return []
    lines = []
    for line in Path(path).read_bytes().decode("ascii").splitlines():
        word, _, value = line.partition(" ")
        lines.append((word, urllib.parse.unquote_to_bytes(value)))
    return lines


def wait_until(condition, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


class Namespace:
    """A private PID, mount and network namespace with loopback up: the
    processes a test starts there see only each other, and fixed ports are free."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount-proc", "--net", "sh", "-c",
             "ip link set lo up && exec sleep 600"])
        self.init_pid = None

        def child_ready():
            children = Path(f"/proc/{self.holder.pid}/task/{self.holder.pid}/children")
            pids = children.read_text().split() if children.exists() else []
            if not pids:
                return False
            self.init_pid = int(pids[0])
            cmdline = Path(f"/proc/{self.init_pid}/cmdline").read_bytes()
            return cmdline.startswith(b"sleep")

        wait_until(child_ready, what="the namespace")

    def command(self, args):
        return ["nsenter", "-t", str(self.init_pid), "-p", "-m", "-n", "--", *map(str, args)]

    def popen(self, args, **kwargs):
        return subprocess.Popen(self.command(args), **kwargs)

    def run(self, args, **kwargs):
        return subprocess.run(self.command(args), **kwargs)

    def close(self):
        # The namespace's first process takes every other one with it.
        if self.init_pid:
            try:
                os.kill(self.init_pid, 9)
            except ProcessLookupError:
                pass
        self.holder.wait(timeout=10)


class Viewer:
    """One test viewer, copied under the name a test chooses and started with
    its settings; `popen` decides where (a namespace, Wine, or plainly)."""

    def __init__(self, folder, name, popen=subprocess.Popen, binary=TEST_VIEWER, prefix=(),
                 env=None, record=None, **settings):
        folder = Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        self.path = folder / name
        shutil.copy2(binary, self.path)
        self.record_path = Path(record or folder / f"{name}.record")
        self.record_path.unlink(missing_ok=True)
        variables = {"ORVANE_TEST_RECORD": str(record or self.record_path),
                     "ORVANE_TEST_LIFETIME": "60"}
        for key, value in settings.items():
            variables["ORVANE_TEST_" + key.upper()] = str(value)
        self.env = {**os.environ, **(env or {}), **variables}
        self.process = popen([*prefix, self.path], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.wait_for("ready")

    def lines(self, word=None):
        return [value for w, value in read_record(self.record_path) if word in (None, w)]

    def wait_for(self, word, timeout=30.0):
        wait_until(lambda: self.lines(word) or self.process.poll() is not None, timeout,
                   f"{word} from {self.path.name}")
        assert self.lines(word), f"{self.path.name} ended: {read_record(self.record_path)}"
        return self.lines(word)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
        self.process.wait(timeout=10)
