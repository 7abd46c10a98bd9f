"""Peers of the update and hand-over tests: a private namespace, nginx, the test viewer.

Every test runs its servers, starters and viewers in a network, PID and mount
namespace of its own: fixed ports (10200, 5798) are free there, the starter's
process scan sees only the test's own viewers, and ending the namespace's first
process ends everything that was started in it.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import urllib.parse
from email.utils import formatdate
from pathlib import Path

from conftest import BUILD, BUILD_WIN32, sign

TEST_VIEWER = BUILD / "tests" / "viewer" / "test-viewer"
TEST_VIEWER_EXE = BUILD_WIN32 / "tests" / "viewer" / "test-viewer.exe"
TAG_MARKER = b"XORVANE" + b"X" * 43


class Namespace:
    """A network, PID and mount namespace with loopback up."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ["unshare", "--net", "--pid", "--fork", "--mount-proc", "--kill-child",
             "sh", "-c", "ip link set lo up && exec sleep 3600"],
            stdin=subprocess.DEVNULL)
        self.pid = None
        deadline = time.monotonic() + 10
        while self.pid is None and time.monotonic() < deadline:
            children = Path(f"/proc/{self.holder.pid}/task/{self.holder.pid}/children")
            text = children.read_text().split() if children.exists() else []
            if text and self._loopback_up(text[0]):
                self.pid = text[0]
            else:
                time.sleep(0.02)
        if self.pid is None:
            raise RuntimeError("the namespace did not come up")

    @staticmethod
    def _loopback_up(pid):
        try:
            state = subprocess.run(["nsenter", "-t", pid, "-n", "ip", "-o", "link", "show", "lo"],
                                   capture_output=True, text=True, timeout=5).stdout
        except subprocess.SubprocessError:
            return False
        return "LOWER_UP" in state or "UNKNOWN" in state and "UP" in state

    def command(self, args):
        return ["nsenter", "-t", self.pid, "-n", "-p", "-m", "--", *map(str, args)]

    def popen(self, args, **kwargs):
        return subprocess.Popen(self.command(args), **kwargs)

    def run(self, args, timeout=60, **kwargs):
        return subprocess.run(self.command(args), timeout=timeout, **kwargs)

    def wait_for_port(self, port, timeout=30):
        deadline = time.monotonic() + timeout
        probe = f"exec 3<>/dev/tcp/127.0.0.1/{port}"
        while time.monotonic() < deadline:
            if self.run(["bash", "-c", probe], capture_output=True).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError(f"nothing listens on port {port}")

    def processes(self):
        """(pid, name) of every process in the namespace, as /proc there reports them."""
        listing = self.run(["sh", "-c", "for p in /proc/[0-9]*; do "
                                        "echo ${p#/proc/} $(basename \"$(readlink $p/exe)\"); done"],
                           capture_output=True, text=True).stdout
        return [tuple(line.split(" ", 1)) for line in listing.splitlines() if " " in line]

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
            self.holder.wait()


class Nginx:
    """nginx serving `root` on 127.0.0.1:`port` inside a namespace."""

    def __init__(self, namespace, folder, port=8080, rate=None, tls=None, tls_port=8443,
                 directives="", http_directives=""):
        self.namespace, self.folder, self.port = namespace, Path(folder), port
        self.root = self.folder / "www"
        self.root.mkdir(parents=True, exist_ok=True)
        limit = f"limit_rate {rate};" if rate else ""
        secure = (f"listen 127.0.0.1:{tls_port} ssl; ssl_certificate {tls.cert};"
                  f" ssl_certificate_key {tls.key};") if tls else ""
        (self.folder / "nginx.conf").write_text(f"""
daemon off;
master_process off;
user root;
pid {self.folder}/nginx.pid;
error_log {self.folder}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format ranges '$remote_addr - - [$time_local] "$request" $status $body_bytes_sent '
                      '"$http_range" "$http_if_range" $connection';
    access_log {self.folder}/access.log ranges;
    {http_directives}
    client_body_temp_path {self.folder}/body;
    proxy_temp_path {self.folder}/proxy;
    fastcgi_temp_path {self.folder}/fastcgi;
    uwsgi_temp_path {self.folder}/uwsgi;
    scgi_temp_path {self.folder}/scgi;
    types {{ }}
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port};
        {secure}
        root {self.root};
        {limit}
        {directives}
    }}
}}
""")
        self.process = namespace.popen(["nginx", "-p", self.folder, "-c", self.folder / "nginx.conf"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        namespace.wait_for_port(port)
        self.tls_port = tls_port if tls else None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def publish(self, path, data, mtime=None):
        """Puts `data` at `path` below the root with a Last-Modified of `mtime`."""
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        if mtime is not None:
            os.utime(target, (mtime, mtime))
        return target

    def last_modified(self, path):
        return formatdate((self.root / path).stat().st_mtime, usegmt=True)

    def requests(self):
        """The request lines received so far, e.g. "HEAD /dockrunner/orvane64.exe"."""
        log = self.folder / "access.log"
        if not log.exists():
            return []
        lines = []
        for line in log.read_text().splitlines():
            request = line.split('"')[1] if '"' in line else ""
            lines.append(" ".join(request.split(" ")[:2]))
        return lines

    def transfers(self):
        """(request line, status, body bytes sent, Range header or "-") of each request."""
        log = self.folder / "access.log"
        result = []
        for line in (log.read_text().splitlines() if log.exists() else []):
            quoted = line.split('"')
            status, sent = quoted[2].split()
            result.append((" ".join(quoted[1].split(" ")[:2]), int(status), int(sent), quoted[3]))
        return result

    def connections(self):
        """nginx's serial number of the connection each request came over, in log order."""
        log = self.folder / "access.log"
        return [int(line.rsplit(" ", 1)[1])
                for line in (log.read_text().splitlines() if log.exists() else [])]

    def stop(self):
        """Ends nginx at once, as a server that goes away mid-transfer."""
        if self.process.poll() is not None:
            return
        pid = (self.folder / "nginx.pid").read_text().strip()
        self.namespace.run(["kill", "-KILL", pid])
        self.process.wait(timeout=10)


class CuttingServer:
    """Our server that answers 200 for the whole of `data` but cuts the body after
    `cut` bytes, on 127.0.0.1:`port` of the namespace, with the Last-Modified
    `last_modified`; `mode` makes it answer ranges, rightly or wrongly (see
    http_peers.CuttingHandler)."""

    def __init__(self, namespace, folder, port, data, cut, last_modified, mode="cut"):
        self.namespace = namespace
        self.file = Path(folder) / "cut-file"
        self.file.write_bytes(data)
        self.log = Path(folder) / "cut-requests"
        self.log.write_text("")
        peers = Path(__file__).with_name("http_peers.py")
        self.process = namespace.popen([sys.executable, peers, "cut", port, self.file, cut,
                                        last_modified, self.log, mode])
        namespace.wait_for_port(port)

    def requests(self):
        """Each request line's method and path, and its Range header or "-"."""
        return self.log.read_text().splitlines()

    def stop(self):
        """Ends the server by its pid in the namespace, as nginx is ended."""
        pid = Path(f"{self.log}.pid").read_text().strip()
        self.namespace.run(["kill", "-KILL", pid])
        self.process.wait(timeout=10)


class HangingServer:
    """Our server on 127.0.0.1:`port` of the namespace that accepts at once, waits the
    seconds set with `hang` (none at first), then relays the connection to `target`
    (nginx): a server that accepts connections and answers late."""

    def __init__(self, namespace, folder, port, target):
        self.namespace = namespace
        self.delay = Path(folder) / "hang-seconds"
        self.delay.write_text("0")
        self.log = Path(folder) / "hang-events"
        self.log.write_text("")
        peers = Path(__file__).with_name("http_peers.py")
        self.process = namespace.popen([sys.executable, peers, "hang", port, target, self.delay,
                                        self.log])
        namespace.wait_for_port(port)
        self.url = f"http://127.0.0.1:{port}/"

    def hang(self, seconds):
        self.delay.write_text(str(seconds))

    def events(self):
        """"accepted" (a request came) and "answered" (it went on to the server after
        the wait), in the order they happened."""
        return self.log.read_text().split()

    def stop(self):
        pid = Path(f"{self.log}.pid").read_text().strip()
        self.namespace.run(["kill", "-KILL", pid])
        self.process.wait(timeout=10)


def read_viewer_record(path):
    """The test viewer's record as (word, value) pairs, values decoded."""
    path = Path(path)
    if not path.exists():
        return []
    pairs = []
    for line in path.read_bytes().split(b"\n"):
        if line:
            word, _, value = line.partition(b" ")
            pairs.append((word.decode(), urllib.parse.unquote_to_bytes(value).decode("latin-1")))
    return pairs


def signed_viewer(pki, folder, binary=TEST_VIEWER, name="viewer", extra=b"", signer=None):
    """A signed copy of the test viewer (optionally with `extra` bytes appended
    before signing, to make a distinct build); returns its bytes."""
    target = Path(folder) / name
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(binary, target)
    if extra:
        with open(target, "ab") as f:
            f.write(extra)
    if signer is not False:
        sign(target, signer or pki.signer)
    return target.read_bytes()


def stamped(data, tag):
    """`data` with `tag` and its NUL written over the first tag marker."""
    at = data.index(TAG_MARKER)
    raw = tag.encode("latin-1") + b"\0"
    return data[:at] + raw + data[at + len(raw):]



FINGERPRINT_ALPHABET = "Q7kM2xRb9TfH4pWz"


def fingerprint(tag):
    """The record file's fingerprint of a tag text: each character as two
    characters of the alphabet (low, then high four bits), then the last one's
    pair again."""
    if not tag:
        return ""
    pairs = [FINGERPRINT_ALPHABET[b & 15] + FINGERPRINT_ALPHABET[b >> 4]
             for b in tag.encode("latin-1")]
    return "".join(pairs) + pairs[-1]


GUIDE = Path(__file__).resolve().parents[2] / "docs" / "integrators-guide.md"
FLEET_FIELDS = ("starter", "installed", "event", "group")


def guide_line(prefix):
    """The guide's one line that begins with `prefix` (its log format, its table command)."""
    lines = [line for line in GUIDE.read_text().splitlines() if line.startswith(prefix)]
    assert len(lines) == 1, prefix
    return lines[0]


def fleet_log_directives(log_path):
    """nginx directives that record every request with the guide's log format in `log_path`."""
    return f"{guide_line('log_format orvane ')}\n    access_log {log_path} orvane;"


def fleet_requests(log_path, start=0):
    """(request line, {header: value}) of each request from the `start`th on, as nginx
    recorded it with the guide's format ("-" for a header not sent)."""
    log_path = Path(log_path)
    entries = []
    for line in (log_path.read_text().splitlines() if log_path.exists() else [])[start:]:
        quoted = line.split('"')
        request = " ".join(quoted[1].split(" ")[:2])
        entries.append((request, dict(zip(FLEET_FIELDS, quoted[3:10:2]))))
    return entries


def installed_record(stamp, tag, published, age=""):
    """The record file of an install of the build `published` (as the server
    sent it) with `tag` stamped into it: the stamp, `age` (the lines before the
    size: -nodowngrade's and checked=, with their line ends), the installed
    size, the build's SHA-256 and the fingerprint."""
    installed = stamped(published, tag) if tag else published
    return (f"{stamp}\r\n{age}size={len(installed)}\r\n"
            f"sha256={hashlib.sha256(published).hexdigest()}\r\n{fingerprint(tag)}").encode()


VIEWER_PATH = "dockrunner/orvane64.exe"


class SiteRun:
    def __init__(self, completed, log_path, log_before):
        self.rc = completed.returncode
        self.stderr = completed.stderr.decode("latin-1")
        text = log_path.read_text(encoding="latin-1") if log_path.exists() else ""
        self.log = text[log_before:]


class Site:
    """A site of one test: nginx as the update server, the starter's working
    folder, and the record of every test viewer the starter starts."""

    def __init__(self, tmp_path, pki, make_starter, starter_env, web_http=""):
        self.tmp_path, self.pki, self._make_starter = tmp_path, pki, make_starter
        self.ns = Namespace()
        self.web = Nginx(self.ns, tmp_path / "web", http_directives=web_http)
        self.work = tmp_path / "work"
        self.work.mkdir()
        self.viewer_record = tmp_path / "viewer-record"
        self.env = dict(starter_env, ORVANE_TEST_RECORD=str(self.viewer_record),
                        ORVANE_TEST_PORT="10200", ORVANE_TEST_LIFETIME="30")
        self.exe = self.work / "orvane64.exe"
        self.inf = self.work / "orvane64.exe.inf"
        self._builds = 0

    def starter(self, tag="-norisport", master=None, backup=None, extra="", name="start"):
        master = self.web.url if master is None else master
        backup_option = f" -backup {backup}" if backup else ""
        config = f"-orvane -master {master}{backup_option}{extra} -folder {self.work} -- {tag}"
        return self._make_starter(config, name=name)

    def command(self, starter, *args):
        return self.ns.command([starter, *args])

    def run(self, starter, *args, env=None, timeout=60):
        log_path = self.work / f"{Path(starter).name}.log"
        before = log_path.stat().st_size if log_path.exists() else 0
        completed = self.ns.run([starter, *args], env={**self.env, **(env or {})},
                                capture_output=True, timeout=timeout)
        return SiteRun(completed, log_path, before)

    def build(self, **kwargs):
        """A distinct signed build of the test viewer, as bytes."""
        self._builds += 1
        extra = kwargs.pop("extra", b"") + f"build {self._builds}\n".encode()
        return signed_viewer(self.pki, self.tmp_path / "builds", name=f"v{self._builds}",
                             extra=extra, **kwargs)

    def publish(self, data, age=3600):
        """Publishes a viewer build as the server's file, modified `age` seconds ago."""
        self.web.publish(VIEWER_PATH, data, mtime=time.time() - age)
        return self.web.last_modified(VIEWER_PATH)

    def record(self):
        return read_viewer_record(self.viewer_record)

    def wait_for(self, word, count=1, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if sum(1 for w, _ in self.record() if w == word) >= count:
                return
            time.sleep(0.05)
        raise AssertionError(f"the viewer's record has no {count}x {word!r}: {self.record()}")

    def viewers(self):
        return [pid for pid, name in self.ns.processes() if name == self.exe.name]

    def stop_viewers(self):
        self.ns.run(["sh", "-c", f"pkill -KILL -x {self.exe.name} ; true"])
        deadline = time.monotonic() + 5
        while self.viewers() and time.monotonic() < deadline:
            time.sleep(0.05)

    def leftovers(self):
        """Files in the working folder other than the viewer, its record, its start
        lock and logs."""
        return sorted(p.name for p in self.work.iterdir()
                      if p.name not in (self.exe.name, self.inf.name, self.exe.name + ".lock")
                      and not p.name.endswith(".log"))

    def close(self):
        self.web.stop()
        self.ns.close()


def fleet_site(tmp_path, pki, make_starter, starter_env):
    """A Site whose nginx records every request with the guide's fleet log format in
    web/fleet.log."""
    return Site(tmp_path, pki, make_starter, starter_env,
                web_http=fleet_log_directives(tmp_path / "web" / "fleet.log"))
