#!/usr/bin/env python3
"""Load on the HTTP bridge, in a network namespace of its own: 10,000 requests in a
row (the icon and "Unknown service", which start no viewer) and 1,000 malformed ones,
every answer checked, the bridge's resident memory read after the first thousand and
at the end; then the same number of requests to nginx serving a small static file.

    bench/http_bridge.py [BUILD]     (default build; run as root, after a build)
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from pki import TestCa  # noqa: E402
from service_peers import NetNamespace, read_all  # noqa: E402

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
BRIDGE, NGINX = 8080, 8081
ICON = (ROOT / "resources" / "favicon.ico").read_bytes()
REQUESTS, MALFORMED = 10000, 1000


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def exchange(ns, port, request):
    with ns.connect(port) as sock:
        sock.sendall(request)
        sock.shutdown(socket.SHUT_WR)
        return read_all(sock)


ICON_REQUEST = b"GET /favicon.ico HTTP/1.1\r\nHost: b\r\n\r\n"
ICON_ANSWER = (b"HTTP/1.1 200 OK\nContent-Length: 6742\nConnection: close\n"
               b"Content-Type: image/x-icon\n\n" + ICON)
SERVICE_REQUEST = b"GET /nothing HTTP/1.1\r\nHost: b\r\n\r\n"
MALFORMED_REQUESTS = [
    (b"GET /" + b"x" * 5000 + b" HTTP/1.1\r\n\r\n", b"(error:-5014)."),
    (b"POST /callOrvane?command=show HTTP/1.1\r\n\r\n", b"405 Method Not Allowed"),
    (b"GET /callOrvane?command=show FTP/1.0\r\n\r\n", b"Unknown protocol."),
    (b"GET /callOrvane?command=show", b"(error:-1)."),
    (bytes(range(1, 256)) + b"\n\n", b"405 Method Not Allowed"),
]


def run_load(ns, pid, port):
    memory, failures = {}, 0
    start = time.monotonic()
    for i in range(REQUESTS):
        if i % 2:
            ok = exchange(ns, port, ICON_REQUEST) == ICON_ANSWER
        else:
            answer = exchange(ns, port, SERVICE_REQUEST)
            ok = answer.startswith(b"HTTP/1.1 400 Bad Request\r\n") and \
                answer.endswith(b"<body>failed: Unknown service.</body></html>")
        failures += not ok
        if i + 1 == 1000:
            memory["after 1000"] = rss_kib(pid)
    elapsed = time.monotonic() - start
    for i in range(MALFORMED):
        request, expected = MALFORMED_REQUESTS[i % len(MALFORMED_REQUESTS)]
        failures += expected not in exchange(ns, port, request)
    memory["at the end"] = rss_kib(pid)
    return REQUESTS / elapsed, failures, memory


def nginx_load(ns, work):
    site = work / "nginx"
    (site / "logs").mkdir(parents=True)
    (site / "html").mkdir()
    (site / "html" / "page.html").write_bytes(b"<html><body>failed: Unknown service.</body></html>")
    (site / "nginx.conf").write_text(f"""
user root;
worker_processes 1;
pid {site}/nginx.pid;
error_log {site}/logs/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    server {{ listen 127.0.0.1:{NGINX}; root {site}/html; keepalive_timeout 0; }}
}}
""")
    nginx = ns.popen(["nginx", "-p", site, "-c", site / "nginx.conf", "-g", "daemon off;"])
    ns.wait_listening(NGINX, nginx)
    request = b"GET /page.html HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"
    start = time.monotonic()
    failures = 0
    for _ in range(REQUESTS):
        failures += not exchange(ns, NGINX, request).startswith(b"HTTP/1.1 200 OK")
    rate = REQUESTS / (time.monotonic() - start)
    nginx.terminate()
    nginx.wait()
    return rate, failures


def main():
    if not shutil.which("nginx"):
        sys.exit("nginx is missing")
    with tempfile.TemporaryDirectory() as temp:
        work = Path(temp)
        ca = TestCa(work, "BenchRoot")
        signer = ca.issue("BenchSigner")
        starter = work / "start"
        shutil.copy2(BUILD / "start", starter)
        subprocess.run([BUILD / "stamp-config", starter, "--config", f"-httpbridgeport {BRIDGE}"],
                       check=True, capture_output=True)
        subprocess.run([ROOT / "tools" / "sign-file", starter, signer.cert, signer.key],
                       check=True, capture_output=True)
        env = dict(os.environ, SSL_CERT_FILE=str(ca.cert), TMPDIR=temp)
        ns = NetNamespace()
        try:
            bridge = ns.popen([starter], env=env)
            ns.wait_listening(BRIDGE, bridge)
            # nsenter runs the starter in its own process: the pid is the starter's.
            rate, failures, memory = run_load(ns, bridge.pid, BRIDGE)
            nginx_rate, nginx_failures = nginx_load(ns, work)
        finally:
            ns.close()
    growth = memory["at the end"] - memory["after 1000"]
    print(f"bridge: {REQUESTS} requests (icon, unknown service) at {rate:.0f} per second, "
          f"{MALFORMED} malformed; {failures} failed")
    print(f"bridge resident memory: {memory['after 1000']} KiB after 1000 requests, "
          f"{memory['at the end']} KiB at the end ({growth:+d} KiB)")
    print(f"nginx:  {REQUESTS} requests of a small static file at {nginx_rate:.0f} per second; "
          f"{nginx_failures} failed")
    print(f"ratio bridge/nginx: {rate / nginx_rate:.2f} [goal >= 0.5]")
    if failures or nginx_failures or growth > 1024:
        sys.exit(1)


main()
