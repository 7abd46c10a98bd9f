"""The starter's viewer side on POSIX against the real test viewer: the
terminate mode, the process search and start, the control socket and the pipe.
Every test that closes viewers or uses the fixed port runs in its own namespace."""
import os
import re
import subprocess
import time
from pathlib import Path

import pytest

from update_peers import Site
from viewer_peers import TEST_VIEWER, VIEWER_PROBE, Namespace, Viewer, read_record

TERMINATE_REFUSED = 'Too many parameter.\n"-terminate" should be used as single parameter.\n'


@pytest.fixture
def namespace():
    ns = Namespace()
    yield ns
    ns.close()


@pytest.fixture
def viewer_in(namespace, tmp_path):
    def start(name, folder="viewers", **settings):
        return Viewer(tmp_path / folder, name, popen=namespace.popen, **settings)
    return start


def probe(namespace, *args, env=None, timeout=30):
    completed = namespace.run([VIEWER_PROBE, *args], capture_output=True, timeout=timeout,
                              env={**os.environ, **(env or {})})
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.decode("latin-1")


# --- terminate mode -------------------------------------------------------------------------

@pytest.mark.parametrize("ignore_close, killed, least, most", [
    (False, False, 0.0, 2.0),
    (True, True, 4.9, 7.5),
], ids=["honours-close", "ignores-close"])
def test_terminate_closes_a_viewer(namespace, viewer_in, make_starter, starter_env, tmp_path,
                                   ignore_close, killed, least, most):
    viewer = viewer_in("orvane64.exe", ignore_close=int(ignore_close))
    # The configuration is not read in this mode: a broken one does not matter.
    starter = make_starter(config="-foo")
    began = time.monotonic()
    run = namespace.run([starter, "-terminate"], env=starter_env, capture_output=True, timeout=30)
    took = time.monotonic() - began
    assert (run.returncode, run.stderr) == (0, b"")
    assert least <= took <= most
    viewer.process.wait(timeout=5)
    assert viewer.lines("close")
    if killed:
        assert viewer.process.returncode == -9 and not viewer.lines("exit")
    else:
        assert viewer.process.returncode == 0 and viewer.lines("exit") == [b"0"]
    # No log in this mode.
    assert list((tmp_path / "temp").iterdir()) == []


def test_terminate_leaves_other_processes_and_itself(namespace, viewer_in, make_starter,
                                                     starter_env):
    viewers = [viewer_in(name) for name in
               ("orvane.exe", "orvane32.exe", "OrvaneLoader.exe", "salvisto_7.exe")]
    others = [viewer_in(name, folder="others") for name in
              ("Orvane64.exe", "orvane64.exe.old", "viewer.exe", "orvane")]
    # The starter itself carries a viewer's name and is the last one standing.
    starter = make_starter(config="-orvane", name="orvaneloader.exe")
    run = namespace.run([starter, "-terminate"], env=starter_env, capture_output=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, b"")
    for viewer in viewers:
        viewer.process.wait(timeout=5)
        assert viewer.lines("close") == [b""] and viewer.process.returncode == 0
    for other in others:
        assert other.running() and other.lines("close") == [], other.path.name


def test_terminate_with_other_options_is_refused(namespace, viewer_in, make_starter, starter_env):
    viewer = viewer_in("orvane64.exe")
    run = namespace.run([make_starter(config="-orvane"), "-terminate", "-patid", "1"],
                        env=starter_env, capture_output=True, timeout=30)
    assert run.returncode == 1
    assert run.stderr.decode() == TERMINATE_REFUSED
    assert viewer.running() and viewer.lines("close") == []


# --- processes --------------------------------------------------------------------------------

def test_find_running_viewer(namespace, viewer_in):
    assert "found=0" in probe(namespace, "find")
    other = viewer_in("Orvane64.exe")
    assert "found=0" in probe(namespace, "find")
    viewer_in("OrvaneLoader_old.exe")
    assert "found=1" in probe(namespace, "find")
    assert other.running()


def test_terminate_named_ignores_case_and_other_names(namespace, viewer_in):
    named = viewer_in("orvane64_site.exe")
    upper = viewer_in("ORVANE64_SITE.EXE", folder="upper")
    other = viewer_in("orvane64.exe")
    out = probe(namespace, "terminate", "orvane64_site.exe")
    for viewer in (named, upper):
        viewer.process.wait(timeout=5)
        assert viewer.lines("close")
    assert other.running() and other.lines("close") == []
    assert float(re.search(r"terminated after ([\d.]+)", out)[1]) < 2


def test_started_viewer_gets_the_words_and_nothing_of_the_starter(namespace, tmp_path):
    viewer = tmp_path / "Program Files" / "orvane64.exe"
    viewer.parent.mkdir()
    viewer.write_bytes(TEST_VIEWER.read_bytes())
    viewer.chmod(0o755)
    record = tmp_path / "started.record"
    line = (f'"{viewer}" -acc "A 1" -siuids "x\\"y" -import "C:\\in\\\\" '
            f'-orvaneloaderinfo "#exe: /s  #param: -patid \\"1 2\\"  #tag: -orvane ###" "p"')
    env = {"ORVANE_TEST_RECORD": str(record)}
    # Open descriptors of the starter's own must not reach the viewer.
    with open(tmp_path / "held-open", "w") as held:
        started = namespace.popen([VIEWER_PROBE, "start", line, "3"], env={**os.environ, **env},
                                  stdout=subprocess.PIPE, pass_fds=(held.fileno(),))
        assert started.stdout.readline() == b"started=1\n"
        deadline = time.monotonic() + 10
        while b"ready" not in [w.encode() for w, _ in read_record(record)]:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        # The viewer is not the starter's child: no zombie is left behind.
        inner = Path(f"/proc/{started.pid}/task/{started.pid}/children").read_text().split()
        assert len(inner) == 1
        probe_pid = inner[0]
        assert Path(f"/proc/{probe_pid}/task/{probe_pid}/children").read_text().split() == []
        started.wait(timeout=10)
    lines = read_record(record)
    assert [v for w, v in lines if w == "arg"] == [
        str(viewer).encode(), b"-acc", b"A 1", b"-siuids", b'x"y', b"-import", b"C:\\in\\",
        b"-orvaneloaderinfo", b'#exe: /s  #param: -patid "1 2"  #tag: -orvane ###', b"p"]
    fds = sorted(v for w, v in lines if w == "fd")
    assert fds == [b"0 /dev/null", b"1 /dev/null", b"2 /dev/null"]


def test_start_of_a_missing_program_fails(namespace, tmp_path):
    assert "started=0" in probe(namespace, "start", f'"{tmp_path}/none/orvane64.exe" -x')


# --- control socket ---------------------------------------------------------------------------

@pytest.mark.parametrize("ack, result, least, most", [
    ("byte", 0, 0.0, 1.0),
    ("close", 0, 0.0, 1.0),
    ("never", -1, 4.95, 6.0),
], ids=["byte", "close", "silence"])
def test_control_socket_acknowledgement(namespace, viewer_in, ack, result, least, most):
    # Not a viewer's name: a terminate run elsewhere on the machine leaves it alone.
    viewer = viewer_in("control-viewer", port=10200, ack=ack)
    out = probe(namespace, "socket", "localhost", "10200", "1", "load:4711::1.2.3:")
    assert f"connect=0" in out and "send=17" in out and f"close={result}\n" in out, out
    assert least <= float(re.search(r"close took ([\d.]+)", out)[1]) <= most
    assert viewer.wait_for("message") == [b"load:4711::1.2.3:"]
    assert "ERROR" not in out


def test_control_socket_send_limits(namespace, viewer_in):
    viewer = viewer_in("control-viewer", port=10200)
    out = probe(namespace, "socket", "127.0.0.1", "10200", "1", "i" * 30001)
    assert "send=-1 close=0" in out
    assert "ERROR: OrvaneSocket::send: Next block to send is too big: 30001\n" in out
    # Nothing was sent: the viewer saw an empty message.
    assert viewer.wait_for("message") == [b""]
    out = probe(namespace, "socket", "127.0.0.1", "10200", "1", "import:" + "i" * 29993)
    assert "send=30000 close=0" in out
    assert viewer.wait_for("message")[-1] == b"import:" + b"i" * 29993


@pytest.mark.parametrize("attempts, least, most", [(1, 0.0, 0.2), (3, 0.5, 1.2)])
def test_connection_attempts_against_a_closed_port(namespace, attempts, least, most):
    out = probe(namespace, "socket", "127.0.0.1", "10200", str(attempts), "load:1:::")
    assert "connect=-1" in out
    assert least <= float(re.search(r"connect=-1 \(([\d.]+) s\)", out)[1]) <= most
    assert out.count("ERROR: OrvaneSocket::connect: Can't connect to 127.0.0.1\n") == 1


def test_a_later_attempt_reaches_a_viewer_that_starts_meanwhile(namespace, viewer_in):
    waiting = namespace.popen([VIEWER_PROBE, "socket", "127.0.0.1", "10200", "20", "load:7:::"],
                              stdout=subprocess.PIPE)
    time.sleep(0.6)
    viewer = viewer_in("control-viewer", port=10200)
    out = waiting.communicate(timeout=30)[0].decode()
    assert "send=9 close=0" in out, out
    assert 0.5 <= float(re.search(r"connect=0 \(([\d.]+) s\)", out)[1]) <= 5.0
    assert viewer.wait_for("message") == [b"load:7:::"]


def test_unknown_host_fails_without_a_message(namespace):
    out = probe(namespace, "socket", "no-such-host.invalid", "10200", "1", "load:1:::")
    assert "connect=-1" in out and "ERROR" not in out


# --- pipe -------------------------------------------------------------------------------------

@pytest.fixture
def runtime(tmp_path):
    folder = tmp_path / "run"
    folder.mkdir(mode=0o700)
    return folder


def pipe_lines(out):
    return [line.split(" INFO: ", 1)[1] for line in out.split("\n") if " INFO: " in line]


@pytest.mark.parametrize("reply", [16, 1300])
def test_pipe_exchange(tmp_path, runtime, reply):
    env = {"XDG_RUNTIME_DIR": str(runtime), "SessionName": "Console"}
    viewer = Viewer(tmp_path, "pipe-viewer", env=env,
                    pipe=runtime / "orvane_remote_pipe\\Console", reply=reply)
    try:
        completed = subprocess.run([VIEWER_PROBE, "pipe", "patid=1&acc=2"], capture_output=True,
                                   env={**os.environ, **env}, timeout=30)
    finally:
        viewer.stop()
    out = completed.stdout.decode()
    assert "result=0" in out
    text = "R" + "".join(chr(ord("a") + i % 26) for i in range(reply - 1))
    pieces = [text[i:i + 512] for i in range(0, reply, 512)]
    log = out[:out.index("result=")]
    expected = ('Sending 14 byte message: "patid=1&acc=2"\n' +
                "\nMessage sent to server, receiving reply as follows:\n" +
                "".join(f'"{piece}"\n' for piece in pieces) + "End of message")
    assert re.sub(r"\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4} INFO: ", "", log) == expected
    assert viewer.lines("pipe") == [b"patid=1&acc=2\0"]


def test_pipe_without_session_uses_the_base_name(tmp_path, runtime):
    env = {"XDG_RUNTIME_DIR": str(runtime)}
    clean = {k: v for k, v in os.environ.items() if k.lower() != "sessionname"}
    viewer = Viewer(tmp_path, "pipe-viewer", env=env, pipe=runtime / "orvane_remote_pipe")
    try:
        completed = subprocess.run([VIEWER_PROBE, "pipe", "siuid=1.2"], capture_output=True,
                                   env={**clean, **env}, timeout=30)
    finally:
        viewer.stop()
    assert "result=0" in completed.stdout.decode()
    assert viewer.lines("pipe") == [b"siuid=1.2\0"]


@pytest.mark.parametrize("mode, error", [(0o700, 2), (0o755, 5)], ids=["no-server", "open-folder"])
def test_pipe_failures(runtime, mode, error):
    runtime.chmod(mode)
    completed = subprocess.run([VIEWER_PROBE, "pipe", "patid=1"], capture_output=True,
                               env={**os.environ, "XDG_RUNTIME_DIR": str(runtime)}, timeout=30)
    out = completed.stdout.decode()
    assert f"INFO: Could not open pipe. GLE={error}\n" in out and "result=-1" in out
    assert "Sending" not in out


# --- the checked start through the starter ------------------------------------------------------

@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def script_viewer(path):
    # Linux viewers are often a shell script that starts the runtime.
    path.write_text(f'#!/bin/sh\nexec {TEST_VIEWER} "$@"\n')


def elf_viewer(path):
    path.write_bytes(TEST_VIEWER.read_bytes())


@pytest.mark.parametrize("install", [elf_viewer, script_viewer], ids=["elf", "script"])
def test_the_installed_viewer_is_started_from_the_checked_file(site, install):
    site.web.stop()  # no update: the viewer in the working folder is started as it is
    install(site.exe)
    site.exe.chmod(0o755)
    run = site.run(site.starter(), "-patid", "123456-7890")
    assert run.rc == 0, (run.stderr, run.log)
    assert "could not be started" not in run.log, run.log
    site.wait_for("ready")
    assert ("arg", "123456-7890") in site.record(), site.record()
    # None of the starter's descriptors reach the viewer; a script's interpreter gets
    # the script's own descriptor, to read it from, and nothing else.
    fds = sorted((value.split(" ", 1) for word, value in site.record() if word == "fd"),
                 key=lambda fd: int(fd[0]))
    standard = [["0", "/dev/null"], ["1", "/dev/null"], ["2", "/dev/null"]]
    assert fds[:3] == standard, fds
    assert [name for _, name in fds[3:]] == ([] if install is elf_viewer else [str(site.exe)])
    site.stop_viewers()
