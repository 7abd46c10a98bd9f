"""Web servers and proxies for the HTTP client's tests, started once per test session.

nginx serves a folder over HTTP and over HTTPS with three certificates (good, expired, for a
wrong host name), with Last-Modified on static files, a 404, a 204 and Basic authentication.
Debian's nginx has no Digest module, so a small server of ours answers Digest (and offers
several schemes at once); another one of ours misbehaves on purpose. tinyproxy is the forward
proxy, once open and once with Basic authentication (which answers 407).

Use the `web` fixture: `web.url("https", "file.bin")`, `web.docroot`, `web.proxy`, ...
"""
import base64
import hashlib
import os
import secrets
import socket
import socketserver
import struct
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

USER, PASSWORD = "anna", "s3cret"
REALM = "starter"
# Last-Modified of the static test files.
FILE_MTIME = 1714979289  # Mon, 06 May 2024 07:08:09 GMT
FILE_LAST_MODIFIED = "Mon, 06 May 2024 07:08:09 GMT"
FILE_BYTES = bytes(range(256)) * 1000 + b"tail"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process=None, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"peer on port {port} ended with {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


NGINX_LOCATIONS = """
        root {docroot};
        location /basic/ {{
            auth_basic "{realm}";
            auth_basic_user_file {folder}/htpasswd;
        }}
        location = /empty {{ return 204; }}
        location = /no-date {{ return 200 "made on the fly\\n"; }}
        location = /to-https {{ return 302 https://localhost:{https_port}/file.bin; }}
        location = /to-http {{ return 302 http://localhost:{http_port}/file.bin; }}
        location = /to-wrong-host {{ return 302 https://localhost:{wrong_host_port}/file.bin; }}
"""

NGINX_CONFIG = """
user root;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 64; }}
http {{
    access_log {folder}/access.log;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{http_port};
{locations}
    }}
{tls_servers}
}}
"""

NGINX_TLS_SERVER = """
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
{locations}
    }}
"""


class Nginx:
    def __init__(self, folder: Path, docroot: Path, certificates: dict, http_port=None,
                 tls_ports=None):
        """`certificates`: name -> Signer; each gets an HTTPS server on a port of its own
        (free ones unless `tls_ports` names them)."""
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "htpasswd").write_text(f"{USER}:{{PLAIN}}{PASSWORD}\n")
        self.http_port = http_port or free_port()
        self.tls_ports = {name: (tls_ports or {}).get(name) or free_port() for name in certificates}
        locations = NGINX_LOCATIONS.format(
            docroot=docroot, realm=REALM, folder=folder, http_port=self.http_port,
            https_port=self.tls_ports.get("https", 443),
            wrong_host_port=self.tls_ports.get("wrong-host", 443))
        tls = "".join(NGINX_TLS_SERVER.format(port=self.tls_ports[name], cert=signer.cert,
                                              key=signer.key, locations=locations)
                      for name, signer in certificates.items())
        (folder / "nginx.conf").write_text(NGINX_CONFIG.format(
            folder=folder, http_port=self.http_port, locations=locations, tls_servers=tls))
        self.process = subprocess.Popen(
            ["nginx", "-p", str(folder), "-c", str(folder / "nginx.conf"),
             "-e", str(folder / "error.log"), "-g", "daemon off;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for port in [self.http_port, *self.tls_ports.values()]:
            wait_for_port(port, self.process)

    def requests(self, path):
        """Status codes nginx logged for requests of `path`, in order."""
        log = (self.folder / "access.log").read_text(errors="replace")
        return [int(line.split('"')[2].split()[0]) for line in log.splitlines()
                if f" /{path} HTTP" in line]

    def stop(self):
        stop(self.process)


class Tinyproxy:
    def __init__(self, folder: Path, basic_auth=None):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        lines = [f"Port {self.port}", "Listen 127.0.0.1", "User root", "Group root",
                 "Timeout 60", "MaxClients 20", "Allow 127.0.0.1", "DisableViaHeader Yes",
                 f"LogFile \"{folder}/tinyproxy.log\"", "LogLevel Info",
                 f"PidFile \"{folder}/tinyproxy.pid\""]
        if basic_auth:
            lines.append("BasicAuth {} {}".format(*basic_auth))
        (folder / "tinyproxy.conf").write_text("\n".join(lines) + "\n")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", str(folder / "tinyproxy.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process)

    @property
    def log(self):
        path = self.folder / "tinyproxy.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self):
        stop(self.process)


class _Quiet:
    def log_message(self, *args):
        pass


class DigestHandler(_Quiet, BaseHTTPRequestHandler):
    """/digest/...: Digest only; /both/...: Basic and Digest offered; /ntlm/...: NTLM and Basic;
    /negotiate/...: Negotiate and NTLM. Records the scheme of every request in `seen`."""
    protocol_version = "HTTP/1.1"

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        server = self.server
        offers = {"digest": ["Digest"], "both": ["Basic", "Digest"],
                  "ntlm": ["NTLM", "Basic"], "negotiate": ["Negotiate", "NTLM"]}.get(self.path.split("/")[1], ["Digest"])
        authorization = self.headers.get("Authorization", "")
        scheme = authorization.split(" ", 1)[0]
        server.seen.append(scheme or "none")
        if scheme in offers and self.valid(scheme, authorization.partition(" ")[2]):
            body = FILE_BYTES
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Last-Modified", FILE_LAST_MODIFIED)
            self.end_headers()
            if not head:
                self.wfile.write(body)
            return
        body = b"authenticate first\n"
        self.send_response(401)
        for offer in offers:
            if offer == "Digest":
                self.send_header("WWW-Authenticate",
                                 f'Digest realm="{REALM}", qop="auth", algorithm=MD5, '
                                 f'nonce="{server.nonce}", opaque="0123"')
            elif offer == "Basic":
                self.send_header("WWW-Authenticate", f'Basic realm="{REALM}"')
            else:
                self.send_header("WWW-Authenticate", offer)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def valid(self, scheme, credentials):
        if scheme == "Basic":
            return base64.b64decode(credentials) == f"{USER}:{PASSWORD}".encode()
        if scheme != "Digest":
            return False
        fields = {}
        for part in _split_params(credentials):
            key, _, value = part.partition("=")
            fields[key.strip()] = value.strip().strip('"')
        md5 = lambda text: hashlib.md5(text.encode()).hexdigest()  # noqa: E731
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{self.command}:{fields.get('uri', '')}")
        expected = md5(f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:"
                       f"{fields.get('qop')}:{ha2}")
        return (fields.get("username") == USER and fields.get("nonce") == self.server.nonce
                and fields.get("response") == expected)


def _split_params(text):
    parts, current, quoted = [], "", False
    for c in text:
        if c == '"':
            quoted = not quoted
        if c == "," and not quoted:
            parts.append(current)
            current = ""
        else:
            current += c
    return parts + [current]


class FaultHandler(socketserver.BaseRequestHandler):
    """Answers by the request path: /truncated, /chunked-truncated, /silent,
    /headers-then-silence, /long-header, /long-last-modified, /garbage, /auth-flip, and
    /partial (a 206 for a request that asked for no range)."""

    def handle(self):
        connection = self.request
        request = b""
        while b"\r\n\r\n" not in request:
            data = connection.recv(4096)
            if not data:
                return
            request += data
        path = request.split(b" ")[1].decode()
        kind = path.strip("/").split("?")[0]
        if kind == "truncated":
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n"
                               b"Last-Modified: " + FILE_LAST_MODIFIED.encode() + b"\r\n\r\n"
                               + b"x" * 1000)
        elif kind == "silent":
            time.sleep(self.server.silence)
        elif kind == "headers-then-silence":
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 10)
            time.sleep(self.server.silence)
        elif kind == "long-header":
            connection.sendall(b"HTTP/1.1 200 OK\r\nX-Long: " + b"a" * 400000 + b"\r\n"
                               b"Content-Length: 2\r\n\r\nok")
        elif kind == "long-last-modified":
            connection.sendall(b"HTTP/1.1 200 OK\r\nLast-Modified: " + b"b" * 90000 + b"\r\n"
                               b"Content-Length: 2\r\n\r\nok")
        elif kind == "chunked-truncated":
            connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"10\r\n0123456789abcdef\r\n10\r\n01234")
        elif kind == "garbage":
            connection.sendall(b"\x00\x01garbage that is no HTTP\r\n\r\n")
        elif kind == "partial":
            connection.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/100\r\n"
                               b"Content-Length: 10\r\n\r\n0123456789")
        elif kind == "auth-flip":
            self.flip_authentication(connection, path.partition("?")[2])
        connection.close()

    def flip_authentication(self, connection, key):
        """401 and 407 by turns, first 401, for every request of the client that
        names `key` in its query; server.flips[key] counts them."""
        while True:
            with self.server.lock:
                self.server.flips[key] = self.server.flips.get(key, 0) + 1
                odd = self.server.flips[key] % 2 == 1
            head = (b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n" if odd
                    else b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"x\"\r\n")
            connection.sendall(head + b"Content-Length: 0\r\n\r\n")
            request = b""
            while b"\r\n\r\n" not in request:
                data = connection.recv(4096)
                if not data:
                    return
                request += data


class CuttingHandler(socketserver.StreamRequestHandler):
    """Serves one file as a whole (200, its full Content-Length and the given
    Last-Modified) but closes the connection after its first `cut` bytes; HEAD gets
    the headers alone. Each request line and its Range header go to `log`.

    `mode` makes it misbehave or resume: "cut" ignores Range as above;
    "length=N" announces N bytes instead of the file's; for a "Range: bytes=K-"
    request, "resume" answers 206 with the next `cut` bytes and cuts again,
    "shift=D" answers the whole rest from K+D on ("shift=start" from byte 0),
    "total=D" claims a file D bytes larger, "no-range" sends no Content-Range;
    those last three answer a request without Range with the whole file."""

    def handle(self):
        lines = []
        while True:
            line = self.rfile.readline(65536)
            if not line or line in (b"\r\n", b"\n"):
                break
            lines.append(line.decode("latin-1").rstrip("\r\n"))
        if not lines:
            return
        ranges = [l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("range:")]
        with open(self.server.log, "a") as log:
            log.write(f"{' '.join(lines[0].split(' ')[:2])} {ranges[0] if ranges else '-'}\n")
        data = Path(self.server.file).read_bytes()
        mode, _, value = self.server.mode.partition("=")
        size, body, extra = len(data), data[:self.server.cut], ""
        status = "200 OK"
        asked = int(ranges[0][len("bytes="):-1]) if ranges else None
        if mode == "length":
            size = int(value)
        elif mode not in ("cut", "resume") and asked is None:
            body = data
        elif mode != "cut" and asked is not None:
            first, total = asked, len(data)
            if mode == "shift":
                first = 0 if value == "start" else asked + int(value)
            elif mode == "total":
                total += int(value)
            body = data[first:first + self.server.cut] if mode == "resume" else data[first:]
            size = len(data) - first
            status = "206 Partial Content"
            if mode != "no-range":
                extra = f"Content-Range: bytes {first}-{len(data) - 1}/{total}\r\n"
        head = (f"HTTP/1.1 {status}\r\nContent-Length: {size}\r\n{extra}"
                f"Last-Modified: {self.server.last_modified}\r\nConnection: close\r\n\r\n")
        self.wfile.write(head.encode())
        if lines[0].startswith("GET "):
            self.wfile.write(body)
        self.wfile.flush()


def serve_cut(port, file, cut, last_modified, log, mode="cut"):
    """Runs the cutting server on 127.0.0.1:`port` until it is killed; its pid goes
    to `log`.pid."""
    Path(log + ".pid").write_text(str(os.getpid()))
    server = _ThreadingTcpServer(("127.0.0.1", port), CuttingHandler)
    server.file, server.cut, server.last_modified, server.log = file, cut, last_modified, log
    server.mode = mode
    server.serve_forever()


class HangingHandler(socketserver.BaseRequestHandler):
    """A server that accepts and then hangs: each connection waits the seconds that
    the file `server.delay` holds at its accept, then is relayed to 127.0.0.1:`target`.
    "accepted" and "answered" lines go to `log` as they happen."""

    def handle(self):
        delay = float(Path(self.server.delay).read_text() or 0)
        first = self.request.recv(65536)
        if not first:
            return  # a probe of the port, no request
        self.note("accepted")
        time.sleep(delay)
        try:
            upstream = socket.create_connection(("127.0.0.1", self.server.target), timeout=30)
        except OSError:
            return
        self.note("answered")
        upstream.sendall(first)
        pump = threading.Thread(target=self.relay, args=(upstream, self.request), daemon=True)
        pump.start()
        self.relay(self.request, upstream)
        pump.join(timeout=60)
        upstream.close()

    @staticmethod
    def relay(source, target):
        try:
            while data := source.recv(65536):
                target.sendall(data)
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def note(self, event):
        with self.server.lock, open(self.server.log, "a") as log:
            log.write(event + "\n")


def serve_hanging(port, target, delay, log):
    """Runs the hanging server on 127.0.0.1:`port` until it is killed; its pid goes
    to `log`.pid."""
    Path(log + ".pid").write_text(str(os.getpid()))
    server = _ThreadingTcpServer(("127.0.0.1", port), HangingHandler)
    server.target, server.delay, server.log, server.lock = target, delay, log, threading.Lock()
    server.serve_forever()


class _ThreadingTcpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class PythonServer:
    def __init__(self, server_class, handler, **attributes):
        self.server = server_class(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        for key, value in attributes.items():
            setattr(self.server, key, value)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class WebServers:
    user, password, realm = USER, PASSWORD, REALM
    file_bytes, file_last_modified = FILE_BYTES, FILE_LAST_MODIFIED

    def __init__(self, folder: Path, ca):
        self.ca = ca
        self.docroot = folder / "htdocs"
        (self.docroot / "basic").mkdir(parents=True)
        for path in (self.docroot / "file.bin", self.docroot / "basic" / "file.bin"):
            path.write_bytes(FILE_BYTES)
            os.utime(path, (FILE_MTIME, FILE_MTIME))
        certificates = {
            "https": ca.issue_server("WebServer"),
            "expired": ca.issue_server("ExpiredServer", expired=True),
            "wrong-host": ca.issue_server("WrongHostServer", hosts=("elsewhere.test",)),
            "wrong-usage": ca.issue_server("WrongUsageServer", usage="codesign"),
        }
        self.nginx = Nginx(folder / "nginx", self.docroot, certificates)
        self.digest = PythonServer(ThreadingHTTPServer, DigestHandler, seen=[],
                                   nonce=secrets.token_hex(8))
        self.faults = PythonServer(_ThreadingTcpServer, FaultHandler, silence=40, flips={},
                                   lock=threading.Lock())
        self.proxy = Tinyproxy(folder / "proxy")
        self.auth_proxy = Tinyproxy(folder / "auth-proxy", basic_auth=(USER, PASSWORD))
        self.ports = {"http": self.nginx.http_port, **self.nginx.tls_ports,
                      "digest": self.digest.port, "faults": self.faults.port}

    def url(self, kind, path, host="127.0.0.1", userinfo=None, port=None):
        """An address for `kind` (http, https, expired, wrong-host, wrong-usage, digest,
        faults)."""
        scheme = "http" if kind in ("http", "digest", "faults") else "https"
        user = f"{userinfo}@" if userinfo else ""
        return f"{scheme}://{user}{host}:{port or self.ports[kind]}/{path}"

    def stop(self):
        for peer in (self.nginx, self.digest, self.faults, self.proxy, self.auth_proxy):
            peer.stop()


def trust_in_wine(wine, ca):
    """Adds the test CA to the Wine prefix's trusted roots, as a serialized certificate
    under its SHA-1 name in the machine's Root store."""
    der = subprocess.run(["openssl", "x509", "-in", str(ca.cert), "-outform", "DER"],
                         check=True, capture_output=True).stdout
    blob = struct.pack("<III", 32, 1, len(der)) + der  # CERT_CERT_PROP_ID, 1, length
    key = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + \
        hashlib.sha1(der).hexdigest().upper()
    subprocess.run(["wine", "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(),
                    "/f"], env=wine.env, check=True, capture_output=True, timeout=120)


def run_with_default_ports(folder: Path, docroot: Path, signer, commands, env=None):
    """Runs `commands` (argument lists) in a network namespace of their own in which nginx
    serves `docroot` on ports 80 and 443 of loopback; returns their CompletedProcess objects."""
    import json
    import sys
    spec = json.dumps({"folder": str(folder), "docroot": str(docroot), "cert": str(signer.cert),
                       "key": str(signer.key), "commands": [list(map(str, c)) for c in commands]})
    completed = subprocess.run(["unshare", "--net", "--", sys.executable, __file__, spec],
                               capture_output=True, env=env, timeout=300)
    if completed.returncode != 0:
        raise RuntimeError(completed.stderr.decode(errors="replace"))
    results = json.loads(completed.stdout)
    return [subprocess.CompletedProcess(c, r["rc"], r["stdout"].encode("latin-1"),
                                        r["stderr"].encode("latin-1"))
            for c, r in zip(commands, results)]


def _namespace_main(spec):
    import json

    class Certificate:
        cert, key = Path(spec["cert"]), Path(spec["key"])

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    nginx = Nginx(Path(spec["folder"]), Path(spec["docroot"]), {"https": Certificate},
                  http_port=80, tls_ports={"https": 443})
    try:
        results = []
        for command in spec["commands"]:
            done = subprocess.run(command, capture_output=True, timeout=120)
            results.append({"rc": done.returncode, "stdout": done.stdout.decode("latin-1"),
                            "stderr": done.stderr.decode("latin-1")})
        print(json.dumps(results))
    finally:
        nginx.stop()


@pytest.fixture(scope="session")
def web(pki, tmp_path_factory):
    servers = WebServers(tmp_path_factory.mktemp("web"), pki.ca)
    yield servers
    servers.stop()


if __name__ == "__main__":
    import json
    import sys
    if sys.argv[1] == "hang":
        serve_hanging(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif sys.argv[1] == "cut":
        serve_cut(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6],
                  *sys.argv[7:8])
    else:
        _namespace_main(json.loads(sys.argv[1]))
