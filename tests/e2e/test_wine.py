"""The product binary, start.exe, under Wine: signature check, site block and log."""
import os
import re
import shutil
import subprocess

import pytest

from conftest import BUILD_WIN32, block_offset, sign, stamp
from update_peers import Namespace
from viewer_peers import VIEWER_PROBE_EXE
from wine import Wine

START_EXE = BUILD_WIN32 / "start.exe"
STYLE = "00201010"  # MB_OK | MB_ICONHAND | MB_SYSTEMMODAL | MB_SERVICE_NOTIFICATION

if not shutil.which("wine") or not START_EXE.exists():
    if os.environ.get("STARTER_REQUIRE_WINE"):
        raise RuntimeError("wine or build-win32/start.exe is missing")
    pytest.skip("wine or the Win32 build is missing", allow_module_level=True)


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    prefix = Wine(tmp_path_factory.mktemp("wine") / "prefix", namespace=Namespace())
    yield prefix
    prefix.close()


@pytest.fixture
def start_exe(tmp_path, pki):
    def make(config=None, signed=True, folder="."):
        target = tmp_path / folder / "start.exe"
        target.parent.mkdir(exist_ok=True)
        shutil.copy2(START_EXE, target)
        if config is not None:
            stamp(target, config)
        if signed:
            sign(target, pki.signer)
        return target

    return make


def test_unsigned_start_exe_is_refused(wine, start_exe):
    exe = start_exe("-orvane", signed=False)
    run = wine.run(exe, "-patid", "1")
    assert run.returncode == 1
    [(text, caption, style)] = wine.message_boxes(run)
    assert re.fullmatch(r'The file ".*start\.exe" is not signed\.\n', text)
    assert (caption, style) == (None, STYLE)


@pytest.mark.parametrize("config, patch, messages", [
    (None, None, ["Wrong Version"]),
    ("-sfi 1", None, ["Invalid sfi value 1", "Wrong Configuration"]),
    ("-orvane", lambda d: d[:block_offset(d)] + b"-viewer\0" + d[block_offset(d) + 8:],
     ["signature error: 0x80096010.\n"]),
], ids=["unstamped", "bad-configuration", "stamped-after-signing"])
def test_signed_start_exe_passes_the_check(wine, start_exe, config, patch, messages):
    exe = start_exe(config)
    if patch:
        exe.write_bytes(patch(exe.read_bytes()))
    run = wine.run(exe, "-patid", "1")
    assert run.returncode == 1
    assert wine.message_boxes(run) == [(m, None, STYLE) for m in messages]


# "€" and "Œ" differ between the ANSI code page (1252) and Latin-1: a byte-wise
# widening would name another file. The others are outside the code page: the
# module path is taken wide, or the check names "?" and fails.
@pytest.mark.parametrize("folder", ["Röntgen € Œ", "Röntgen Ä", "Łódź", "Жизнь", "日本"])
def test_path_outside_ascii_names_the_same_file(wine, start_exe, folder):
    exe = start_exe(folder=folder)
    run = wine.run(exe)
    assert wine.message_boxes(run) == [("Wrong Version", None, STYLE)]


def test_run_with_log_under_wine(wine, start_exe, tmp_path):
    logs = tmp_path / "logs"
    logs.mkdir()
    exe = start_exe(f"-orvane -folder {wine.path(logs)}\\\\ -- -norisport")
    run = wine.run(exe, "-patid", "1", "-key", "secret")
    # No update server is configured and no viewer is there: nothing runs, so
    # the ordinary call ends with 1, and shows nothing.
    assert run.returncode == 1
    assert wine.message_boxes(run) == []
    log = (logs / "start.exe.log").read_bytes().decode("latin-1")
    assert "secret" not in log
    stamp_re = r"\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}"
    assert re.fullmatch(
        r"\r\n--------------------------\r\n"
        rf"{stamp_re} INFO: Starting start\.exe -patid 1 -key \*+\r\n"
        rf"(?:{stamp_re} .*\r\n)*"
        rf"{stamp_re} ERROR: get from backup failed!\r\n"
        rf"(?:{stamp_re} .*\r\n)*"
        rf"{stamp_re} INFO: done with error\.\r\n"
        rf"{stamp_re} INFO: ExitProcess after +\d+\.000 seconds\.\r\n", log), log


def test_unit_tests_pass_under_wine(wine):
    unit_tests = BUILD_WIN32 / "tests" / "unit_tests.exe"
    if not unit_tests.exists():
        pytest.skip("the Win32 unit tests are not built")
    run = wine.run(unit_tests, trace=False, timeout=240)
    assert run.returncode == 0, run.stdout.decode("latin-1")[-3000:]


DUAL_STACK_LISTENER = r"""
import select, socket, sys
listener = socket.socket(socket.AF_INET6)
listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
listener.bind(("::", 10200))
listener.listen(4)
print("ready", flush=True)
while sys.stdin not in select.select([listener, sys.stdin], [], [])[0]:
    connection, _ = listener.accept()
    connection.recv(1)
    connection.close()
"""  # until the test closes its standard input


def test_a_listener_of_both_families_is_found_in_the_ipv6_table(wine):
    """A listener on [::]:10200 open to IPv4 too, as many runtimes make one, is
    listed in the IPv6 table only. Wine names no owning process (0), so it is
    found but its owner is not known: the hand-over goes on after the WARNING."""
    if not VIEWER_PROBE_EXE.exists():
        pytest.skip("the Win32 viewer probe is not built")

    def probe(*args):
        run = wine.run(VIEWER_PROBE_EXE, *args, trace=False)
        assert run.returncode == 0, run.stderr[-2000:]
        return run.stdout.decode("latin-1").replace("\r\n", "\n")

    assert probe("owner", "localhost", "10200").startswith("listener=nobody\n")
    listener = wine.namespace.popen(["/usr/bin/python3", "-c", DUAL_STACK_LISTENER],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert listener.stdout.readline() == "ready\n"
        assert probe("owner", "localhost", "10200") == "listener=unknown\npeer=unknown\n"
        out = probe("handover", "127.0.0.1", "10200")
    finally:
        listener.communicate(timeout=10)
    # One WARNING (a new process), and nothing refused.
    assert re.fullmatch(r"\w{3} \w{3} [ \d]\d [\d:]{8} \d{4} WARNING: The owner of the control port "
                        r"127\.0\.0\.1:10200 could not be found out; the request is handed over "
                        r"without that check\.\nheld=0\n", out), out
