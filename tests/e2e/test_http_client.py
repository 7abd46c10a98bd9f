"""The HTTP client through the probe program against nginx, our Digest and fault servers and
tinyproxy: statuses, authentication, proxies, certificates and broken answers."""
import os
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import BUILD
from http_peers import PASSWORD, free_port, run_with_default_ports
from http_probe import Result, probe_arguments

PROBE = BUILD / "tests" / "probes" / "http_probe"
@pytest.fixture
def probe(starter_env, tmp_path):
    """Runs the POSIX probe once: probe(verb, address, proxy=None, sfi=None, env=None)."""
    runs = iter(range(1000))

    def run(verb, address, proxy=None, sfi=None, env=None, timeout=120):
        n = next(runs)
        out, log = tmp_path / f"body{n}", tmp_path / f"log{n}.txt"
        completed = subprocess.run(
            [PROBE, *probe_arguments(verb, address, proxy, sfi, out if verb == "GET" else None,
                                     log)],
            env={**starter_env, **(env or {})}, capture_output=True, timeout=timeout)
        return Result(completed, log, out)

    return run


@pytest.mark.parametrize("verb", ["HEAD", "GET"])
@pytest.mark.parametrize("kind, host", [("http", "127.0.0.1"), ("https", "127.0.0.1"),
                                        ("https", "localhost")])
def test_fetches_a_file_with_its_last_modified_date(probe, web, verb, kind, host):
    result = probe(verb, web.url(kind, "file.bin", host=host))
    assert (result.ok, result.errors) == (True, [])
    assert result.last_modified == web.file_last_modified
    if verb == "GET":
        assert result.body == web.file_bytes


def test_a_large_body_arrives_whole_and_in_order(probe, web):
    data = os.urandom(6 * 1024 * 1024 + 7)
    (web.docroot / "large.bin").write_bytes(data)
    result = probe("GET", web.url("https", "large.bin", host="localhost"))
    assert result.ok and result.body == data


def test_ports_default_to_80_and_443(tmp_path, pki, web, starter_env):
    addresses = ["http://127.0.0.1/file.bin", "https://localhost/file.bin",
                 "http://127.0.0.1:80/file.bin", "https://localhost:443/file.bin",
                 "HTTP://localhost/file.bin?version=5.4"]
    commands = [[PROBE, "-log", tmp_path / f"log{i}", "HEAD", a] for i, a in enumerate(addresses)]
    results = run_with_default_ports(tmp_path / "nginx", web.docroot, pki.ca.issue_server("Own"),
                                     commands, env=starter_env)
    for address, completed in zip(addresses, results):
        assert completed.stdout.decode() == f"result=1\nlastModified={web.file_last_modified}\n", \
            address


@pytest.mark.parametrize("path, ok, error, last_modified", [
    ("missing.bin", False, "Error. Status code 404 returned.", None),
    ("empty", True, "Error. Status code 204 returned.", None),
    ("no-date", True, None, None),
])
def test_answers_other_than_a_file(probe, web, path, ok, error, last_modified):
    result = probe("GET", web.url("http", path))
    assert result.ok == ok
    assert result.errors == ([error] if error else [])
    assert result.last_modified == last_modified
    # The output file is created before the request and stays empty unless a 200 fills it.
    assert result.body == (b"made on the fly\n" if path == "no-date" else b"")


@pytest.mark.parametrize("userinfo, ok, tries, errors", [
    (f"anna:{PASSWORD}", True, [401, 200], []),
    ("anna:wrong", False, [401, 401], []),
    ("anna:", False, [401, 401], []),
    # Basic needs a name and a password; without them the credentials cannot be set.
    ("anna", False, [401], ["Error 87 has occurred."]),
    (None, False, [401], ["Error 87 has occurred."]),
])
def test_basic_authentication_is_answered_once(probe, web, userinfo, ok, tries, errors):
    path = f"basic/file.bin?{userinfo}"
    result = probe("GET", web.url("http", path, userinfo=userinfo))
    assert (result.ok, result.errors) == (ok, errors)
    assert result.body == (web.file_bytes if ok else b"")
    assert web.nginx.requests(path) == tries
    assert PASSWORD not in result.log


@pytest.mark.parametrize("path, userinfo, ok, scheme", [
    ("digest/a", f"anna:{PASSWORD}", True, "Digest"),
    ("digest/b", "anna:wrong", False, "Digest"),
    ("both/c", f"anna:{PASSWORD}", True, "Digest"),  # Digest goes before Basic
    ("ntlm/d", f"anna:{PASSWORD}", False, "NTLM"),  # NTLM goes before Basic
    # Negotiate is chosen; with a name and password it goes on as NTLM, as on Windows.
    ("negotiate/e", f"anna:{PASSWORD}", False, "NTLM"),
])
def test_the_strongest_offered_scheme_is_chosen(probe, web, path, userinfo, ok, scheme):
    seen = len(web.digest.server.seen)
    result = probe("GET", web.url("digest", path, userinfo=userinfo))
    assert (result.ok, result.errors) == (ok, [])
    assert result.body == (web.file_bytes if ok else b"")
    assert web.digest.server.seen[seen] == "none"
    assert set(web.digest.server.seen[seen + 1:]) == {scheme}


@pytest.mark.parametrize("kind, host", [("http", "localhost"), ("https", "localhost")])
def test_through_a_named_proxy(probe, web, kind, host):
    result = probe("HEAD", web.url(kind, "file.bin", host=host),
                   proxy=f"127.0.0.1:{web.proxy.port}")
    assert (result.ok, result.last_modified) == (True, web.file_last_modified)
    assert f"localhost:{web.ports[kind]}" in web.proxy.log


@pytest.mark.parametrize("kind", ["http", "https"])
def test_a_proxy_that_wants_credentials_is_asked_twice(probe, web, kind):
    path = f"file.bin?proxy-auth-{kind}"
    seen = f"CONNECT localhost:{web.ports[kind]}" if kind == "https" else path
    before = web.auth_proxy.log.count(seen)
    result = probe("HEAD", web.url(kind, path, host="localhost"),
                   proxy=f"127.0.0.1:{web.auth_proxy.port}")
    assert (result.ok, result.errors) == (False, [])
    assert web.auth_proxy.log.count(seen) - before == 2


def test_absent_and_empty_proxy_texts(probe, web):
    via_environment = {"http_proxy": f"http://127.0.0.1:{web.proxy.port}", "no_proxy": ""}
    address = web.url("http", "file.bin?from-environment", host="localhost")
    # Absent: direct, whatever the environment says.
    direct = probe("HEAD", address, env={"http_proxy": "http://127.0.0.1:9"})
    assert direct.ok
    # Empty: the machine's proxy setting, here the environment's.
    before = web.proxy.log.count("from-environment")
    assert probe("HEAD", address, proxy="", env=via_environment).ok
    assert web.proxy.log.count("from-environment") == before + 1


# The line after SECURE_FAILURE names the refused certificate, and the root a
# store without the test CA lacks.
ISSUED = 'The server\'s certificate "CN={}" was issued by "CN=TrustedRoot"{}.'
NO_ROOT = '; its root "CN=TrustedRoot" is not in the trust store'


@pytest.mark.parametrize("kind, sfi, trusted, ok, errors", [
    ("expired", 0, True, False, ["CERT_DATE_INVALID", "SECURE_FAILURE",
                                 ISSUED.format("localhost", "")]),
    ("expired", 8192, True, True, []),
    ("expired", 4096, True, False, ["CERT_DATE_INVALID", "SECURE_FAILURE",
                                    ISSUED.format("localhost", "")]),
    ("wrong-host", 0, True, False, ["CERT_CN_INVALID", "SECURE_FAILURE",
                                    ISSUED.format("elsewhere.test", "")]),
    ("wrong-host", 4096, True, True, []),
    ("wrong-usage", 0, True, False, ["INVALID_CERT", "SECURE_FAILURE",
                                     ISSUED.format("localhost", "")]),
    ("wrong-usage", 512, True, True, []),
    ("https", 0, False, False, ["INVALID_CA", "SECURE_FAILURE",
                                ISSUED.format("localhost", NO_ROOT)]),
    ("https", 256, False, True, []),
    ("expired", 256, False, False, ["INVALID_CA", "CERT_DATE_INVALID", "SECURE_FAILURE",
                                    ISSUED.format("localhost", NO_ROOT)]),
    ("expired", 8448, False, True, []),
])
def test_certificate_checks_and_the_tolerated_errors(probe, web, tmp_path, kind, sfi, trusted,
                                                     ok, errors):
    env = {} if trusted else {"SSL_CERT_FILE": str(tmp_path / "no-such-file.pem")}
    result = probe("HEAD", web.url(kind, "file.bin", host="localhost"), sfi=sfi, env=env)
    assert (result.ok, result.errors) == (ok, errors)
    assert result.last_modified == (web.file_last_modified if ok else None)


@pytest.mark.parametrize("path, error", [
    ("truncated", "Error 12030 in WinHttpQueryDataAvailable."),
    ("chunked-truncated", "Error 12030 in WinHttpQueryDataAvailable."),
    ("garbage", "Error 12152 has occurred."),
    ("long-header", "Error 12183 has occurred."),
    ("partial", "Error. Status code 206 returned."),
])
def test_broken_answers_fail_clearly(probe, web, path, error):
    result = probe("GET", web.url("faults", path))
    assert (result.ok, result.errors) == (False, [error])


def test_a_server_alternating_401_and_407_is_asked_a_bounded_number_of_times(probe, web):
    result = probe("GET", web.url("faults", "auth-flip?posix", userinfo="anna:pw"))
    assert (result.ok, result.errors) == (
        False, ["Error. Status code 401 returned again after one authentication round."])
    assert web.faults.server.flips["posix"] <= 4


@pytest.mark.parametrize("kind, path, sfi, ok, errors", [
    ("http", "to-https", None, True, []),
    ("https", "to-http", None, False, ["Error 12156 has occurred."]),
    ("https", "to-wrong-host", None, False, ["CERT_CN_INVALID", "SECURE_FAILURE",
                                             ISSUED.format("elsewhere.test", "")]),
    ("https", "to-wrong-host", 4096, True, []),
])
def test_redirects_are_followed_but_never_down_to_http(probe, web, kind, path, sfi, ok, errors):
    result = probe("GET", web.url(kind, path, host="localhost"), sfi=sfi)
    assert (result.ok, result.errors) == (ok, errors)
    assert result.body == (web.file_bytes if ok else b"")


def test_refused_connection(probe):
    result = probe("GET", f"http://127.0.0.1:{free_port()}/x")
    assert (result.ok, result.errors) == (False, ["Error 12029 has occurred."])


def test_silent_servers_time_out(probe, web):
    """Silence before the answer and in the middle of the body both end after 30 s."""
    started = time.monotonic()
    with ThreadPoolExecutor(2) as pool:
        before, within = pool.map(lambda p: probe("GET", web.url("faults", p)),
                                  ["silent", "headers-then-silence"])
    assert time.monotonic() - started < web.faults.server.silence
    assert (before.ok, before.errors) == (False, ["Error 12002 has occurred."])
    assert (within.ok, within.errors) == (False, ["Error 12002 in WinHttpQueryDataAvailable."])
