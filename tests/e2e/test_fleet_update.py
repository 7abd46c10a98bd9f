"""A site's fleet against nginx: "-phased" waves by the machine's ID, a refused
build on a fresh workstation, and a damaged viewer on disk.

The machine's ID is the file /etc/machine-id as the starter sees it: each call
runs in a mount namespace of its own in which a test file is bind-mounted there,
so that nothing a caller could set chooses the group."""
import hashlib
import re
import time
from pathlib import Path

import pytest

from test_update import install
from update_peers import (VIEWER_PATH, SiteRun, fleet_requests, fleet_site, installed_record,
                          stamped)


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = fleet_site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def group_of(machine_id):
    """The group as the guide documents it: SHA-256 of the ID, first eight bytes
    big-endian, modulo 7 (the line end does not count)."""
    return int.from_bytes(hashlib.sha256(machine_id.strip().encode()).digest()[:8], "big") % 7


# Machine IDs (as systemd writes them, with the line end) of groups 0, 1, 3 and 6.
MACHINE_IDS = {
    0: "00000000000000000000000000000001\n",
    1: "00000000000000000000000000000005\n",
    3: "00000000000000000000000000000006\n",
    6: "ffffffffffffffffffffffffffffffff\n",
}


def as_machine(site, machine_id, command):
    """`command` on a machine whose /etc/machine-id holds `machine_id`."""
    id_file = site.tmp_path / f"machine-id-{hashlib.sha1(machine_id.encode()).hexdigest()}"
    id_file.write_text(machine_id)
    script = 'mount --bind "$0" /etc/machine-id && exec "$@"'
    return site.ns.run(["unshare", "--mount", "sh", "-c", script, id_file, *command],
                       env=site.env, capture_output=True, timeout=120)


def run_as_machine(site, starter, machine_id, *args):
    """One call of `starter` on that machine."""
    log_path = site.work / f"{Path(starter).name}.log"
    before = log_path.stat().st_size if log_path.exists() else 0
    return SiteRun(as_machine(site, machine_id, [starter, *args]), log_path, before)


def diagnosis(site, starter, machine_id="00000000000000000000000000000001\n"):
    """The lines of --diagnose on that machine, by topic."""
    lines = as_machine(site, machine_id, [starter, "--diagnose"]).stdout.decode().splitlines()
    return {line.split(":", 1)[0][6:]: line for line in lines}


def test_machine_ids_fall_into_the_documented_groups():
    assert {group: group_of(machine_id) for group, machine_id in MACHINE_IDS.items()} == \
        {group: group for group in MACHINE_IDS}


PHASED_CASES = [
    # (group, the new build's age in hours, taken)
    (0, 1, True),
    (1, 1, False),
    (3, 1, False),
    (6, 1, False),
    (1, 8 * 24, True),
    (6, 8 * 24, True),
    # Group 3 under -phased 24 waits 72 hours.
    (3, 71, False),
    (3, 73, True),
]


@pytest.mark.parametrize("group, age_hours, taken", PHASED_CASES,
                         ids=[f"group{g}-{a}h" for g, a, _ in PHASED_CASES])
def test_phased_new_build_reaches_a_group_after_its_waves(site, group, age_hours, taken):
    machine_id = MACHINE_IDS[group]
    starter = site.starter(extra=" -phased 24")
    v1 = site.build()
    site.publish(v1, age=30 * 24 * 3600)
    # A workstation without a viewer takes the build at once, whatever its group.
    run = run_as_machine(site, starter, machine_id, "-patid", "1")
    assert run.rc == 0, run.log
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    site.wait_for("ready")
    site.stop_viewers()

    v2 = site.build()
    stamp = site.publish(v2, age=age_hours * 3600)
    record = site.inf.read_bytes()
    run = run_as_machine(site, starter, machine_id, "-patid", "2")
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    site.wait_for("ready", 2)
    # Every request of a -phased site names the machine's group.
    assert {h["group"] for _, h in fleet_requests(site.tmp_path / "web" / "fleet.log")} == \
        {str(group)}
    waiting = re.findall(r"INFO: The new build on the server for .* \((.*)\) reaches this "
                         r"machine's group (\d) of -phased 24 at (.*); the installed viewer is "
                         r"started until then\.\n", run.log)
    if taken:
        assert site.exe.read_bytes() == stamped(v2, "-norisport")
        assert site.inf.read_bytes() == installed_record(stamp, "-norisport", v2)
        assert waiting == []
    else:
        assert site.exe.read_bytes() == stamped(v1, "-norisport")
        assert site.inf.read_bytes() == record
        reaches = time.strftime("%Y-%m-%d %H:%M:%S UTC",
                                time.gmtime((site.web.root / VIEWER_PATH).stat().st_mtime
                                            + group * 24 * 3600))
        assert waiting == [(stamp, str(group), reaches)], run.log
        assert "GET /" + VIEWER_PATH not in site.web.requests()[1:]
        lines = diagnosis(site, starter, machine_id)
        assert lines["phased"] == (f"OK    phased: this machine is in group {group} of 0 to 6: "
                                   f"it takes a new build {group * 24} hours after the build's "
                                   f"Last-Modified (-phased 24)")
        assert lines["viewer"].endswith(
            f", the master has another build ({stamp}): this machine's group takes it at "
            f"{reaches} (-phased), the installed viewer is started until then"), lines["viewer"]
        # No download began, and none is left behind.
        assert site.leftovers() == []


def test_a_refused_build_costs_a_fresh_workstation_one_download(site):
    unsigned = site.build(signer=False)
    stamp = site.publish(unsigned)
    starter = site.starter()
    runs = [site.run(starter, "-patid", str(i)) for i in range(3)]
    assert [r.rc for r in runs] == [1, 1, 1], runs[-1].log
    assert site.web.requests().count("GET /" + VIEWER_PATH) == 1, site.web.requests()
    assert "ERROR: The download of " in runs[0].log, runs[0].log
    box = (rf"WARNING: MessageBox The viewer's build on the server \({stamp}, {len(unsigned)} "
           rf"bytes\) was refused, and no viewer is installed on this computer:\n"
           rf"the download is not correctly signed \(0x[0-9a-f]+\)")
    # The call that downloaded the build logs its refusal; each later one also says it in a
    # message box, once, after the update as a whole failed.
    assert not re.search(box, runs[0].log), runs[0].log
    for run in runs[1:]:
        assert len(re.findall(box, run.log)) == 1, run.log
        assert run.log.index("ERROR: get from backup failed!") < run.log.index("MessageBox")
        assert re.search(
            rf"ERROR: The build on the server for {re.escape(str(site.exe))} \({stamp}, "
            rf"{len(unsigned)} bytes\) was refused earlier and is not fetched again, and no "
            rf"viewer is installed to start instead: the download is not correctly signed "
            rf"\(0x[0-9a-f]+\)\n", run.log), run.log
        assert "INFO: done with error.\n" in run.log
        assert "Update result: refused: refused earlier: the download is not correctly signed" \
            in run.log
    assert not site.exe.exists()
    # A new build on the server is fetched at the next call.
    good = site.build()
    site.publish(good, age=60)
    run = site.run(starter, "-patid", "4")
    assert run.rc == 0, run.log
    assert site.exe.read_bytes() == stamped(good, "-norisport")
    assert site.leftovers() == []


# (what the record holds, fetched again)
DAMAGE_CASES = [
    ("this starter's", True),
    # An older starter's record has no size: the file is not recognised as damaged.
    ("older starter's", False),
]


@pytest.mark.parametrize("record, fetched", DAMAGE_CASES, ids=["sized-record", "old-record"])
def test_a_damaged_viewer_is_fetched_again(site, record, fetched):
    v1 = site.build()
    stamp = site.publish(v1)
    starter = site.starter()
    install(site, starter, v1)
    if record == "older starter's":
        site.inf.write_bytes(f"{stamp}\r\n".encode() + site.inf.read_bytes().split(b"\r\n")[-1])
    site.exe.write_bytes(b"damaged")  # 7 bytes: no longer the installed viewer
    installed = len(stamped(v1, "-norisport"))
    if fetched:
        assert diagnosis(site, starter)["viewer"].endswith(
            f"(7 bytes), but {installed} bytes were installed: the next call downloads it again")
    run = site.run(starter, "-patid", "2")
    if fetched:
        assert run.rc == 0, run.log
        assert f"WARNING: {site.exe} has 7 bytes, but {installed} were installed: it is " \
               f"downloaded again.\n" in run.log
        assert site.exe.read_bytes() == stamped(v1, "-norisport")
        assert site.inf.read_bytes() == installed_record(stamp, "-norisport", v1)
        # The HEAD of --diagnose, then the forced download: no HEAD first.
        assert site.web.requests()[1:] == ["HEAD /" + VIEWER_PATH, "GET /" + VIEWER_PATH]
        site.wait_for("ready", 2)
    else:
        assert run.rc == 1, run.log
        assert site.exe.read_bytes() == b"damaged"
        assert site.web.requests()[1:] == ["HEAD /" + VIEWER_PATH]


def test_a_fresh_workstation_refused_by_the_master_is_served_by_the_backup(site):
    """The message box waits for the update as a whole: a backup with a good build
    starts the patient without one."""
    unsigned = site.build(signer=False)
    site.publish(unsigned)
    good = site.build()
    site.web.publish("alt/" + VIEWER_PATH, good, mtime=time.time() - 60)
    starter = site.starter(backup=site.web.url + "alt/")
    for patient in ("1", "2"):
        run = site.run(starter, "-patid", patient)
        assert run.rc == 0, run.log
        assert "MessageBox" not in run.log, run.log
        assert site.exe.read_bytes() == stamped(good, "-norisport")
        site.wait_for("ready", int(patient))
        site.stop_viewers()
