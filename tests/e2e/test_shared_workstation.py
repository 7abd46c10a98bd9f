"""Several users on one workstation (or terminal server): a call reaches and
touches only the caller's own viewer. Another user's viewer on the control
port gets nothing; root's ordinary call closes none of another user's viewers.

The users are bare numeric ids (setpriv), as in test_private_files.
"""
import os
import shutil
import subprocess
import threading
import time

import pytest

from test_private_files import STRANGER, VICTIM, TwoUsers
from update_peers import TEST_VIEWER, Site, read_viewer_record


class Viewer:
    """A test viewer named orvane64.exe, run as `uid` in the site's namespace
    (with the effective user id `euid` when given)."""

    def __init__(self, users, uid, name, port, euid=None):
        self.folder = users.base / name
        self.folder.mkdir()
        self.exe = self.folder / "orvane64.exe"
        shutil.copy2(TEST_VIEWER, self.exe)
        self.record_path = self.folder / "record"
        for path in (self.folder, self.exe):
            os.chown(path, uid, uid)
        env = {"ORVANE_TEST_RECORD": str(self.record_path), "ORVANE_TEST_PORT": str(port),
               "ORVANE_TEST_LIFETIME": "60"}
        ids = [f"--reuid={uid}"] if euid is None else [f"--ruid={uid}", f"--euid={euid}"]
        command = ["setpriv", *ids, f"--regid={uid}", "--clear-groups", self.exe]
        self.process = users.site.ns.popen(command, env=env)
        deadline = time.monotonic() + 10
        while ("ready", "") not in self.record() and time.monotonic() < deadline:
            time.sleep(0.02)
        assert ("ready", "") in self.record(), self.record()

    def record(self):
        return read_viewer_record(self.record_path)

    def words(self):
        return [word for word, _ in self.record()]

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait()


@pytest.fixture
def users(tmp_path, pki, make_starter, starter_env):
    site = Site(tmp_path, pki, make_starter, starter_env)
    two = TwoUsers(site)
    two.viewers = []
    yield two
    for viewer in two.viewers:
        viewer.stop()
    two.close()
    site.close()


def viewer(users, uid, name, port, euid=None):
    started = Viewer(users, uid, name, port, euid)
    users.viewers.append(started)
    return started


def patients_started(record):
    """The patient IDs that the started viewers of a record got on their command lines."""
    return [value for word, value in record if word == "arg" and value.endswith("-7890")]


# the caller's own viewer before the call: none, one without the port, one on the
# port; the user whose viewer holds the port otherwise (root is another user too)
OWN_VIEWERS = [
    pytest.param(None, STRANGER, id="no-own-viewer"),
    pytest.param(0, STRANGER, id="own-viewer-without-the-port"),
    pytest.param(10200, None, id="own-viewer-on-the-port"),
    pytest.param(0, 0, id="own-viewer-without-the-port-roots-on-it"),
]


@pytest.mark.parametrize("own_port, holder", OWN_VIEWERS)
def test_the_patient_reaches_only_the_callers_own_viewer(users, own_port, holder):
    site = users.site
    site.publish(site.build())
    own = viewer(users, VICTIM, "victim-viewer", own_port) if own_port is not None else None
    strangers = viewer(users, holder, "holder-viewer", 10200) if holder is not None else None
    run = users.run_victim(users.starter(), "-patid", "123456-7890")
    log = (users.shared / "start.log").read_text()
    assert run.returncode == 0, (run.stderr, log)
    if strangers is not None:
        assert "message" not in strangers.words(), strangers.record()
        assert strangers.running(), strangers.record()
    held = "ERROR: The control port localhost:10200 is held by another user's program: " \
           "nothing is sent there. Give each user a control port of their own.\n"
    if own_port == 10200:  # the control row: the hand-over as ever
        assert ("message", "load:123456-7890:::") in own.record(), log
        assert "ERROR" not in log and "WARNING" not in log, log
        assert "INFO: done.\n" in log
        return
    if own_port == 0:  # found, refused on the port, closed and started again
        assert held in log, log
        assert "INFO: kill running Orvane\n" in log
        assert "close" in own.words()
    else:  # nothing of the caller's runs: the start way, no connection at all
        assert held not in log
    users.wait_for_viewer(1)
    assert patients_started(read_viewer_record(users.home / "viewer-record")) == ["123456-7890"]
    site.stop_viewers()


HELD = "ERROR: The control port localhost:10200 is held by another user's program: " \
       "nothing is sent there. Give each user a control port of their own.\n"


def test_a_port_another_user_takes_while_the_call_connects_gets_nothing(users):
    """The call waited for the start lock, so a viewer may be starting: it finds
    the port free, then tries to connect for a while; another user's viewer
    that takes the port meanwhile is refused after connecting."""
    site = users.site
    site.publish(site.build())
    own = viewer(users, VICTIM, "victim-viewer", 0)
    starter = users.starter()
    lock = users.shared / "orvane64.exe.lock"
    holder = site.ns.popen(["setpriv", f"--reuid={VICTIM}", f"--regid={VICTIM}",
                            "--clear-groups", "flock", str(lock), "sleep", "1"])
    deadline = time.monotonic() + 10
    while not lock.exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    runs = []
    call = threading.Thread(
        target=lambda: runs.append(users.run_victim(starter, "-patid", "123456-7890")))
    call.start()
    log_path = users.shared / "start.log"
    deadline = time.monotonic() + 60
    # The first check has found the port free once the call says it connects.
    while time.monotonic() < deadline and call.is_alive() and \
            "INFO: connect to running Orvane\n" not in (
                log_path.read_text() if log_path.exists() else ""):
        time.sleep(0.01)
    strangers = viewer(users, STRANGER, "stranger-viewer", 10200)
    call.join(timeout=90)
    assert holder.wait(timeout=10) == 0
    log = log_path.read_text()
    assert runs and runs[0].returncode == 0, log
    assert "INFO: connect to running Orvane\n" in log and HELD in log, log
    # connected, then dropped with nothing sent
    assert [value for word, value in strangers.record() if word == "message"] == [""], log
    assert strangers.running(), strangers.record()
    assert "close" in own.words()  # the caller's own, silent viewer is ended and started anew
    users.wait_for_viewer(1)
    assert patients_started(read_viewer_record(users.home / "viewer-record")) == ["123456-7890"]
    site.stop_viewers()


STRANGERS_LISTENER = r"""
import select, socket, sys
at = sys.argv[1]
listener = socket.socket(socket.AF_INET6 if ":" in at else socket.AF_INET)
if ":" in at:
    listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
listener.bind((at, 10200))
listener.listen(4)
print("ready", flush=True)
while sys.stdin not in select.select([listener, sys.stdin], [], [])[0]:
    connection, _ = listener.accept()
    print("connected", flush=True)
    connection.close()
"""  # until the test closes its standard input


# the names and addresses of this machine that -host may give, and where the
# stranger listens: on every IPv4 address, or on :: open to both families; each
# host reaches the stranger's listener, and none of them gets the patient
THIS_MACHINE = [(host, "0.0.0.0") for host in
                ["127.0.0.1", "localhost", "127.0.0.2", "0.0.0.0", "10.77.0.1"]] + \
               [("127.0.0.1", "::"), ("10.77.0.1", "::")]


@pytest.mark.parametrize("host, listening_at", THIS_MACHINE)
def test_a_host_that_names_this_machine_is_checked_as_the_local_viewer(users, host,
                                                                       listening_at):
    site = users.site
    site.publish(site.build())
    # An address of one of the namespace's own interfaces besides the loopback ones.
    site.ns.run(["ip", "addr", "add", "10.77.0.1/32", "dev", "lo"], check=True)
    strangers = site.ns.popen(["setpriv", f"--reuid={STRANGER}", f"--regid={STRANGER}",
                               "--clear-groups", "/usr/bin/python3", "-c", STRANGERS_LISTENER,
                               listening_at],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert strangers.stdout.readline() == "ready\n"
        run = users.run_victim(users.starter(), "-host", host, "-patid", "123456-7890")
        log = (users.shared / "start.log").read_text()
        assert run.returncode == 0, (run.stderr, log)
        assert f"ERROR: The control port {host}:10200 is held by another user's program: " \
               "nothing is sent there. Give each user a control port of their own.\n" in log, log
        assert "INFO: connect to running Orvane\n" not in log, log
        assert "INFO: kill running Orvane\n" in log, log
    finally:
        got, _ = strangers.communicate(timeout=10)
    assert "connected" not in got, got
    users.wait_for_viewer(1)
    assert patients_started(read_viewer_record(users.home / "viewer-record")) == ["123456-7890"]
    site.stop_viewers()


def run_as_root(users, starter, *args):
    environment = {"PATH": os.environ["PATH"], "HOME": "/root",
                   "SSL_CERT_FILE": str(users.cert),
                   "SSL_CERT_DIR": str(users.base / "no-cert-dir"),
                   "ORVANE_TEST_RECORD": str(users.base / "root-record"),
                   "ORVANE_TEST_PORT": "10200", "ORVANE_TEST_LIFETIME": "30"}
    return users.site.ns.run([starter, *args], env=environment, capture_output=True)


# the stranger's viewer holds the port, or runs without one with root's effective
# id (set-user-id root: still the stranger's, its real id says so); root has a
# viewer of its own that does not answer
ROOT_CASES = [
    pytest.param(10200, None, False, id="strangers-viewer-on-the-port"),
    pytest.param(0, 0, False, id="strangers-viewer-with-roots-effective-id"),
    pytest.param(0, None, True, id="roots-viewer-does-not-answer"),
]


@pytest.mark.parametrize("stranger_port, stranger_euid, root_viewer", ROOT_CASES)
def test_roots_ordinary_call_touches_no_other_users_viewer(users, stranger_port, stranger_euid,
                                                          root_viewer):
    site = users.site
    site.publish(site.build())
    strangers = viewer(users, STRANGER, "stranger-viewer", stranger_port, stranger_euid)
    roots = viewer(users, 0, "root-viewer", 0) if root_viewer else None
    work = users.base / "root-work"
    run = run_as_root(users, users.starter(folder=work), "-patid", "123456-7890")
    log = (work / "start.log").read_text()
    assert run.returncode == 0, (run.stderr, log)
    assert strangers.running(), strangers.record()
    assert "message" not in strangers.words() and "close" not in strangers.words()
    if root_viewer:
        assert "INFO: kill running Orvane\n" in log
        assert "close" in roots.words()
    else:  # no viewer of root's own runs: the start way, none is reached or ended
        assert "INFO: connect to running Orvane\n" not in log, log
        assert "INFO: kill running Orvane\n" not in log, log
    deadline = time.monotonic() + 15
    record = []
    while not patients_started(record) and time.monotonic() < deadline:
        record = read_viewer_record(users.base / "root-record")
        time.sleep(0.05)
    assert patients_started(record) == ["123456-7890"], record
    site.stop_viewers()


def test_terminate_still_closes_every_viewer(users):
    strangers = viewer(users, STRANGER, "stranger-viewer", 0)
    starter = users.starter()
    run = run_as_root(users, starter, "-terminate")
    assert run.returncode == 0
    strangers.process.wait(timeout=10)
    assert "close" in strangers.words()


GROUP = 5200

SWAPPER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
folder, a, b, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
end = time.monotonic() + seconds
while time.monotonic() < end:
    libc.renameat2(fd, a.encode(), fd, b.encode(), 2)  # RENAME_EXCHANGE
"""


def users_database(users, victim_group, members):
    """/etc/passwd and /etc/group of the namespace: the victim's primary group is
    `victim_group`, its own private group or the site's group, whose member list
    is `members`; the site's group lists both users otherwise."""
    passwd = users.base / "passwd"
    passwd.write_text(f"root:x:0:0:root:/root:/bin/sh\n"
                      f"victim:x:{VICTIM}:{victim_group}::{users.home}:/bin/sh\n"
                      f"stranger:x:{STRANGER}:{STRANGER}::{users.stranger_home}:/bin/sh\n")
    group = users.base / "group"
    own, site = (members, "victim,stranger") if victim_group == VICTIM else ("", members)
    group.write_text(f"root:x:0:\nvictim:x:{VICTIM}:{own}\nstranger:x:{STRANGER}:\n"
                     f"rad:x:{GROUP}:{site}\n")
    for path, target in ((passwd, "/etc/passwd"), (group, "/etc/group")):
        path.chmod(0o644)
        users.site.ns.run(["mount", "--bind", path, target], check=True)


# the working folder's group (the victim's primary group) and mode, the members that
# group lists, whether the stranger swaps names, whether it is fit
FOLDERS = [
    pytest.param(GROUP, 0o2775, "victim,stranger", True, False,
                 id="site-group-folder-with-swapping"),
    pytest.param(VICTIM, 0o777, "", True, False, id="writable-by-all-not-sticky"),
    pytest.param(VICTIM, 0o775, "", False, True, id="the-users-private-group"),
    # A group that lists its user is still the user's own.
    pytest.param(VICTIM, 0o775, "victim", False, True,
                 id="the-users-private-group-that-lists-the-user"),
    # The victim's primary group, but another user is its member.
    pytest.param(GROUP, 0o775, "stranger", False, False,
                 id="primary-group-that-lists-only-another-user"),
    pytest.param(GROUP, 0o3775, "victim,stranger", True, True,
                 id="sticky-group-folder-with-swapping"),
]


@pytest.mark.parametrize("gid, mode, members, swapping, fit", FOLDERS)
def test_nothing_is_started_from_a_folder_others_can_change(users, gid, mode, members, swapping,
                                                            fit):
    site = users.site
    site.web.stop()  # no update: the installed viewer is started
    users_database(users, victim_group=gid, members=members)
    folder = users.base / "rad"
    folder.mkdir()
    os.chown(folder, VICTIM, gid)
    folder.chmod(mode)
    viewer_exe = folder / "orvane64.exe"
    users.write_as(VICTIM, viewer_exe, TEST_VIEWER.read_bytes(), 0o755)
    evil = folder / "evil.exe"
    users.write_as(STRANGER, evil, f"#!/bin/sh\ntouch {users.pwned}\n".encode(), 0o755)
    starter = users.starter(folder=folder)
    swapper = None
    if swapping:
        command = ["setpriv", f"--reuid={STRANGER}", f"--regid={STRANGER}",
                   f"--groups={GROUP}", "python3", "-c", SWAPPER, folder,
                   "orvane64.exe", "evil.exe", "60"]
        swapper = site.ns.popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        runs = [users.run_victim(starter, "-patid", "123456-7890") for _ in range(6 if swapping
                                                                             else 1)]
    finally:
        if swapper is not None:
            swapper.kill()
            swapper.wait()
    time.sleep(0.5)
    assert not users.pwned.exists(), "the stranger's program ran as the victim"
    log = (folder / "start.log").read_text()
    if fit:
        if not swapping:
            assert runs[0].returncode == 0, (runs[0].stderr, log)
            users.wait_for_viewer(1)
        assert "is not started from the working folder" not in log, log
        site.stop_viewers()
        return
    why = "writable by its group" if gid == GROUP else "writable by others"
    for run in runs:
        assert run.returncode == 1, log
        assert f"The viewer is not started from the working folder {folder}: it is {why} " \
               "and not sticky.\nGive each user a working folder of their own.\n" \
               in run.stderr.decode(), run.stderr
    assert f"ERROR: The viewer is not started from the working folder {folder}: it is {why} " \
           "and not sticky, so another user could swap the viewer. Give each user a working " \
           "folder of their own.\n" in log, log
    assert read_viewer_record(users.home / "viewer-record") == []
