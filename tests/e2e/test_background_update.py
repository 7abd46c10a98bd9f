"""The site option -background against nginx behind a server that answers late: the
patient is shown first, the update follows in a background copy of the starter, and the
next call starts the new build."""
import time

import pytest

from pki import sha256_fingerprint
from test_update import install
from update_peers import HangingServer, Site, stamped

HANG = 8


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    s.hanging = HangingServer(s.ns, tmp_path, 8081, 8080)
    yield s
    s.hanging.stop()
    s.close()


def messages(log, background=False):
    """The texts of the log's lines: the call's own, or the background update's."""
    texts = [line.split(": ", 1)[1] for line in log.splitlines() if ": " in line]
    return [t for t in texts if t.startswith("Background update: ") == background]


def index_of(texts, start):
    return next(i for i, t in enumerate(texts) if t.startswith(start))


def full_log(site, starter):
    return (site.work / f"{starter.name}.log").read_text(encoding="latin-1")


def viewer_pids(site):
    """The running viewers, also those whose file was replaced ("orvane64.exe (deleted)")."""
    return [pid for pid, name in site.ns.processes() if name.startswith(site.exe.name)]


def runs_installed_build(site):
    """True when the one running viewer runs the file now installed (not one it replaced)."""
    [pid] = viewer_pids(site)
    return site.ns.run(["cmp", "-s", f"/proc/{pid}/exe", site.exe]).returncode == 0


def wait_until(condition, what, timeout=90):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.1)


def installed_fresh(site, starter):
    """A fresh workstation: the call downloads before it starts, as without the option."""
    v1 = site.build()
    site.publish(v1, age=600)
    run = site.run(starter, "-patid", "1")
    assert run.rc == 0, run.log
    texts = messages(run.log)
    assert index_of(texts, "Update result: downloaded") < index_of(texts, "start ")
    assert "Background update" not in run.log
    site.wait_for("ready")
    site.stop_viewers()
    return v1


def test_the_patient_comes_first_and_the_next_call_starts_the_new_build(site):
    starter = site.starter(master=site.hanging.url, extra=" -background")
    v1 = installed_fresh(site, starter)
    v2 = site.build()
    site.publish(v2, age=60)
    site.hanging.hang(HANG)
    before = len(site.hanging.events())

    run = site.run(starter, "-patid", "2")
    assert run.rc == 0, run.log
    # The call ended before the server answered anything, with the installed build.
    assert "answered" not in site.hanging.events()[before:]
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    texts = messages(run.log)
    at = index_of(texts, "The installed viewer ")
    assert texts[at:at + 4] == [
        f"The installed viewer {site.exe} is started; its update runs in the background.",
        texts[at + 1], f"Background update of {site.exe} started.", "done."]
    assert texts[at + 1].startswith(f"start {site.exe} ")
    site.wait_for("ready", 2)

    # The background copy installs the new build and starts no viewer.
    wait_until(lambda: "Background update: ExitProcess after" in full_log(site, starter),
               "the background update")
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    background = messages(full_log(site, starter), background=True)
    assert background[0].startswith("Background update: Starting start --background-update")
    for line in ["get from master done.", "done."]:
        assert "Background update: " + line in background
    assert any(t.startswith("Background update: Update result: downloaded ") for t in background)
    # Its HEAD and GET, on one connection.
    assert site.hanging.events()[before:].count("answered") == 1
    assert len(viewer_pids(site)) == 1 and not runs_installed_build(site), (site.ns.processes(), site.record())
    site.stop_viewers()

    run = site.run(starter, "-patid", "3")
    assert run.rc == 0, run.log
    site.wait_for("ready", 3)
    assert runs_installed_build(site)


def test_two_calls_in_a_row_start_one_background_update(site):
    starter = site.starter(master=site.hanging.url, extra=" -background")
    installed_fresh(site, starter)
    v2 = site.build()
    site.publish(v2, age=60)
    site.hanging.hang(HANG)
    first = site.run(starter, "-patid", "2")
    site.wait_for("ready", 2)
    site.stop_viewers()
    second = site.run(starter, "-patid", "3")
    assert (first.rc, second.rc) == (0, 0)
    site.wait_for("ready", 3)
    assert f"INFO: An update of {site.exe} runs already; no background update is started.\n" \
        in second.log
    wait_until(lambda: site.exe.read_bytes() == stamped(v2, "-norisport"), "the new build")
    wait_until(lambda: "Background update: ExitProcess after" in full_log(site, starter),
               "the background update")
    log = full_log(site, starter)
    assert log.count("Background update of ") == 1
    assert log.count("Background update: Starting ") == 1


def test_without_the_option_the_update_comes_first(site):
    starter = site.starter(master=site.hanging.url)
    installed_fresh(site, starter)
    v2 = site.build()
    site.publish(v2, age=60)
    site.hanging.hang(HANG)
    before = len(site.hanging.events())
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0, run.log
    assert site.hanging.events()[before:].count("answered") == 1  # the HEAD and the GET
    texts = messages(run.log)
    assert index_of(texts, "Update result: downloaded") < index_of(texts, "start ")
    assert "Background update" not in run.log
    site.wait_for("ready", 2)
    assert runs_installed_build(site)


@pytest.mark.parametrize("publisher, accepted", [("signer", True), ("other_publisher", False)],
                         ids=["pinned-publisher", "other"])
def test_a_viewer_installed_under_weaker_protections_is_checked_before_it_starts(
        site, pki, publisher, accepted):
    """A package without -signer installs a build in the folder; the -background -signer
    package does not start it before its update checked it under its own protections."""
    pin = sha256_fingerprint(pki.signer.cert)
    pinned = site.starter(extra=" -background -signer " + pin, name="pinned")
    plain = site.starter(name="plain")
    build = site.build(signer=getattr(pki, publisher))
    site.publish(build)
    install(site, plain, build)
    assert b"checked=" not in site.inf.read_bytes()

    run = site.run(pinned, "-patid", "2")
    assert "Background update" not in run.log
    assert "its update runs in the background" not in run.log
    if accepted:
        assert run.rc == 0, run.log
        texts = messages(run.log)
        assert index_of(texts, f"The installed viewer {site.exe} was checked again under this "
                               "site's protections and meets them.") < index_of(texts, "start ")
        site.wait_for("ready", 2)
        site.stop_viewers()
        # Checked now: the next call leaves the update to the background.
        run = site.run(pinned, "-patid", "3")
        assert run.rc == 0, run.log
        assert f"The installed viewer {site.exe} is started; its update runs in the " \
            "background." in run.log
        site.wait_for("ready", 3)
        wait_until(lambda: "Background update: ExitProcess after" in full_log(site, pinned),
                   "the background update")
    else:
        assert run.rc == 1, run.log
        assert (f"ERROR: The installed viewer {site.exe} was checked under weaker protections "
                "than this site's and does not meet them: ") in run.log
        assert "done with error.\n" in run.log
        assert not site.exe.exists()
        time.sleep(0.5)
        assert sum(1 for w, _ in site.record() if w == "ready") == 1  # the plain call's only


SITE = "-orvane -master {url} -background -- -norisport"


@pytest.mark.parametrize("config, args, rc, stderr", [
    # A caller cannot make the switch carry a request or anything else.
    (SITE, ["--background-update", "-patid", "1"], 1, "takes no other options: -patid 1"),
    (SITE, ["--background-update", "-application_version", "5", "-folder", "{other}"], 1,
     "takes no other options: -folder"),
    (SITE, ["--background-update", "-folder", "{other}", "-folder", "{other}"], 1,
     "takes no other options: -folder"),
    (SITE, ["--background-update", "--", "-patid", "1"], 1, "takes no other options: --"),
    (SITE.replace("-orvane", "-orvane -aes_only"), ["--background-update", "-folder", "{other}"],
     1, "takes no other options: -folder"),
    (SITE.replace(" -background", ""), ["--background-update"], 1,
     "The switch --background-update is only for a site with -background"),
    # What it may carry, it uses exactly as an ordinary call would: the update, no start.
    (SITE, ["--background-update", "-folder", "{other}"], 0, ""),
], ids=["request", "order", "twice", "tail", "aes-only", "not-a-background-site", "folder"])
def test_the_switch_does_nothing_but_the_update(site, make_starter, tmp_path, config, args, rc,
                                                stderr):
    other = tmp_path / "other"
    v1 = site.build()
    site.publish(v1)
    starter = make_starter(config.format(url=site.web.url), name="start-bg")
    run = site.run(starter, *[a.format(other=other) for a in args])
    assert (run.rc, stderr in run.stderr) == (rc, True), run.stderr
    time.sleep(0.5)
    assert site.record() == [] and site.viewers() == []
    installed = other / "orvane64.exe"
    if rc == 0:
        assert installed.read_bytes() == stamped(v1, "-norisport")
        assert site.web.requests() == ["GET /dockrunner/orvane64.exe"]
    else:
        assert not other.exists() and site.web.requests() == []
