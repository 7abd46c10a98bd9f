"""What an installed starter says about itself: --version and --help (no log, no download, no
viewer), and --diagnose, which checks a site's setup against a real nginx and changes nothing."""
import os
import re
import shutil

import pytest

from conftest import BUILD_WIN32, sign, stamp
from update_peers import VIEWER_PATH, Nginx, Site

VERSION = re.compile(r"^start \d+\.\d+\.\d+( \(commit [0-9a-f]{7,}(-modified)?\))?"
                     r" site ([0-9a-f]{12}|unstamped)\n$")


@pytest.mark.parametrize("config, signer", [
    ("-orvane -master http://127.0.0.1:9/ -- -norisport", "trusted"),
    (None, None),  # neither stamped nor signed: it still says what it is
])
def test_version_and_help_start_nothing(make_starter, run_starter, starter_env, config, signer):
    starter = make_starter(config, signer=signer)
    temp = starter_env["TMPDIR"]
    version = run_starter(starter, "--version")
    assert version.rc == 0 and version.stderr == ""
    assert VERSION.match(version_stdout(starter, starter_env, "--version"))
    usage = version_stdout(starter, starter_env, "--help")
    assert usage.startswith("usage: start -patid ID") and "integrators-guide.md" in usage
    assert os.listdir(temp) == []  # no log, no folder, no download


def version_stdout(starter, env, argument):
    import subprocess
    done = subprocess.run([starter, argument], env=env, capture_output=True, timeout=30)
    assert done.returncode == 0
    return done.stdout.decode()


@pytest.mark.parametrize("arguments", [["--version", "-patid", "1"], ["-patid", "--version"]])
def test_version_only_as_the_only_argument(make_starter, run_starter, arguments):
    run = run_starter(make_starter("-orvane -master http://127.0.0.1:9/ -- -norisport"),
                      *arguments)
    assert "start 1." not in run.stderr
    assert run.log is not None  # an ordinary run, with its log


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def diagnose(site, starter, env=None):
    done = site.ns.run([starter, "--diagnose"], env={**site.env, **(env or {})},
                       capture_output=True, timeout=120)
    lines = done.stdout.decode().splitlines()
    return done.returncode, {line.split(":", 1)[0][6:]: line for line in lines}


def snapshot(folder):
    return {p.name: (p.stat().st_ino, p.stat().st_mtime_ns, p.stat().st_size)
            for p in folder.iterdir()}


def test_diagnose_passes_on_a_working_site_and_changes_nothing(site, pki):
    v1 = site.build()
    site.publish(v1)
    starter = site.starter(master=site.web.url.replace("http://", "http://u:secret@"))
    assert site.run(starter, "-patid", "1").rc == 0
    site.wait_for("ready")
    before = snapshot(site.work)
    requests_before = len(site.web.requests())

    rc, lines = diagnose(site, starter)
    assert rc == 0, "\n".join(lines.values())
    assert list(lines) == ["signature", "site block", "site check", "trust store",
                           "working folder", "log", "master", "backup", "viewer",
                           "control port 10200"]
    assert all(line.startswith("OK    ") for line in lines.values())
    assert "signer CodeSigner, certificate valid until 20" in lines["signature"]
    assert "u:********@" in lines["site block"] and "secret" not in "".join(lines.values())
    assert str(pki.ca.cert) in lines["trust store"]
    assert lines["working folder"].endswith(str(site.work))
    assert "status 200, Last-Modified " in lines["master"] and "direct (-noproxy)" not in \
        lines["master"]
    assert "current with the master" in lines["viewer"] and "signed at 20" in lines["viewer"]
    assert "held by the viewer orvane64.exe" in lines["control port 10200"]

    assert snapshot(site.work) == before  # no log line, no record, no download
    assert site.web.requests()[requests_before:] == ["HEAD /" + VIEWER_PATH]

    site.publish(site.build(), age=60)  # another Last-Modified than the installed build's
    rc, lines = diagnose(site, starter)
    assert rc == 0 and "the next call updates it" in lines["viewer"]
    site.stop_viewers()


@pytest.mark.parametrize("change, topic, reason", [
    # The viewer is not where the site's master says.
    (dict(master_path="nothing/"), "master", "status 404"),
    # Nothing listens there.
    (dict(master="http://127.0.0.1:9/"), "master", "nothing answers at 127.0.0.1:9"),
    # An answer without the viewer: only a 200 says that it is there.
    (dict(master="http://127.0.0.1:8081/", no_content=True), "master", "status 204"),
    # stamp-config --check refuses the block (written around it).
    (dict(extra=" -sfi 3"), "site check", '"-sfi 3": the starter refuses this value'),
    (dict(signer=None), "signature", "is not signed"),
])
def test_diagnose_names_each_fault(site, tmp_path, change, topic, reason):
    site.publish(site.build())
    if change.get("no_content"):
        Nginx(site.ns, tmp_path / "no-content", port=8081,
              directives="location / { return 204; }")
    master = change.get("master") or site.web.url + change.get("master_path", "")
    config = f"-orvane -master {master}{change.get('extra', '')} -folder {site.work} -- -norisport"
    starter = site._make_starter(config, signer=change.get("signer", "trusted"))
    rc, lines = diagnose(site, starter)
    assert rc == 1
    assert lines[topic].startswith("FAIL  ") and reason in lines[topic], lines[topic]
    assert " Fix: " in lines[topic]
    assert sum(line.startswith("FAIL") for line in lines.values()) == 1, lines
    assert os.listdir(site.work) == []


@pytest.mark.parametrize("days, renew", [(10, True), (60, False)],
                         ids=["ends-in-10-days", "ends-in-60-days"])
def test_diagnose_asks_for_a_new_signer_certificate_before_it_ends(site, pki, days, renew):
    from datetime import datetime, timedelta, timezone
    now = datetime.now(timezone.utc)
    stamp_of = lambda moment: moment.strftime("%Y%m%d%H%M%SZ")  # noqa: E731
    signer = pki.ca.issue_dated(f"EndsIn{days}Days", stamp_of(now - timedelta(days=1)),
                                stamp_of(now + timedelta(days=days)))
    site.publish(site.build())
    config = f"-orvane -master {site.web.url} -folder {site.work} -- -norisport"
    rc, lines = diagnose(site, site._make_starter(config, signer=signer))
    assert rc == 0, "\n".join(lines.values())
    line = lines["signature"]
    assert line.startswith("OK    ") and f"signer EndsIn{days}Days" in line, line
    assert ("(renew it and re-sign soon)" in line) == renew, line


def test_diagnose_names_who_holds_the_control_port(site):
    site.publish(site.build())
    starter = site.starter()
    holder = site.ns.popen(["python3", "-c", "import socket,time; s=socket.socket(); "
                            "s.bind(('127.0.0.1', 10200)); s.listen(); time.sleep(60)"])
    try:
        site.ns.wait_for_port(10200)
        rc, lines = diagnose(site, starter)
    finally:
        holder.kill()
        holder.wait()
    assert rc == 1
    line = lines["control port 10200"]
    assert line.startswith("FAIL  ") and "held by python3" in line and "not by a viewer" in line


START_EXE = BUILD_WIN32 / "start.exe"


@pytest.mark.skipif(not shutil.which("wine") or not START_EXE.exists(), reason="no Wine build")
def test_start_exe_prints_its_version_to_the_caller(tmp_path, pki):
    from wine import Wine
    wine = Wine(tmp_path / "prefix")
    target = tmp_path / "start.exe"
    shutil.copy2(START_EXE, target)
    stamp(target, "-orvane -master http://127.0.0.1:9/ -- -norisport")
    sign(target, pki.signer)
    done = wine.run(target, "--version", trace=True)
    assert done.returncode == 0
    assert VERSION.match(done.stdout.decode().replace("\r\n", "\n").replace("start.exe", "start"))
    assert wine.message_boxes(done) == []
    assert not (tmp_path / "start.exe.log").exists()


def test_diagnose_names_the_private_folder_without_making_it(make_starter, starter_env, tmp_path):
    import subprocess
    starter = make_starter("-orvane -master http://127.0.0.1:9/ -- -norisport")
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in starter_env.items() if k not in ("TMPDIR", "XDG_CACHE_HOME")}
    env["HOME"] = str(home)
    done = subprocess.run([starter, "--diagnose"], env=env, capture_output=True, timeout=60)
    lines = done.stdout.decode().splitlines()
    assert f"OK    working folder: {home}/.cache/orvane-starter" in lines
    assert f"OK    log: {home}/.cache/orvane-starter/start.log" in lines
    assert list(home.iterdir()) == []
