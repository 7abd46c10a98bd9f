"""-rollback against the real peers: nginx as the update server, signed builds of
the test viewer, one of which fails at once at its first start; the viewer it
replaced is kept beside it and put back."""
import hashlib

import pytest

from pki import sha256_fingerprint
from test_update import install
from update_peers import Site, stamped

ROLLBACK = " -rollback"


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def gets(site):
    return [r for r in site.web.requests() if r.startswith("GET ")]


def previous(site):
    return site.work / (site.exe.name + ".previous")


def previous_record(site):
    return site.work / (site.exe.name + ".previous.inf")


def patients(site):
    """The patient IDs the started viewers were given (the last argument)."""
    shown, last = [], None
    for word, value in site.record():
        if word == "arg":
            last = value
        elif word == "ready" and last is not None:
            shown.append(last)
            last = None
    return shown


def diagnose(site, starter):
    done = site.ns.run([starter, "--diagnose"], env=site.env, capture_output=True, timeout=120)
    return [line for line in done.stdout.decode().splitlines() if "rollback:" in line]


def installed_and_proven(site, starter):
    """v1 installed by a first call and its first start passed; returns v1 and its record."""
    v1 = site.build()
    site.publish(v1, age=7200)
    install(site, starter, v1)
    record = site.inf.read_bytes()
    assert b"\r\nproven=1\r\n" in record
    return v1, record


# How the new build fails, the words of the ERROR line
FAILURES = [(b"exit-at-start=3\n", "exit code 3"), (b"abort-at-start!\n", "signal 6")]


@pytest.mark.parametrize("failure, how", FAILURES, ids=["exit-code", "signal"])
def test_a_build_that_fails_its_first_start_is_put_back(site, failure, how):
    starter = site.starter(extra=ROLLBACK)
    v1, v1_record = installed_and_proven(site, starter)
    v2 = site.build(extra=failure)
    stamp = site.publish(v2, age=60)

    run = site.run(starter, "-patid", "2")
    assert run.rc == 0, run.log
    assert (f"ERROR: The build of {site.exe} from {stamp} ({len(v2)} bytes) failed its first "
            f"start ({how}): the previous build is put back.\n") in run.log
    assert "INFO: done.\n" in run.log, run.log
    assert "done with error." not in run.log
    # The previous build and its record are in place again, and nothing else is kept.
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    assert site.inf.read_bytes() == v1_record
    assert site.leftovers() == ["orvane64.exe.events", "orvane64.exe.refused"]
    # The next call tells the update server which build was rolled back.
    assert f"rolled-back {hashlib.sha256(v2).hexdigest()}" in \
        (site.work / "orvane64.exe.events").read_text().splitlines()
    site.wait_for("ready", 2)
    assert patients(site)[-1] == "2"
    site.stop_viewers()

    # The failed build is not fetched again while the server offers it.
    before = len(gets(site))
    run = site.run(starter, "-patid", "3")
    assert run.rc == 0, run.log
    assert "was refused earlier and is not fetched again" in run.log
    assert len(gets(site)) == before
    assert site.exe.read_bytes() == stamped(v1, "-norisport")
    site.wait_for("ready", 3)
    assert patients(site)[-1] == "3"


def test_without_rollback_a_failing_build_stays_installed(site):
    """Today's behaviour: nothing is kept or watched, the call logs "done." and ends
    with 0, though no viewer shows the patient."""
    starter = site.starter()
    v1 = site.build()
    site.publish(v1, age=7200)
    install(site, starter, v1)
    assert b"proven=" not in site.inf.read_bytes()
    v2 = site.build(extra=b"exit-at-start=3\n")
    site.publish(v2, age=60)

    run = site.run(starter, "-patid", "2")
    assert run.rc == 0, run.log
    assert "INFO: done.\n" in run.log
    assert "first start" not in run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert site.leftovers() == []
    assert patients(site) == ["1"]


def test_a_good_build_is_kept_proven_and_later_starts_are_not_watched(site):
    starter = site.starter(extra=ROLLBACK)
    v1, v1_record = installed_and_proven(site, starter)
    assert diagnose(site, starter) == [
        "OK    rollback: the installed build has passed its first start; no previous build is "
        "kept: a build that fails its first start cannot be put back"]
    v2 = site.build()
    site.publish(v2, age=60)

    run = site.run(starter, "-patid", "2")
    assert run.rc == 0, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert previous(site).read_bytes() == stamped(v1, "-norisport")
    assert previous_record(site).read_bytes() == v1_record
    assert previous(site).stat().st_mode & 0o7777 == 0o755
    assert previous_record(site).stat().st_mode & 0o7777 == 0o644
    site.wait_for("ready", 2)
    record = site.inf.read_bytes()
    assert record.count(b"proven=1") == 1
    site.stop_viewers()
    assert diagnose(site, starter) == [
        "OK    rollback: the installed build has passed its first start; the previous build is "
        f"kept ({previous(site)})"]

    # A later start leaves the record as it is and keeps the same previous build.
    run = site.run(starter, "-patid", "3")
    assert run.rc == 0, run.log
    site.wait_for("ready", 3)
    assert site.inf.read_bytes() == record
    assert previous(site).read_bytes() == stamped(v1, "-norisport")
    assert patients(site) == ["1", "2", "3"]


def test_a_failing_build_with_no_previous_build_ends_with_an_error(site):
    """A fresh workstation has nothing to put back: "done with error." and exit 1."""
    starter = site.starter(extra=ROLLBACK)
    v1 = site.build(extra=b"exit-at-start=4\n")
    site.publish(v1, age=60)
    assert diagnose(site, starter) == []  # nothing installed yet

    run = site.run(starter, "-patid", "1")
    assert run.rc == 1, run.log
    assert "failed its first start (exit code 4)" in run.log
    assert f"ERROR: No previous build of {site.exe} is kept" in run.log
    assert "done with error.\n" in run.log
    assert "INFO: done.\n" not in run.log
    assert b"proven=" not in site.inf.read_bytes()
    assert diagnose(site, starter) == [
        "OK    rollback: the installed build has not passed its first start yet: its next "
        "start is watched; no previous build is kept: a build that fails its first start "
        "cannot be put back"]


# The build the unprotected package installs: its signer, and whether the
# pinned package of the same folder starts it
PACKAGE_CASES = [("signer", True), ("other_publisher", False)]


@pytest.mark.parametrize("publisher, accepted", PACKAGE_CASES, ids=["pinned-publisher", "other"])
def test_two_packages_with_different_protections_in_one_folder(site, pki, publisher, accepted):
    """A package without protections installs a build; the "-signer" package of the
    same working folder checks it again before it starts it, and never starts one
    its own protections refuse."""
    pin = sha256_fingerprint(pki.signer.cert)
    pinned = site.starter(extra=" -signer " + pin, name="pinned")
    plain = site.starter(name="plain")
    build = site.build(signer=getattr(pki, publisher))
    site.publish(build)
    install(site, plain, build)
    assert b"checked=" not in site.inf.read_bytes()
    before = len(gets(site))

    run = site.run(pinned, "-patid", "2")
    if accepted:
        assert run.rc == 0, run.log
        assert (f"INFO: The installed viewer {site.exe} was checked again under this site's "
                "protections and meets them.\n") in run.log
        assert f"\r\nchecked=signers={pin}\r\n".encode() in site.inf.read_bytes()
        assert site.exe.read_bytes() == stamped(build, "-norisport")
        assert len(gets(site)) == before
        site.wait_for("ready", 2)
        site.stop_viewers()
        # Checked once: the next call, and the other package's, start it as it is.
        for starter, patient in ((pinned, "3"), (plain, "4")):
            run = site.run(starter, "-patid", patient)
            assert run.rc == 0, run.log
            assert "checked again" not in run.log
            site.wait_for("ready", 3 if patient == "3" else 4)
            site.stop_viewers()
        assert len(gets(site)) == before
        assert patients(site) == ["1", "2", "3", "4"]
    else:
        assert run.rc == 1, run.log
        assert (f"ERROR: The installed viewer {site.exe} was checked under weaker protections "
                "than this site's and does not meet them: The download of") in run.log
        assert "is not signed by a publisher this site accepts" in run.log
        assert "done with error.\n" in run.log
        assert not site.exe.exists()
        assert patients(site) == ["1"]
