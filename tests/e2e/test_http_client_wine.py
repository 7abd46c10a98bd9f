"""The HTTP client's Win32 backend (WinHTTP) under Wine, through the Win32 probe, against the
same servers. Wine's secure channel reports every refused certificate as
ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157) without a secure-failure notification, so the
certificate cases check what is refused and what the security flags let through."""
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import BUILD_WIN32
from http_peers import PASSWORD, free_port, run_with_default_ports, trust_in_wine
from http_probe import Result, probe_arguments
from wine import Wine

PROBE_EXE = BUILD_WIN32 / "tests" / "probes" / "http_probe.exe"

if not shutil.which("wine") or not PROBE_EXE.exists():
    if os.environ.get("STARTER_REQUIRE_WINE"):
        raise RuntimeError("wine or build-win32/tests/probes/http_probe.exe is missing")
    pytest.skip("wine or the Win32 build is missing", allow_module_level=True)


@pytest.fixture(scope="module")
def wine(tmp_path_factory, pki):
    wine = Wine(tmp_path_factory.mktemp("wine-http") / "prefix")
    trust_in_wine(wine, pki.ca)
    return wine


def run_all(wine, tmp_path, cases):
    """Runs the probe for every case at once; returns their results in order."""

    def run(numbered):
        n, (verb, address, proxy, sfi) = numbered
        out, log = tmp_path / f"body{n}", tmp_path / f"log{n}.txt"
        args = probe_arguments(verb, address, proxy, sfi,
                               Wine.path(out) if verb == "GET" else None, Wine.path(log))
        completed = subprocess.run(["wine", str(PROBE_EXE), *args], env=wine.env,
                                   capture_output=True, timeout=180)
        return Result(completed, log, out)

    with ThreadPoolExecutor(6) as pool:
        return list(pool.map(run, enumerate(cases)))


def test_requests_through_winhttp(wine, web, tmp_path):
    # Wine sends a relative request line to a proxy on the server's own host name, so the
    # servers are named "localhost" and the proxy "127.0.0.1" where a proxy is involved.
    proxy, auth_proxy = f"127.0.0.1:{web.proxy.port}", f"127.0.0.1:{web.auth_proxy.port}"
    lm, data = web.file_last_modified, web.file_bytes
    cases = {
        "http HEAD": (("HEAD", web.url("http", "file.bin"), None, None), True, [], lm, None),
        "http GET": (("GET", web.url("http", "file.bin"), None, None), True, [], lm, data),
        "https GET": (("GET", web.url("https", "file.bin", host="localhost"), None, None), True,
                      [], lm, data),
        "404": (("GET", web.url("http", "missing.bin"), None, None), False,
                ["Error. Status code 404 returned."], None, b""),
        "204": (("GET", web.url("http", "empty"), None, None), True,
                ["Error. Status code 204 returned."], None, b""),
        "no date": (("GET", web.url("http", "no-date"), None, None), True, [], None,
                    b"made on the fly\n"),
        "basic": (("GET", web.url("http", "basic/file.bin", userinfo=f"anna:{PASSWORD}"), None,
                   None), True, [], lm, data),
        "basic refused": (("GET", web.url("http", "basic/file.bin", userinfo="anna:x"), None,
                           None), False, [], None, b""),
        "basic without password": (("GET", web.url("http", "basic/file.bin", userinfo="anna"),
                                    None, None), False, ["Error 87 has occurred."], None, b""),
        "proxy http": (("HEAD", web.url("http", "file.bin", host="localhost"), proxy, None),
                       True, [], lm, None),
        "proxy https": (("HEAD", web.url("https", "file.bin", host="localhost"), proxy, None),
                        True, [], lm, None),
        "proxy 407": (("HEAD", web.url("http", "file.bin", host="localhost"), auth_proxy, None),
                      False, [], None, None),
        "expired": (("HEAD", web.url("expired", "file.bin", host="localhost"), None, None),
                    False, ["Error 12157 has occurred."], None, None),
        "expired tolerated": (("HEAD", web.url("expired", "file.bin", host="localhost"), None,
                               8192), True, [], lm, None),
        "wrong host": (("HEAD", web.url("wrong-host", "file.bin", host="localhost"), None,
                        None), False, ["Error 12157 has occurred."], None, None),
        "wrong host tolerated": (("HEAD", web.url("wrong-host", "file.bin", host="localhost"),
                                  None, 4096), True, [], lm, None),
        "wrong host, date tolerated": (("HEAD", web.url("wrong-host", "file.bin",
                                                        host="localhost"), None, 8192),
                                       False, ["Error 12157 has occurred."], None, None),
        "redirect up": (("GET", web.url("http", "to-https"), None, None), True, [], lm, data),
        "redirect down": (("GET", web.url("https", "to-http", host="localhost"), None, None),
                          False, ["Error 12156 has occurred."], None, b""),
        "wrong usage": (("HEAD", web.url("wrong-usage", "file.bin", host="localhost"), None,
                         None), False, ["Error 12157 has occurred."], None, None),
        "wrong usage tolerated": (("HEAD", web.url("wrong-usage", "file.bin", host="localhost"),
                                   None, 512), True, [], lm, None),
        "truncated": (("GET", web.url("faults", "truncated"), None, None), False,
                      ["Error 12030 in WinHttpQueryDataAvailable."], lm, b"x" * 1000),
        "refused": (("GET", f"http://127.0.0.1:{free_port()}/x", None, None), False,
                    ["Error 12029 has occurred."], None, b""),
        # A server that alternates 401 and 407 is asked again once, not for ever.
        "401 and 407 by turns": (("GET", web.url("faults", "auth-flip?wine",
                                                 userinfo=f"anna:{PASSWORD}"), None, None),
                                 False, ["Error. Status code 401 returned again after one "
                                         "authentication round."], None, b""),
    }
    results = run_all(wine, tmp_path, [case[0] for case in cases.values()])
    failures = []
    for (name, (_, ok, errors, last_modified, body)), result in zip(cases.items(), results):
        seen = (result.ok, result.errors, result.last_modified,
                result.body if body is not None else None)
        if seen != (ok, errors, last_modified, body):
            failures.append(f"{name}: {seen[:3]} (body {len(result.body or b'')} bytes)")
    assert failures == []


def test_ports_default_to_80_and_443(wine, web, pki, tmp_path):
    addresses = ["http://127.0.0.1/file.bin", "https://localhost/file.bin"]
    commands = [["wine", PROBE_EXE, "HEAD", address] for address in addresses]
    results = run_with_default_ports(tmp_path / "nginx", web.docroot,
                                     pki.ca.issue_server("OwnForWine"), commands, env=wine.env)
    for address, completed in zip(addresses, results):
        assert completed.stdout.decode().replace("\r", "") == \
            f"result=1\nlastModified={web.file_last_modified}\n", address
