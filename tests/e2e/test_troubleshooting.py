"""The guide's troubleshooting table against the real logs: each case provokes a message with the
real starter and its real peers, and the table must hold a row whose quoted text is the logged
line (with its %s and %d) and whose cause names the case."""
import re
import sys
import time

import pytest

from conftest import ROOT, stamp_refused_text
from http_peers import __file__ as HTTP_PEERS
from update_peers import VIEWER_PATH, Nginx, Site
from viewer_peers import TEST_VIEWER

GUIDE = (ROOT / "docs" / "integrators-guide.md").read_text()


def table_rows():
    section = GUIDE.split("## 12. Troubleshooting", 1)[1]
    rows = []
    for line in section.splitlines():
        if line.startswith("| ") and not line.startswith(("| message or", "|---")):
            rows.append([cell.strip() for cell in line.strip().strip("|").split(" | ")])
    return rows


def patterns(cell):
    """Each quoted text of a table cell as a regular expression of the logged text."""
    for quoted in re.findall(r'"((?:[^"\\]|\\.)*)"', cell):
        text = quoted.replace('\\"', '"').replace("\\n", "\n")
        pattern = re.escape(text)
        for placeholder, regex in (("%s", ".*"), ("%d", "-?\\d+"), ("%u", "\\d+"),
                                   ("%x", "[0-9a-f]+"), (re.escape("..."), ".*")):
            pattern = pattern.replace(placeholder, regex)
        yield re.compile(pattern, re.S)


def rows_for(logged):
    """The rows whose quoted texts include one that is exactly `logged`."""
    return [row for row in table_rows() if any(p.fullmatch(logged) for p in patterns(row[0]))]


def texts(log, level):
    return [line.split(f" {level}: ", 1)[1] for line in log.splitlines() if f" {level}: " in line]


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def install(site, starter, **env):
    site.publish(site.build())
    assert site.run(starter, "-patid", "1", env=env).rc == 0
    site.wait_for("ready")


def unsigned_download(site, tmp_path, pki):
    site.web.publish(VIEWER_PATH, TEST_VIEWER.read_bytes(), mtime=time.time() - 60)
    return site.run(site.starter(), "-patid", "1").log


def https_to_an_http_port(site, tmp_path, pki):
    site.publish(site.build())
    return site.run(site.starter(master="https://127.0.0.1:8080/"), "-patid", "1").log


def http_to_an_https_port(site, tmp_path, pki):
    secure = Nginx(site.ns, tmp_path / "secure", port=8081, tls=pki.ca.issue_server("S"))
    try:
        return site.run(site.starter(master="http://127.0.0.1:8443/"), "-patid", "1").log
    finally:
        secure.stop()


def https_from_another_ca(site, tmp_path, pki):
    secure = Nginx(site.ns, tmp_path / "stranger", port=8081,
                   tls=pki.other_ca.issue_server("stranger"))
    try:
        return site.run(site.starter(master="https://127.0.0.1:8443/"), "-patid", "1").log
    finally:
        secure.stop()


def download_broken_off(site, tmp_path, pki):
    data = tmp_path / "viewer.bin"
    data.write_bytes(site.build())
    server = site.ns.popen([sys.executable, HTTP_PEERS, "cut", "8090", data, "1000",
                            "Mon, 01 Jan 2024 00:00:00 GMT", tmp_path / "cut.log"])
    try:
        site.ns.wait_for_port(8090)
        return site.run(site.starter(master="http://127.0.0.1:8090/"), "-patid", "1").log
    finally:
        server.kill()
        server.wait()


def control_port_not_answered(site, tmp_path, pki):
    """A viewer runs, but another port is its control port: the call cannot connect."""
    starter = site.starter()
    install(site, starter, ORVANE_TEST_PORT="10201")
    log = site.run(starter, "-patid", "2", env={"ORVANE_TEST_PORT": "10201"}).log
    site.stop_viewers()
    return log


def relay_listener_scanned(site, tmp_path, pki):
    listener = site._make_starter(f"-bridge -folder {site.work}", name="listener")
    process = site.ns.popen([listener], env=site.env)
    site.ns.wait_for_port(5105)
    process.wait(timeout=20)
    return (site.work / "listener.log").read_text(encoding="latin-1")


def bad_origin_list(site, tmp_path, pki):
    starter = site._make_starter(None, signer=None)
    stamp_refused_text(starter, f"-httpbridgeport 8080 -bridgeorigin https://ris.example/ "
                                f"-folder {site.work}")
    from conftest import sign
    sign(starter, pki.signer)
    done = site.ns.run([starter], env=site.env, capture_output=True, timeout=60)
    return done.stderr.decode("latin-1")  # the message boxes, before the log opens


# case, how to provoke it, the level of the line (None: message boxes), the logged text, a word
# of the row's cause
CASES = [
    ("unsigned download", unsigned_download, "ERROR",
     r"The download of .* is not correctly signed \(0x800b0100\) and is not used\.", "not signed"),
    ("https to an http port", https_to_an_http_port, "ERROR", r"SECURITY_CHANNEL_ERROR",
     "HTTPS sent to an HTTP port"),
    ("http to an https port", http_to_an_https_port, "ERROR", r"Error\. Status code 400 returned\.",
     "HTTP sent to an HTTPS port"),
    ("https from another CA", https_from_another_ca, "ERROR",
     r'The server\'s certificate "CN=localhost" was issued by "CN=OtherRoot"; its root '
     r'"CN=OtherRoot" is not in the trust store\.', "another CA"),
    ("download broken off", download_broken_off, "ERROR",
     r"Error 12030 in WinHttpQueryDataAvailable\.", "broke"),
    ("control port", control_port_not_answered, "ERROR",
     r"OrvaneSocket::connect: Can't connect to localhost", "ends the running viewer"),
    ("control port, then", control_port_not_answered, "INFO", r"Update result: already current\.",
     None),
    ("relay listener scanned", relay_listener_scanned, "ERROR",
     r"The relay listener ends: a peer closed before .*\.", "port scanner"),
    ("bad origin list", bad_origin_list, None, r"Invalid bridge origin list .*", "-bridgeorigin"),
]


@pytest.mark.parametrize("name, provoke, level, logged, cause", CASES,
                         ids=[c[0] for c in CASES])
def test_the_table_names_what_the_log_says(site, tmp_path, pki, name, provoke, level, logged,
                                           cause):
    if provoke is relay_listener_scanned:
        # A port scanner's bare connect, while the listener runs.
        import threading

        def scan():
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                done = site.ns.run(["bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/5105"],
                                   capture_output=True)
                if done.returncode == 0:
                    return
                time.sleep(0.1)
        threading.Thread(target=scan, daemon=True).start()
    output = provoke(site, tmp_path, pki)
    lines = texts(output, level) if level else output.splitlines()
    found = [line for line in lines if re.fullmatch(logged, line)]
    assert found, f"{logged!r} not in:\n{output}"
    if cause is None:
        return
    rows = [row for row in rows_for(found[0]) if cause in row[0] + row[1]]
    assert rows, f"no row of the table quotes {found[0]!r} for {cause!r}"
    row = rows[0]
    if provoke is control_port_not_answered:
        # The table says what follows: the viewer is ended and started again.
        assert "kill running Orvane" in texts(output, "INFO")
        assert 'INFO "kill running Orvane"' in row[0]
    if provoke is https_to_an_http_port:
        assert "SECURE_FAILURE" in texts(output, "ERROR") and "SECURE_FAILURE" in row[0]


def test_every_quoted_text_of_the_table_reads_as_a_pattern():
    rows = table_rows()
    assert len(rows) > 50
    for row in rows:
        assert len(row) == 3, row
        for pattern in patterns(row[0]):
            assert pattern.pattern
