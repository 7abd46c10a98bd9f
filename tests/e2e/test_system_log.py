"""The site option -syslog: warnings, errors, every refusal (also those before the log opens) and
one outcome line per run reach syslog(3). Each run gets a mount namespace of its own whose /dev/log
is the test's datagram socket, so nothing reaches the machine's own log. The update's INFO lines
(the address asked and the attempt's result) are checked here too."""
import socket
import subprocess
import time

import pytest

from conftest import ROOT
from update_peers import Site

# The starter's /dev/log inside its namespace: a tmpfs /dev with the few devices it uses.
WITH_DEV_LOG = r'''set -e
mkdir -p "$1/dev"
mount --rbind /dev "$1/dev"
mount -t tmpfs tmpfs /dev
for n in null zero random urandom; do touch /dev/$n; mount --bind "$1/dev/$n" /dev/$n; done
touch /dev/log; mount --bind "$1/log" /dev/log
shift; exec "$@"'''


class SystemLog:
    def __init__(self, folder):
        self.folder = folder
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(str(folder / "log"))

    def run(self, command, env):
        done = subprocess.run(["unshare", "--mount", "--", "sh", "-c", WITH_DEV_LOG, "sh",
                               str(self.folder), *map(str, command)],
                              env=env, capture_output=True, timeout=60)
        return done, self.entries()

    def entries(self, wait=0.5):
        """(priority, ident, text) of every datagram received so far."""
        entries, deadline = [], time.monotonic() + wait
        self.sock.settimeout(0.1)
        while time.monotonic() < deadline:
            try:
                data = self.sock.recv(65536).decode("latin-1")
            except socket.timeout:
                continue
            # "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT"
            priority, rest = data[1:].split(">", 1)
            head, text = rest[16:].split(": ", 1)
            entries.append((int(priority), head.split("[")[0], text))
        return entries

    def close(self):
        self.sock.close()


@pytest.fixture
def syslog(tmp_path):
    log = SystemLog(tmp_path)
    yield log
    log.close()


USER_WARNING, USER_ERR, USER_INFO = 8 + 4, 8 + 3, 8 + 6
SITE = "-orvane -master http://127.0.0.1:9/ -syslog -- -norisport"


@pytest.mark.parametrize("config, signer, args, expected", [
    # The command line's refusal, before the log opens.
    (SITE, "trusted", ["-patid", "1", "stray"],
     [(USER_WARNING, "MessageBox Unknown parameter stray"),
      (USER_ERR, "done with error. (mode start-up, exit code 1)")]),
    # Line breaks of UTF-8 from outside (U+2028, U+0085) are escaped as control characters are.
    (SITE, "trusted", ["-patid", "1", "stray\u2028forged\u0085line"],
     [(USER_WARNING, "MessageBox Unknown parameter stray\\xE2\\x80\\xA8forged\\xC2\\x85line"),
      (USER_ERR, "done with error. (mode start-up, exit code 1)")]),
    # The signature check's refusal, before anything else.
    (SITE, None, ["-patid", "1"],
     [(USER_WARNING, 'MessageBox The file "{path}" is not signed.'),
      (USER_ERR, "done with error. (mode start-up, exit code 1)")]),
    # The configuration's refusal.
    ("-orvane -syslog -sfi 3 -- -norisport", "trusted", ["-patid", "1"],
     [(USER_WARNING, "MessageBox Invalid sfi value 3"),
      (USER_WARNING, "MessageBox Wrong Configuration"),
      (USER_ERR, "done with error. (mode start-up, exit code 1)")]),
    # A call that finds no viewer to start: the update's errors and the outcome.
    (SITE, "trusted", ["-patid", "1"],
     [(USER_WARNING, "get from master failed!"),
      (USER_ERR, "get from backup failed!"),
      (USER_ERR, "done with error. (mode start or hand over, exit code 1)")]),
    # The background update of a -background site: its lines are marked.
    (SITE.replace(" -syslog", " -syslog -background"), "trusted", ["--background-update"],
     [(USER_WARNING, "Background update: get from master failed!"),
      (USER_ERR, "Background update: get from backup failed!"),
      (USER_ERR, "done with error. (mode background update, exit code 1)")]),
    # The terminate mode, which reads no site block.
    (SITE, "trusted", ["-terminate"], [(USER_INFO, "done. (mode terminate, exit code 0)")]),
    # Without the option the system log hears nothing.
    ("-orvane -master http://127.0.0.1:9/ -- -norisport", "trusted", ["-patid", "1", "stray"],
     []),
])
def test_lines_that_reach_the_system_log(syslog, make_starter, starter_env, config, signer, args,
                                         expected):
    starter = make_starter(config, signer=signer)
    done, entries = syslog.run([starter, *args], starter_env)
    wanted = [(p, t.format(path=starter)) for p, t in expected]
    got = [(p, t) for p, ident, t in entries]
    assert [e for e in got if e in wanted] == wanted, got
    assert all(ident == "start" for _, ident, _ in entries)
    # Nothing but warnings and errors, and the one outcome line.
    assert [t for p, t in got if p == USER_INFO or t.startswith("done")] == \
        [t for p, t in wanted if t.startswith("done")]
    assert all("\n" not in t for _, t in got)


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def update_lines(log):
    return [line.split(" INFO: ", 1)[1] for line in log.splitlines()
            if " INFO: Update " in line]


def test_the_log_says_what_each_update_attempt_did(site, pki):
    v1 = site.build()
    site.publish(v1)
    master = site.web.url.replace("http://", "http://user:secret@")
    starter = site.starter(master=master, backup="http://127.0.0.1:9/")
    first = site.run(starter, "-patid", "1")
    assert first.rc == 0
    shown = site.web.url.rstrip("/").replace("http://", "http://********@")
    lines = update_lines(first.log)
    assert lines[0] == f"Update address {shown}/dockrunner/orvane64.exe"
    assert lines[1].startswith(f"Update result: downloaded {len(v1)} bytes in ")
    assert "secret" not in first.log
    site.wait_for("ready")
    site.stop_viewers()

    again = site.run(starter, "-patid", "2")
    assert update_lines(again.log)[1] == "Update result: already current."
    site.stop_viewers()

    # A build signed by a publisher the workstation does not trust is refused; the backup
    # does not answer.
    site.publish(site.build(signer=pki.other_ca.issue("Stranger")))
    refused = site.run(starter, "-patid", "3")
    lines = update_lines(refused.log)
    assert lines[1].startswith("Update result: refused: the download is not correctly signed")
    assert lines[2] == "Update address http://127.0.0.1:9/dockrunner/orvane64.exe"
    assert lines[3] == "Update result: failed (the lines above say why)."
    site.stop_viewers()


def test_start_exe_reports_to_the_application_event_log(tmp_path, pki):
    """Wine's ReportEventW traces each entry with its type; the source is the one the MSI
    registers."""
    import re
    import shutil
    from conftest import BUILD_WIN32, sign, stamp
    from wine import Wine
    start_exe = BUILD_WIN32 / "start.exe"
    if not shutil.which("wine") or not start_exe.exists():
        pytest.skip("no Wine build")
    wine = Wine(tmp_path / "prefix")
    results = {}
    for name, config in [("with", SITE), ("without", SITE.replace(" -syslog", ""))]:
        target = tmp_path / name / "start.exe"
        target.parent.mkdir()
        shutil.copy2(start_exe, target)
        stamp(target, config)
        sign(target, pki.signer)
        env = dict(wine.env, WINEDEBUG="+eventlog,+advapi")
        done = subprocess.run(["wine", str(target), "-patid", "1", "stray"], env=env,
                              capture_output=True, timeout=120)
        trace = done.stderr.decode("latin-1")
        results[name] = (re.findall(r'RegisterEventSourceW \(\(null\),L"([^"]*)"\)', trace),
                         re.findall(r'(warn|err|trace):eventlog:ReportEventW L"(.*)"', trace))
    sources, entries = results["with"]
    assert sources == ["ORVANE Starter"]
    assert entries == [("warn", "MessageBox Unknown parameter stray"),
                       ("err", "done with error. (mode start-up, exit code 1)")]
    assert results["without"] == ([], [])


@pytest.mark.parametrize("called_as, ident", [
    ("/opt/site/start", "start"),
    # The Debian package's link and the guide's service units call the starter so.
    ("/usr/bin/orvane-starter", "orvane-starter"),
    ("/usr/bin/orvane-relay", "orvane-relay"),
])
def test_the_name_in_the_system_log_is_the_one_called_and_the_guides(
        syslog, make_starter, starter_env, tmp_path, called_as, ident):
    starter = make_starter(SITE)
    link = tmp_path / "links" / called_as.rsplit("/", 1)[1]
    link.parent.mkdir(exist_ok=True)
    link.symlink_to(starter)
    done, entries = syslog.run([link, "-patid", "1", "stray"], starter_env)
    assert entries and all(name == ident for _, name, _ in entries), entries
    # The guide's journalctl line for this name.
    guide = (ROOT / "docs" / "integrators-guide.md").read_text()
    if ident != "start":
        assert f"as `{ident}`" in guide or f"journalctl -t {ident}" in guide
