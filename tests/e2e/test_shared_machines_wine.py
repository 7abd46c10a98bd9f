"""start.exe under Wine as hospitals' Windows machines really are: arguments with
characters outside the ANSI code page, working folders outside it or too deep for a
Windows path, a double-byte code page, and a working folder that others may change.
Wine cannot show real DACL enforcement, sessions or elevation: here the folder's
access list is the one Wine derives from its mode."""
import re
import shutil
import subprocess

import pytest

from test_site_protections_wine import authenticode_build
from test_update_wine import START_EXE, windows, wine_site
from update_peers import stamped
from wine import _unescape

INSTALLED_TIME = 1_750_000_000


@pytest.fixture(scope="module")
def site(tmp_path_factory, pki):
    s = wine_site(tmp_path_factory.mktemp("wine-shared"), pki)
    # Message boxes are read from the relay trace of MessageBoxA.
    s.wine(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t",
            "REG_SZ", "/d", "user32.MessageBoxA", "/f"])
    yield s
    s.close()


def starter_for(site, folder_option, extra=""):
    return site.make_starter(f"-orvane -master {site.web.url}{folder_option}{extra} -- -norisport",
                             "start.exe", START_EXE)


# The relay trace shows the first 300 characters of a longer text, then "...".
LONG_MESSAGE_BOX = re.compile(r'Call user32\.MessageBoxA\(00000000,[0-9a-f]+ "((?:[^"\\]|\\.)*)"'
                              r'(\.\.\.)?,')


def run_traced(site, starter, *args, env=None):
    """Runs `starter`; its exit code and its message boxes' texts (a long one cut
    short, ending in "...")."""
    trace = site.folder / "relay-trace"
    with open(trace, "wb") as out:
        completed = site.ns.run(["wine", starter, *args],
                                env={**site.env, "WINEDEBUG": "+relay", **(env or {})},
                                stdout=subprocess.DEVNULL, stderr=out, timeout=180)
    text = trace.read_bytes().decode("latin-1")
    return completed.returncode, [_unescape(m[0]) + m[1] for m in LONG_MESSAGE_BOX.findall(text)]


def readies(site):
    return sum(1 for w, _ in site.record() if w == "ready")


def log_of(folder, before=0):
    path = folder / "start.exe.log"
    text = path.read_bytes().decode("latin-1") if path.exists() else ""
    return text[before:].replace("\r\n", "\n")


def viewer_command_lines(site):
    return [v.encode("latin-1").decode() for w, v in site.record() if w == "widecmdline"]


# Calling systems send what their users typed: a fullwidth quotation mark
# (U+FF02) must stay a character of the patient ID, never end it early and let
# the rest of it name another patient or add an option.
@pytest.mark.parametrize("argument, patient", [
    ("123\uff02 -patid \uff02456", "123? -patid ?456"),
    ("A\uff02 -terminate \uff02", "A? -terminate ?"),
], ids=["second-patient", "added-terminate"])
def test_lookalike_quotes_stay_inside_their_argument(site, argument, patient):
    site.stop_viewers()
    site.web.publish(site.path, site.viewer, mtime=1.7e9)
    starter_for(site, f" -folder {windows(site.work)}")
    started, ready = len(viewer_command_lines(site)), readies(site)
    rc, log = site.run("-patid", argument)
    assert rc == 0, log
    assert "INFO: done.\n" in log
    site.wait_for("ready", ready + 1)
    lines = viewer_command_lines(site)[started:]
    assert len(lines) == 1, lines
    assert lines[0].endswith(f' "{patient}"'), lines[0]
    assert " 456" not in lines[0] and '"456"' not in lines[0]
    site.stop_viewers()


def test_file_version_is_read_in_a_folder_outside_the_code_page(site, pki, tmp_path):
    # The working folder, "%ORVANE_WORK%", expands to one in "Жизнь": the file
    # versions decide between the builds, not their signing times.
    site.stop_viewers()
    work = tmp_path / "Жизнь" / "work"
    work.mkdir(parents=True)
    env = {"ORVANE_WORK": windows(work)}
    starter = starter_for(site, " -folder %ORVANE_WORK%", " -nodowngrade")
    newer = authenticode_build(site, pki.signer, INSTALLED_TIME + 100, version=(2, 0, 0, 0))
    site.web.publish(site.path, newer, mtime=1.8e9)
    completed = site.ns.run(["wine", starter, "-patid", "1"], env={**site.env, **env},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    log = log_of(work)
    assert completed.returncode == 0, log
    assert (work / site.name).read_bytes() == stamped(newer, "-norisport")
    assert b"\r\nversion=2.0.0.0\r\n" in (work / f"{site.name}.inf").read_bytes()
    site.stop_viewers()

    # Signed later, but an older version: refused.
    older = authenticode_build(site, pki.signer, INSTALLED_TIME + 200, version=(1, 5, 0, 0))
    site.web.publish(site.path, older, mtime=1.9e9)
    before = len(log_of(work))
    completed = site.ns.run(["wine", starter, "-patid", "2"], env={**site.env, **env},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    log = log_of(work, before)
    assert completed.returncode == 0, log
    assert re.search(r"ERROR: The download of .* has the file version 1\.5\.0\.0, older than the "
                     r"installed viewer's 2\.0\.0\.0, and is not used\.\n", log), log
    assert (work / site.name).read_bytes() == stamped(newer, "-norisport")
    site.stop_viewers()


def test_working_folder_too_deep_for_windows_paths_is_refused_by_name(site, tmp_path):
    deep = tmp_path / ("d" * 120) / ("e" * 120)
    starter = starter_for(site, f" -folder {windows(deep)}")
    rc, boxes = run_traced(site, starter, "-patid", "1")
    assert rc == 1
    viewer = f"{windows(deep)}\\{site.name}"
    message = (f"The working folder is too deep: paths in it would pass the limit of 259 "
               f"characters, since the viewer's path has {len(viewer)} and the starter keeps "
               f"files beside it:\n{viewer}\nChoose a shorter working folder.")
    [box] = boxes
    assert box.endswith("...") and message.startswith(box[:-3]) and len(box) > 200, box
    assert not (tmp_path / ("d" * 120)).exists()

    # A folder that leaves just the room the starter needs is used.
    room = 259 - 24 - len(f"{windows(tmp_path)}\\\\{site.name}")
    fitting = tmp_path / ("f" * room)
    starter = starter_for(site, f" -folder {windows(fitting)}")
    site.web.publish(site.path, site.viewer, mtime=2.0e9)
    rc, boxes = run_traced(site, starter, "-patid", "2")
    assert (rc, boxes) == (0, [])
    assert (fitting / site.name).read_bytes() == stamped(site.viewer, "-norisport")
    site.stop_viewers()


@pytest.fixture(scope="module")
def japanese(tmp_path_factory):
    """The environment of a Japanese Windows: Wine takes code page 932 from the
    locale, built here, so that the file names reach Linux in UTF-8."""
    if not shutil.which("localedef"):
        pytest.skip("no localedef")
    locales = tmp_path_factory.mktemp("locales")
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", locales / "ja_JP.UTF-8"],
                          capture_output=True)
    if not (locales / "ja_JP.UTF-8").exists():
        pytest.skip(f"the ja_JP locale cannot be built: {made.stderr.decode(errors='replace')}")
    return {"LOCPATH": str(locales), "LC_ALL": "ja_JP.UTF-8"}


def test_double_byte_code_page_makes_no_stray_folder(site, tmp_path, japanese):
    # In code page 932 "ソ" is 0x83 0x5C: its second byte is that of "\". Cut
    # there, the folder "…\ソ" would be made beside "…\ソフト".
    site.stop_viewers()
    parent = tmp_path / "jp"
    parent.mkdir()
    work = parent / "ソフト" / "work"
    starter = starter_for(site, "")
    site.web.publish(site.path, site.viewer, mtime=2.1e9)
    ready = readies(site)
    rc, boxes = run_traced(site, starter, "-folder", windows(work), "-patid", "3", env=japanese)
    assert (rc, boxes) == (0, [])
    assert sorted(p.name for p in parent.iterdir()) == ["ソフト"]
    log = (work / "start.exe.log").read_bytes().decode("cp932").replace("\r\n", "\n")
    assert "INFO: done.\n" in log
    assert f"{windows(work)}\\{site.name}" in log
    assert (work / site.name).read_bytes() == stamped(site.viewer, "-norisport")
    site.wait_for("ready", ready + 1)
    assert viewer_command_lines(site)[-1].startswith(f'"{windows(work)}\\{site.name}" ')
    site.stop_viewers()


def test_folder_that_others_may_change_is_refused(site, tmp_path):
    site.stop_viewers()
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o777)  # Wine's access list: everybody may create and delete files
    starter = starter_for(site, f" -folder {windows(shared)}")
    site.web.publish(site.path, site.viewer, mtime=2.2e9)
    started = len(viewer_command_lines(site))
    rc, boxes = run_traced(site, starter, "-patid", "4")
    assert rc == 1
    folder = windows(shared)
    [box] = boxes
    assert re.fullmatch(rf"The viewer is not started from the working folder {re.escape(folder)}: "
                        r".+ may create or delete files in it\.\n"
                        r"Give each user a working folder of their own\.", box), box
    log = log_of(shared)
    assert re.search(r"ERROR: The viewer is not started from the working folder "
                     rf"{re.escape(folder)}: .+ may create or delete files in it, so another user "
                     r"could swap the viewer\.", log), log
    assert len(viewer_command_lines(site)) == started
