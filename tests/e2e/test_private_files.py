"""Two users on one machine: a victim's starter in a folder that a stranger can
write to as well, and the modes of everything the starter creates.

The users are bare numeric ids (setpriv), so nothing on the machine changes.
Their files live below a folder of /tmp that both may enter; the working folder
is sticky and writable by all, as /tmp is.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from update_peers import Site, read_viewer_record, stamped

VICTIM, STRANGER = 5101, 5102


class TwoUsers:
    def __init__(self, site):
        self.site = site
        self.base = Path(tempfile.mkdtemp(prefix="starter-users-", dir="/tmp"))
        self.base.chmod(0o755)
        self.shared = self.base / "shared"
        self.shared.mkdir()
        self.shared.chmod(0o1777)
        self.home = self.own_folder("victim-home", VICTIM)
        self.stranger_home = self.own_folder("stranger-home", STRANGER)
        self.precious = self.home / "precious"
        self.write_as(VICTIM, self.precious, b"the victim's own file\n", 0o644)
        self.pwned = self.base / "pwned"
        self.cert = self.base / "ca.pem"
        shutil.copy(site.env["SSL_CERT_FILE"], self.cert)
        self.cert.chmod(0o644)

    def own_folder(self, name, uid):
        folder = self.base / name
        folder.mkdir()
        os.chown(folder, uid, uid)
        folder.chmod(0o755)
        return folder

    @staticmethod
    def write_as(uid, path, data, mode):
        path.write_bytes(data)
        os.chown(path, uid, uid)
        path.chmod(mode)

    def starter(self, folder=None, name="start"):
        """A stamped and signed starter that both users may run; folder "" for none."""
        folder = self.shared if folder is None else folder
        folder_option = f" -folder {folder}" if folder else ""
        config = f"-orvane -master {self.site.web.url}{folder_option} -- -norisport"
        installed = self.base / name
        shutil.copy2(self.site._make_starter(config, name=name), installed)
        installed.chmod(0o755)
        return installed

    def run_victim(self, starter, *args, umask=0o022, env=None, timeout=60):
        environment = {"PATH": os.environ["PATH"], "HOME": str(self.home),
                       "SSL_CERT_FILE": str(self.cert),
                       "SSL_CERT_DIR": str(self.base / "no-cert-dir"),
                       "ORVANE_TEST_RECORD": str(self.home / "viewer-record"),
                       "ORVANE_TEST_PORT": "10200", "ORVANE_TEST_LIFETIME": "30"}
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        command = ["setpriv", f"--reuid={VICTIM}", f"--regid={VICTIM}", "--clear-groups",
                   "sh", "-c", f'umask {umask:03o} && exec "$0" "$@"', starter, *args]
        return self.site.ns.run(command, env=environment, capture_output=True, timeout=timeout)

    def wait_for_viewer(self, count, timeout=15):
        record = self.home / "viewer-record"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if sum(1 for w, _ in read_viewer_record(record) if w == "ready") >= count:
                return
            time.sleep(0.05)
        raise AssertionError(f"no {count} viewers started: {read_viewer_record(record)}")

    def plant(self, name, data=b"", mode=0o644, link=None):
        path = self.shared / name
        if link is not None:
            path.symlink_to(link)
            os.lchown(path, STRANGER, STRANGER)
        else:
            self.write_as(STRANGER, path, data, mode)
        return path

    def victim_files_unchanged(self):
        info = self.precious.stat()
        return (self.precious.read_bytes(), info.st_mode & 0o7777, info.st_uid) == \
            (b"the victim's own file\n", 0o644, VICTIM)

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


@pytest.fixture
def users(tmp_path, pki, make_starter, starter_env):
    site = Site(tmp_path, pki, make_starter, starter_env)
    two = TwoUsers(site)
    yield two
    two.close()
    site.close()


def planted_viewer(users):
    script = f"#!/bin/sh\ntouch {users.pwned}\n".encode()
    users.plant("orvane64.exe", script, 0o755)


def plant_temporary_names(users, stems):
    # The process numbers of a fresh namespace are small and predictable.
    for pid in range(1, 200):
        for n in range(10):
            for stem in stems:
                users.plant(f"{stem}.part-{pid}-{n}", link=users.precious)


def planted_temporary_names(users):
    plant_temporary_names(users, ("orvane64.exe", "orvane64.exe.inf"))


def planted_record_names(users):
    plant_temporary_names(users, ("orvane64.exe.inf",))


def planted_log_file(users):
    users.plant("start.log", b"", 0o666)


def planted_log_symlink(users):
    users.plant("start.log", link=users.precious)


def planted_record_and_viewer(users):
    planted_viewer(users)
    users.plant("orvane64.exe.inf", b"Thu, 01 Jan 2037 00:00:00 GMT\r\n" + b"x" * 22, 0o666)


# plant, whether the stranger's server copy is up, what must hold afterwards
PLANTS = [
    pytest.param(planted_viewer, False, id="viewer-no-server"),
    pytest.param(planted_viewer, True, id="viewer-server-up"),
    pytest.param(planted_record_and_viewer, True, id="record-and-viewer"),
    pytest.param(planted_temporary_names, True, id="symlinks-at-temporary-names"),
    pytest.param(planted_record_names, True, id="symlinks-at-record-names"),
    pytest.param(planted_log_file, True, id="log-file"),
    pytest.param(planted_log_symlink, True, id="log-symlink"),
]


@pytest.mark.parametrize("plant, server_up", PLANTS)
def test_a_strangers_plants_run_nothing_and_change_nothing(users, plant, server_up):
    site = users.site
    if server_up:
        site.publish(site.build())
    else:
        site.web.stop()
    plant(users)
    planted = {p.name: (p.lstat().st_ino, p.lstat().st_uid) for p in users.shared.iterdir()}
    run = users.run_victim(users.starter(), "-patid", "1")
    assert not users.pwned.exists(), "the stranger's code ran as the victim"
    assert users.victim_files_unchanged()
    # Every plant is still the stranger's, untouched.
    for name, (inode, uid) in planted.items():
        path = users.shared / name
        if path.is_symlink() or path.exists():
            assert (path.lstat().st_ino, path.lstat().st_uid) == (inode, uid), name
    log = users.shared / "start.log"
    if log.exists() and log.lstat().st_uid == STRANGER and not log.is_symlink():
        assert log.read_bytes() == b""  # nothing of the victim's run (patient IDs) in it
    # Each name the victim tried was a plant: it made none of them its own.
    if plant in (planted_temporary_names, planted_record_names):
        stem = "orvane64.exe" if plant is planted_temporary_names else "orvane64.exe.inf"
        text = log.read_text()
        assert re.search(rf"ERROR: Can not create {re.escape(str(users.shared))}/"
                         rf"{re.escape(stem)}\.part-\d+-\d+: ", text), text
    if plant is planted_record_names:  # the viewer itself was installed and started
        assert run.returncode == 0
        assert (users.shared / "orvane64.exe").stat().st_uid == VICTIM
    if plant in (planted_viewer, planted_record_and_viewer):
        assert run.returncode == 1
        text = log.read_text()
        assert f"ERROR: {users.shared}/orvane64.exe is not started: it belongs to another " \
               "user.\n" in text, text
    site.stop_viewers()


FIFO_READER = """
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
print("open", flush=True)
time.sleep(float(sys.argv[2]))
"""

VIEWER_FILES = ["orvane64.exe.lock", "orvane64.exe.inf", "orvane64.exe.refused",
                "orvane64.exe.resume", "orvane64.exe.resume.inf"]


# the names the stranger makes FIFOs of, whether the stranger holds the log's FIFO open
@pytest.mark.parametrize("names, reader", [
    pytest.param(["start.log"], False, id="log"),
    pytest.param(["start.log"], True, id="log-with-a-reader"),
    pytest.param(["start.log", *VIEWER_FILES], False, id="every-name-beside-the-viewer"),
])
def test_a_strangers_fifos_neither_hang_the_call_nor_keep_the_patient(users, names, reader):
    site = users.site
    site.publish(site.build())
    for name in names:
        os.mkfifo(users.shared / name, 0o666)
        os.chown(users.shared / name, STRANGER, STRANGER)
    holder = None
    if reader:
        holder = site.ns.popen(["setpriv", f"--reuid={STRANGER}", f"--regid={STRANGER}",
                                "--clear-groups", sys.executable, "-c", FIFO_READER,
                                users.shared / "start.log", "60"], stdout=subprocess.PIPE)
        assert holder.stdout.readline() == b"open\n"
    try:
        run = users.run_victim(users.starter(), "-patid", "123456-7890", timeout=30)
    finally:
        if holder is not None:
            holder.kill()
            holder.wait()
    stderr = run.stderr.decode()
    assert run.returncode == 0, stderr
    assert f"WARNING: The log file {users.shared}/start.log cannot be used (it is not a " \
           "regular file of this user); this run goes on without a log.\n" in stderr, stderr
    users.wait_for_viewer(1)
    record = read_viewer_record(users.home / "viewer-record")
    assert ("arg", "123456-7890") in record, record
    for name in names:  # still the stranger's FIFOs
        info = (users.shared / name).lstat()
        assert stat.S_ISFIFO(info.st_mode) and info.st_uid == STRANGER, name
    assert not users.pwned.exists() and users.victim_files_unchanged()
    site.stop_viewers()


def own_viewer_writable_by_group(users):
    script = f"#!/bin/sh\ntouch {users.pwned}\n".encode()
    users.write_as(VICTIM, users.shared / "orvane64.exe", script, 0o775)


def own_link_to_a_root_owned_program(users):
    # Were the link followed, the program would pass every other check.
    program = users.base / "roots-program"
    users.write_as(0, program, f"#!/bin/sh\ntouch {users.pwned}\n".encode(), 0o755)
    link = users.shared / "orvane64.exe"
    link.symlink_to(program)
    os.lchown(link, VICTIM, VICTIM)


@pytest.mark.parametrize("place, reason", [
    pytest.param(own_viewer_writable_by_group, "it is writable by group or others",
                 id="own-viewer-0775"),
    pytest.param(own_link_to_a_root_owned_program, "it is not a regular file",
                 id="link-to-a-root-owned-program"),
])
def test_the_check_before_start_refuses_the_victims_own_unfit_viewer(users, place, reason):
    users.site.web.stop()
    place(users)
    run = users.run_victim(users.starter(), "-patid", "1")
    log = (users.shared / "start.log").read_text()
    assert not users.pwned.exists(), log
    assert run.returncode == 1, log
    assert f"ERROR: {users.shared}/orvane64.exe is not started: {reason}.\n" in log, log
    assert "INFO: done with error.\n" in log, log


def test_modes_do_not_depend_on_the_umask(users):
    site = users.site
    data = site.build()
    site.publish(data)
    for count, umask in enumerate((0o022, 0o002, 0o077), 1):
        folder = users.home / f"work-{umask:03o}" / "cache"
        run = users.run_victim(users.starter(folder), "-patid", "1", umask=umask)
        assert run.returncode == 0, (run.stderr, (folder / "start.log").read_text())
        modes = {p.name: p.stat().st_mode & 0o7777 for p in (folder.parent, folder,
                                                              folder / "start.log",
                                                              folder / "orvane64.exe",
                                                              folder / "orvane64.exe.inf")}
        assert modes == {folder.parent.name: 0o755, "cache": 0o755, "start.log": 0o600,
                         "orvane64.exe": 0o755, "orvane64.exe.inf": 0o644}, umask
        assert (folder / "orvane64.exe").read_bytes() == stamped(data, "-norisport")
        assert all(p.stat().st_uid == VICTIM for p in folder.iterdir())
        users.wait_for_viewer(count)
        site.stop_viewers()


FALLBACK = Path(f"/tmp/orvane-starter-{VICTIM}")


def remove_fallback():
    for folder in [FALLBACK, *FALLBACK.parent.glob(FALLBACK.name + "-*")]:
        if folder.is_symlink():
            folder.unlink()
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def fallback_folder():
    remove_fallback()
    yield FALLBACK
    remove_fallback()


BESIDE = "the user's second folder beside the fallback"

# where the victim's home and cache are, what the stranger (or the victim) planted,
# where the folder is
DEFAULTS = [
    pytest.param("home", None, ".cache/orvane-starter", id="home-cache"),
    pytest.param("xdg", None, "xdg/orvane-starter", id="xdg-cache-home"),
    pytest.param(None, None, str(FALLBACK), id="no-home"),
    pytest.param(None, "folder", BESIDE, id="no-home-fallback-taken"),
    pytest.param(None, "symlink", BESIDE, id="no-home-fallback-symlink"),
    pytest.param(None, "own-group-writable", BESIDE, id="no-home-fallback-group-writable"),
    pytest.param(None, "strangers-closed", BESIDE, id="no-home-fallback-strangers-0755"),
    pytest.param(None, "own-symlink", BESIDE, id="no-home-fallback-symlink-to-own-folder"),
    pytest.param("runtime", "folder", "runtime/orvane-starter",
                 id="no-home-fallback-taken-runtime-folder"),
    pytest.param("writable-runtime", "folder", BESIDE,
                 id="no-home-fallback-taken-runtime-folder-writable-by-all"),
    pytest.param("home", "cache-symlink", str(FALLBACK), id="cache-is-a-strangers-symlink"),
    pytest.param("home", "own-cache-symlink", "network-cache/orvane-starter",
                 id="cache-is-a-symlink-to-the-users-own-folder"),
    pytest.param("home", "writable-cache-symlink", str(FALLBACK),
                 id="cache-is-a-symlink-to-a-folder-others-may-write"),
]


# The fallback folder's name is fixed (/tmp/orvane-starter-UID, outside any namespace):
# its cases run one after another on one worker.
@pytest.mark.xdist_group("fallback-folder")
@pytest.mark.parametrize("home, plant, expected", DEFAULTS)
def test_default_working_folder_is_private(users, fallback_folder, home, plant, expected):
    users.site.web.stop()
    starter = users.starter(folder="")  # no -folder: the default
    env = {"HOME": None, "TMPDIR": None, "XDG_CACHE_HOME": None, "XDG_RUNTIME_DIR": None}
    if home == "home":
        env["HOME"] = str(users.home)
    elif home == "xdg":
        env["HOME"] = str(users.home)
        (users.home / "xdg").mkdir()
        os.chown(users.home / "xdg", VICTIM, VICTIM)
        env["XDG_CACHE_HOME"] = str(users.home / "xdg")
    elif home in ("runtime", "writable-runtime"):
        runtime = users.own_folder("victim-home/runtime", VICTIM)
        runtime.chmod(0o700 if home == "runtime" else 0o777)
        env["XDG_RUNTIME_DIR"] = str(runtime)
    if plant == "folder":
        fallback_folder.mkdir(mode=0o777)
        fallback_folder.chmod(0o777)
        os.chown(fallback_folder, STRANGER, STRANGER)
    elif plant == "symlink":
        fallback_folder.symlink_to(users.stranger_home)
    elif plant in ("own-group-writable", "strangers-closed"):
        owner, mode = (VICTIM, 0o770) if plant == "own-group-writable" else (STRANGER, 0o755)
        fallback_folder.mkdir()
        fallback_folder.chmod(mode)
        os.chown(fallback_folder, owner, owner)
    elif plant == "own-symlink":
        # A link, even to a private folder of the victim's, is not the folder itself.
        private = users.own_folder("victim-private", VICTIM)
        private.chmod(0o700)
        fallback_folder.symlink_to(private)
    elif plant == "cache-symlink":
        # A cache folder that is the stranger's: not fit, the fallback is taken.
        (users.home / ".cache").symlink_to(users.stranger_home)
        users.stranger_home.chmod(0o777)
    elif plant in ("own-cache-symlink", "writable-cache-symlink"):
        target = users.own_folder("victim-home/network-cache", VICTIM)
        if plant == "writable-cache-symlink":
            target.chmod(0o777)
        (users.home / ".cache").symlink_to(target)
        os.lchown(users.home / ".cache", VICTIM, VICTIM)
    run = users.run_victim(starter, "-patid", "1", env=env)
    assert not users.pwned.exists()
    if expected is None:
        assert (run.returncode, run.stderr) == (1, b"No temp path\n")
        assert list(users.stranger_home.iterdir()) == []
        if fallback_folder.is_dir():
            assert list(fallback_folder.iterdir()) == []
        return
    if expected == BESIDE:
        made = list(FALLBACK.parent.glob(FALLBACK.name + "-*"))
        assert len(made) == 1, made
        folder = made[0]
    else:
        folder = users.home / expected
    assert run.returncode == 1, run.stderr  # no server, nothing installed
    assert folder.is_dir() and not folder.is_symlink(), (run.stderr, list(users.home.iterdir()))
    assert (folder.stat().st_mode & 0o7777, folder.stat().st_uid) == (0o700, VICTIM)
    log = (folder / "start.log").read_text()
    assert "INFO: Starting start -patid 1\n" in log
    if expected == BESIDE or home == "runtime":
        assert f"WARNING: The folder {FALLBACK} cannot be used (it is someone else's, a " \
               f"symlink or writable by others); the working folder is {folder}.\n" in log, log
        # Nothing was written into the folders that were not fit.
        if FALLBACK.is_dir() and not FALLBACK.is_symlink():
            assert list(FALLBACK.iterdir()) == []
        if home == "writable-runtime":
            assert list((users.home / "runtime").iterdir()) == []
    else:
        assert "cannot be used" not in log, log
    assert list(users.stranger_home.iterdir()) == []


NO_HOME = {"HOME": None, "TMPDIR": None, "XDG_CACHE_HOME": None, "XDG_RUNTIME_DIR": None}


def take_for_the_stranger(folder):
    folder.mkdir()
    folder.chmod(0o777)
    os.chown(folder, STRANGER, STRANGER)


def patients_delivered(record):
    """Each patient ID a viewer got: on its command line or in a load message."""
    started = [value for word, value in record if word == "arg" and value.endswith("-7890")]
    handed = [value.split(":")[1] for word, value in record
              if word == "message" and value.startswith("load:")]
    return sorted(started + handed)


@pytest.mark.xdist_group("fallback-folder")
def test_overlapping_calls_share_the_one_folder_beside_a_taken_fallback(users, fallback_folder):
    site = users.site
    site.publish(site.build())
    take_for_the_stranger(fallback_folder)
    starter = users.starter(folder="")
    patients = [f"12345{n}-7890" for n in range(3)]
    with ThreadPoolExecutor(len(patients)) as pool:
        runs = list(pool.map(lambda patient: users.run_victim(starter, "-patid", patient,
                                                              env=NO_HOME), patients))
    assert [run.returncode for run in runs] == [0, 0, 0], [run.stderr for run in runs]
    made = list(FALLBACK.parent.glob(FALLBACK.name + "-*"))
    assert len(made) == 1, made
    folder = made[0]
    assert (folder.stat().st_mode & 0o7777, folder.stat().st_uid) == (0o700, VICTIM)
    assert list(fallback_folder.iterdir()) == []
    users.wait_for_viewer(1)
    record = read_viewer_record(users.home / "viewer-record")
    deadline = time.monotonic() + 15
    while patients_delivered(record) != patients and time.monotonic() < deadline:
        time.sleep(0.05)
        record = read_viewer_record(users.home / "viewer-record")
    assert patients_delivered(record) == patients, record
    assert sum(1 for word, _ in record if word == "ready") == 1, record
    assert [r for r in site.web.requests() if r.startswith("GET ")] == \
        ["GET /dockrunner/orvane64.exe"]
    site.stop_viewers()


@pytest.mark.xdist_group("fallback-folder")
@pytest.mark.parametrize("plant", ["folder", "symlink"])
def test_a_taken_second_folder_is_refused_with_the_reason(users, fallback_folder, plant):
    users.site.web.stop()
    take_for_the_stranger(fallback_folder)
    starter = users.starter(folder="")
    users.run_victim(starter, "-patid", "1", env=NO_HOME)
    (second,) = FALLBACK.parent.glob(FALLBACK.name + "-*")
    # The name does not change from call to call, so a stranger can take it too.
    shutil.rmtree(second)
    if plant == "folder":
        take_for_the_stranger(second)
    else:
        second.symlink_to(users.stranger_home)
        os.lchown(second, STRANGER, STRANGER)
    run = users.run_victim(starter, "-patid", "1", env=NO_HOME)
    assert run.returncode == 1
    assert run.stderr.decode() == (
        f"WARNING: Neither {FALLBACK} nor {second} can be used (each is someone else's, a "
        "symlink or writable by others), and this user has no home or XDG_RUNTIME_DIR to work "
        "in; set TMPDIR to a folder of the user's own.\nNo temp path\n")
    assert list(FALLBACK.parent.glob(FALLBACK.name + "-*")) == [second]
    assert list(fallback_folder.iterdir()) == [] and list(users.stranger_home.iterdir()) == []
    if plant == "folder":
        assert list(second.iterdir()) == []


@pytest.mark.xdist_group("fallback-folder")
def test_diagnose_without_a_home_names_the_fallback_folder_without_making_it(users,
                                                                            fallback_folder):
    users.site.web.stop()
    starter = users.starter(folder="")
    run = users.run_victim(starter, "--diagnose", env=NO_HOME)
    lines = run.stdout.decode().splitlines()
    assert f"OK    working folder: {fallback_folder}" in lines, lines
    assert f"OK    log: {fallback_folder}/start.log" in lines, lines
    assert not fallback_folder.exists()
    assert list(fallback_folder.parent.glob(fallback_folder.name + "-*")) == []
