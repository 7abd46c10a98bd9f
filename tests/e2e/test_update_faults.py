"""Faults around an update in the test's own mount namespace: a full disk, a
read-only folder, a starter killed mid-download, and the order of flushes and
renames that keeps the viewer whole after a power cut."""
import os
import re
import subprocess
import time
from pathlib import Path

import pytest

from update_peers import VIEWER_PATH, Nginx, Site, installed_record, stamped


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def install(site, data):
    site.publish(data)
    run = site.run(site.starter(), "-patid", "1")
    assert run.rc == 0, run.log
    site.wait_for("ready")
    site.stop_viewers()


def inside(site, path):
    """`path` as the namespace sees it, mounts included."""
    return Path(f"/proc/{site.ns.pid}/root{path}")


def mount(site, *args):
    site.ns.run(["mount", *map(str, args)], check=True)


def full_disk(site, tmp_path):
    """The working folder is a small tmpfs holding the installed viewer, filled up."""
    saved = {p.name: p.read_bytes() for p in site.work.iterdir()}
    size = sum(len(b) for b in saved.values()) + (1 << 20)
    mount(site, "-t", "tmpfs", "-o", f"size={size}", "tmpfs", site.work)
    view = inside(site, site.work)
    for name, data in saved.items():
        (view / name).write_bytes(data)
    (view / "orvane64.exe").chmod(0o755)
    # Room for the log and a few pages, not for a download.
    site.ns.run(["sh", "-c", f"dd if=/dev/zero of={site.work}/filler bs=4k 2>/dev/null; "
                             f"rm -f {site.work}/filler; "
                             f"dd if=/dev/zero of={site.work}/filler bs=4k count=$(( "
                             f"$(stat -f -c %a {site.work}) - 8 )) 2>/dev/null"])
    return view, "There is not enough space on the disk.", "write"


def read_only_folder(site, tmp_path):
    """The working folder is bound read-only; only the log stays writable."""
    log = site.work / "start.log"
    log.touch()
    writable_log = tmp_path / "writable.log"
    writable_log.write_bytes(log.read_bytes())
    mount(site, "--bind", site.work, site.work)
    mount(site, "--bind", writable_log, log)
    mount(site, "-o", "remount,bind,ro", site.work)
    return inside(site, site.work), "The media is write protected.", "create"


@pytest.mark.parametrize("fault, resume", [(full_disk, False), (read_only_folder, False),
                                           (full_disk, True), (read_only_folder, True)],
                         ids=["full", "read-only", "full-resume", "read-only-resume"])
def test_previous_viewer_survives_and_the_log_says_why(site, tmp_path, fault, resume):
    v1 = site.build()
    install(site, v1)
    view, reason, verb = fault(site, tmp_path)
    before = (view / "orvane64.exe").read_bytes()
    assert before == stamped(v1, "-norisport")
    site.publish(site.build(extra=os.urandom(3 << 20)), age=60)
    run = site.run(site.starter(extra=" -resume" if resume else ""), "-patid", "2")
    log = (view / "start.log").read_text()[-4000:]
    assert (run.rc, run.stderr) == (0, ""), log
    assert (view / "orvane64.exe").read_bytes() == before
    # With -resume the body goes to the kept part, when it can be made.
    written = r"resume" if resume and verb == "write" else r"part-\d+-\d+"
    assert re.search(rf"ERROR: Can not {verb} {re.escape(str(site.work))}/orvane64\.exe\."
                     rf"{written}: {re.escape(reason)}\n", log), log
    assert "ERROR: get from backup failed!\n" in log
    # Nothing is kept that could fill the disk again.
    assert [p.name for p in view.iterdir() if ".part-" in p.name or ".resume" in p.name] == []
    site.wait_for("ready", 2)  # the previous viewer is started


def test_killed_download_is_swept_by_the_next_update_not_while_written(site, tmp_path):
    site.web.stop()
    slow = Nginx(site.ns, tmp_path / "slow", port=8080, rate="1m")
    v2 = site.build(extra=os.urandom(3 << 20))
    slow.publish(VIEWER_PATH, v2, mtime=time.time() - 60)
    # Ordinary calls of one folder take turns (the start lock): the plain viewer
    # start of a -viewer site takes none, so a second update runs beside the first.
    starter = site.starter(extra=" -viewer")

    def parts():
        return sorted(p for p in site.leftovers() if p.startswith("orvane64.exe.part-"))

    def start(patient):
        return subprocess.Popen(site.command(starter, "-patid", patient), env=site.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_for_parts(check):
        deadline = time.monotonic() + 10
        while not check(parts()) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert check(parts()), parts()

    killed = start("1")
    wait_for_parts(lambda found: len(found) == 1)
    site.ns.run(["pkill", "-KILL", "-x", "start"], check=True)
    killed.wait(timeout=10)
    left = parts()
    assert len(left) == 1

    # The next update removes what the killed starter left ...
    writing = start("2")
    wait_for_parts(lambda found: len(found) == 1 and found != left)
    # ... but not what another starter is still writing: both installs succeed.
    third = site.run(starter, "-patid", "3")
    assert third.rc == 0
    assert writing.wait(timeout=60) == 0
    log = (site.work / "start.log").read_text()
    assert "Can not" not in log and log.count("INFO: get from master done.\n") == 2, log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert site.inf.read_bytes() == \
        installed_record(slow.last_modified(VIEWER_PATH), "-norisport", v2)
    assert site.leftovers() == []
    slow.stop()


def test_flushes_come_before_and_after_each_rename(site, tmp_path):
    site.publish(site.build())
    trace = tmp_path / "trace"
    run = site.ns.run(["strace", "-f", "-qq", "-o", trace, "-e",
                       "trace=openat,open,fsync,fdatasync,fchmod,rename,renameat,renameat2,close",
                       site.starter(), "-patid", "1"],
                      # LeakSanitizer cannot run under ptrace.
                      env={**site.env, "ASAN_OPTIONS": "detect_leaks=0"}, capture_output=True)
    assert run.returncode == 0
    calls = [line.split(None, 1)[1] for line in trace.read_text().splitlines()
             if " " in line and not line.split(None, 1)[1].startswith(("+++", "---"))]

    def index(pattern, start=0):
        for i in range(start, len(calls)):
            if re.search(pattern, calls[i]):
                return i
        raise AssertionError(f"no {pattern} after call {start}:\n" + "\n".join(calls[start:]))

    folder = re.escape(str(site.work))
    for name in ("orvane64.exe", "orvane64.exe.inf"):
        created = index(rf'open(at)?\(.*"{folder}/{re.escape(name)}\.part-\d+-\d+", '
                        r'[^)]*O_EXCL[^)]*O_NOFOLLOW[^)]*, 0600\) = (\d+)')
        fd = re.search(r"= (\d+)$", calls[created]).group(1)
        flushed = index(rf"^f(data)?sync\({fd}\)", created)
        renamed = index(rf'rename(at2?)?\(.*"{folder}/{re.escape(name)}\.part-\d+-\d+", '
                        rf'.*"{folder}/{re.escape(name)}"', created)
        assert flushed < renamed
        # Private while written: the final mode comes only just before the rename.
        modes = [m.group(1) for c in calls[created:renamed]
                 if (m := re.match(rf"fchmod\({fd}, (0\d+)\)", c))]
        assert modes == ["0600", "0755" if name == "orvane64.exe" else "0644"], modes
        opened = index(rf'open(at)?\(.*"{folder}", [^)]*O_DIRECTORY[^)]*\) = (\d+)', renamed)
        folder_fd = re.search(r"= (\d+)$", calls[opened]).group(1)
        index(rf"^fsync\({folder_fd}\)", opened)
    site.wait_for("ready")


def test_a_failed_flush_of_the_folder_after_the_rename_is_an_error(site):
    """The viewer's rename is made durable by a flush of its folder; when that flush
    fails, the install is not done and no record of it is written."""
    site.publish(site.build())
    # The starter's flushes, in order: the new viewer, then its folder.
    run = site.ns.run(["strace", "-f", "-qq", "-o", "/dev/null",
                       "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2",
                       site.starter(), "-patid", "1"],
                      env={**site.env, "ASAN_OPTIONS": "detect_leaks=0"}, capture_output=True)
    log = (site.work / "start.log").read_text()
    assert re.search(rf"ERROR: Can not replace {re.escape(str(site.work))}/orvane64\.exe with "
                     rf"{re.escape(str(site.work))}/orvane64\.exe\.part-\d+-\d+: ", log), log
    assert not site.inf.exists(), log
    assert run.returncode in (0, 1), run.stderr


def test_a_start_lock_the_system_cannot_take_is_passed_by_with_a_warning(site):
    """flock fails on the lock file for another reason than a holder (no locks on
    that file system): the call goes on without the lock, and says so."""
    site.publish(site.build())
    # The start lock is the call's first flock.
    run = site.ns.run(["strace", "-f", "-qq", "-o", "/dev/null",
                       "-e", "trace=flock", "-e", "inject=flock:error=ENOLCK:when=1",
                       site.starter(), "-patid", "1"],
                      env={**site.env, "ASAN_OPTIONS": "detect_leaks=0"}, capture_output=True)
    log = (site.work / "start.log").read_text()
    assert run.returncode == 0, (run.stderr, log)
    assert f"WARNING: The start lock {site.work}/orvane64.exe.lock could not be taken; this " \
           "call goes on without it.\n" in log, log
    assert "INFO: get from master done.\n" in log, log
    site.wait_for("ready")


@pytest.mark.parametrize("stem", ["orvane64.exe", "orvane64.exe.inf"], ids=["viewer", "record"])
def test_stale_temporary_files_of_a_killed_starter_are_swept(site, stem):
    site.publish(site.build())
    # As a killed starter leaves it: the user's own, and nobody holds it locked.
    stale = site.work / f"{stem}.part-4242-0"
    stale.write_bytes(b"half written")
    stale.chmod(0o600)
    run = site.run(site.starter(), "-patid", "1")
    assert run.rc == 0, run.log
    assert site.leftovers() == [], run.log
    site.wait_for("ready")
