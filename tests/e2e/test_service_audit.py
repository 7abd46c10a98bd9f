"""The services' audit trail: one INFO line per accepted request with the peer and what it
asked, and why the relay listener ended; and the guide's service definitions, which restart a
starter that ended with a failure."""
import re
import shutil
import socket
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from conftest import BUILD, ROOT
from service_peers import HttpAnswer, IsolatedNamespace, get, http_exchange, port_held, \
    read_all, remote_message

RELAY, BRIDGE = 5105, 8080
GUIDE = (ROOT / "docs" / "integrators-guide.md").read_text()


@pytest.fixture
def ns():
    namespace = IsolatedNamespace()
    yield namespace
    namespace.close()


def log_of(starter_env, name):
    from pathlib import Path
    path = Path(starter_env["TMPDIR"]) / f"{name}.log"
    return path.read_text(encoding="latin-1") if path.exists() else ""


def info_lines(log, word):
    return [line.split(" INFO: ", 1)[1] for line in log.splitlines()
            if f" INFO: {word} request from " in line]


def test_relay_requests_are_logged_and_the_end_says_why(ns, make_starter, starter_env):
    starter = make_starter("-bridge", name="listener")
    process = ns.popen([starter], env=starter_env)
    ns.wait_listening(RELAY, process)
    with ns.connect(RELAY) as sock:
        own = sock.getsockname()
        sock.sendall(remote_message("123456", "7890", accession="A<1>\n", uids="1.2.3"))
        sock.shutdown(socket.SHUT_WR)
        read_all(sock)
    with ns.connect(RELAY) as scan:  # a port scanner: connect and close
        scanned = scan.getsockname()
    assert process.wait(timeout=20) == 1
    log = log_of(starter_env, "listener")
    assert info_lines(log, "Relay") == [
        f"Relay request from 127.0.0.1:{own[1]}: show patient 123456-7890, accession A<1>\\n, "
        "study UIDs 1.2.3",
        f"Relay request from 127.0.0.1:{scanned[1]}: no complete message (a peer closed before "
        "its message was complete (a bare connect, as a port scanner's, does so))",
    ]
    assert re.search(r" ERROR: The relay listener ends: a peer closed before its message was "
                     r"complete .*\n", log)


def test_bridge_requests_are_logged_one_line_each(ns, make_starter, starter_env):
    starter = make_starter(f"-httpbridgeport {BRIDGE}", name="bridge")
    process = ns.popen([starter], env=starter_env)
    ns.wait_listening(BRIDGE, process)
    answers = [HttpAnswer(http_exchange(ns, BRIDGE, request)) for request in (
        get("/callOrvane?command=show&patid=123456-7890&acc=A1"),
        get("/favicon.ico"),
        get("/callOrvane?command=open&x=\x1b[31m"),
    )]
    assert [a.status.split("\n")[0] for a in answers] == ["200 OK", "200 OK", "400 Bad Request"]
    with ns.connect(BRIDGE) as silent:
        silent.shutdown(socket.SHUT_WR)
        read_all(silent)
    process.kill()
    process.wait()
    lines = info_lines(log_of(starter_env, "bridge"), "Bridge")
    expected = [
        r'"GET /callOrvane\?command=show&patid=123456-7890&acc=A1 HTTP/1.1" -> 200 OK; '
        r'show patient 123456-7890, accession A1, study UIDs $',
        r'"GET /favicon.ico HTTP/1.1" -> 200 OK \(icon\)$',
        r'"GET /callOrvane\?command=open&x=\\x1B\[31m HTTP/1.1" -> 400 Bad Request$',
        r'no request line -> 400 Bad Request$',
    ]
    assert len(lines) == len(expected), lines
    for line, pattern in zip(lines, expected):
        assert re.match(r"Bridge request from 127\.0\.0\.1:\d+: " + pattern, line), line


def guide_block(language, start):
    blocks = re.findall(rf"```{language}\n(.*?)```", GUIDE, re.S)
    return next(b for b in blocks if b.startswith(start))


@pytest.mark.skipif(not shutil.which("systemd-analyze"), reason="no systemd-analyze")
def test_the_guides_systemd_unit_restarts_a_failed_starter(tmp_path):
    unit = guide_block("ini", "[Unit]")
    assert re.search(r"^Restart=on-failure$", unit, re.M)
    assert re.search(r"^ExecStart=/usr/bin/orvane-relay$", unit, re.M)
    # Verified as written, with ExecStart pointing at a real starter.
    (tmp_path / "orvane-relay.service").write_text(
        unit.replace("/usr/bin/orvane-relay", str(BUILD / "start")))
    done = subprocess.run(["systemd-analyze", "verify", "--man=no",
                           str(tmp_path / "orvane-relay.service")],
                          capture_output=True, text=True, timeout=60)
    problems = [line for line in done.stderr.splitlines()
                if "orvane-relay.service" in line or "Unknown" in line]
    assert done.returncode == 0 and problems == [], done.stderr


def test_the_guides_scheduled_task_restarts_a_failed_starter():
    task = guide_block("xml", "<?xml")
    root = ElementTree.fromstring(task.split("\n", 1)[1])
    ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
    restart = root.find("t:Settings/t:RestartOnFailure", ns)
    assert restart.find("t:Interval", ns).text == "PT1M"
    assert 1 <= int(restart.find("t:Count", ns).text) <= 999
    assert root.find("t:Settings/t:ExecutionTimeLimit", ns).text == "PT0S"


def test_a_relay_port_another_program_holds_is_named(ns, make_starter, starter_env):
    with port_held(ns, RELAY) as pid:
        done = ns.run([make_starter("-bridge", name="listener")], env=starter_env, timeout=30)
    assert done.returncode == 1
    program = Path(sys.executable).resolve().name
    assert (f"ERROR: The relay listener ends: it could not listen on port {RELAY}: {program} "
            f"(process {pid}) holds it; stop that program (one relay listener a machine).\n"
            ) in log_of(starter_env, "listener")
