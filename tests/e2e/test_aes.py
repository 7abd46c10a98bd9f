"""Sites that demand the encrypted parameter block: real stamped and signed starters called
with blocks that OpenSSL made, stamp-config's passphrase stamping, and start.exe under Wine."""
import hashlib
import json
import os
import re
import shutil
import subprocess

import pytest

from aes_blocks import SitePassphrases, encrypt
from conftest import BUILD, BUILD_WIN32, STAMP_CONFIG, sign, stamp

USER_NEEDS_PATIENT = 'Parameter "-patid" is required if using parameter "-user" !\n'
# What the parser and the validations before the log say; a request that passed them
# stands in the log's start line, and what the mode does with it is not looked at here.
REFUSALS = ("Unknown parameter", "Missing aes parameter!", "Invalid parameter",
            USER_NEEDS_PATIENT.rstrip("\n"))


def passed_to_the_mode(messages):
    return not any(refusal in message for message in messages for refusal in REFUSALS)
TIMESTAMP = r"\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}"


def stamp_passphrases(path, passphrases):
    return subprocess.run([STAMP_CONFIG, path, "--passphrases", passphrases.outer,
                           passphrases.sealed], capture_output=True, text=True)


@pytest.fixture(scope="module")
def site():
    return SitePassphrases()


@pytest.fixture
def aes_starter(pki, tmp_path, site):
    """A starter installed for an "-aes_only" site: configuration, passphrases, signature."""

    def make(config="-orvane -aes_only", passphrases=True, binary=BUILD / "start",
             name="start"):
        target = tmp_path / "install" / name
        target.parent.mkdir(exist_ok=True)
        shutil.copy2(binary, target)
        stamp(target, config)
        if passphrases:
            assert stamp_passphrases(target, site).returncode == 0
        sign(target, pki.signer)
        return target

    return make


def test_json_request_fills_the_record(aes_starter, run_starter, site):
    starter = aes_starter()
    # The user check of the run sequence shows that the JSON members arrived.
    user_only = site.request('{"User":"u1"}')
    run = run_starter(starter, "-aes", user_only)
    assert (run.stderr, run.rc) == (USER_NEEDS_PATIENT, 1)

    request = site.request(json.dumps({"user": "u1", "PatientID": "123456-7890",
                                       "AccessionNumber": "A1", "Other": [1]}))
    run = run_starter(starter, "-aes", request)
    assert passed_to_the_mode([run.stderr]), run.stderr
    # The request text stands in the log as it came; nothing of the passphrases.
    assert re.search(rf"{TIMESTAMP} INFO: Starting start -aes {re.escape(request)}\n", run.log)
    for secret in (site.outer, site.inner, site.sealed):
        assert secret not in run.log and secret not in run.stderr


def test_command_line_request_is_parsed_and_logged_masked(aes_starter, run_starter, site):
    starter = aes_starter("-orvane -aes_only -- -norisport")
    request = site.request(" -patid 123456-7890 -acc 2 -key geheim")
    run = run_starter(starter, "-aes", f'"{request}"', "-patid", "9")
    assert passed_to_the_mode([run.stderr]), run.stderr
    assert re.search(rf"{TIMESTAMP} INFO: Starting start -patid 123456-7890 -acc 2 -key \S+\n",
                     run.log), run.log
    assert "geheim" not in run.log


def test_encrypted_request_reaches_the_viewer(tmp_path, pki, make_starter, starter_env,
                                              aes_starter, site):
    # Needs the update server and test viewer peers of the ordinary call.
    update_peers = pytest.importorskip("update_peers")
    viewer_site = update_peers.Site(tmp_path, pki, make_starter, starter_env)
    try:
        viewer_site.publish(viewer_site.build())
        starter = aes_starter(f"-orvane -aes_only -master {viewer_site.web.url} "
                              f"-folder {viewer_site.work} -- -norisport")
        run = viewer_site.run(starter, "-aes", site.request('{"PatientID":"123456-7890"}'))
        assert run.rc == 0, run.log
        viewer_site.wait_for("ready")
        assert [v for w, v in viewer_site.record() if w == "arg"][-1] == "123456-7890"

        # The running viewer gets the next request over its control socket.
        run = viewer_site.run(starter, "-aes",
                              site.request(" -patid 234567-8901 -acc A1 -key geheim"))
        assert run.rc == 0, run.log
        viewer_site.wait_for("message")
        assert [v for w, v in viewer_site.record() if w == "message"] == \
            ["load:234567-8901:A1::"]
        assert "geheim" not in run.log

        run = viewer_site.run(starter, "-patid", "345678-9012")
        assert (run.rc, run.stderr) == (1, "Unknown parameter -patid 345678-9012\n")
        for secret in (site.outer, site.inner, site.sealed):
            assert all(secret not in value for _, value in viewer_site.record())

        # The "Terminate" key is this mode's way to close the viewers (inside the
        # site's own process namespace).
        assert viewer_site.viewers()
        run = viewer_site.run(starter, "-aes", site.request('{"Terminate":false}'))
        assert (run.rc, run.stderr) == (0, "")
        assert viewer_site.viewers() == []
    finally:
        viewer_site.close()


@pytest.mark.parametrize("arguments, message", [
    (["-patid", "123456-7890"], "Unknown parameter -patid 123456-7890\n"),
    (["123456-7890"], "Unknown parameter 123456-7890\n"),
    (["-aes"], "Unknown parameter -aes\n"),
    (["-aes", "not*base64"], "Missing aes parameter!\n"),
    (["-aes", "U2FsdGVkX1+AAAAAAAAAAA=="], "Missing aes parameter!\n"),
    (["-aes", '!{"PatientID":"1"}'], "Missing aes parameter!\n"),
    (["-aes", "@[1,2]"], "Invalid parameter \n"),
    (["-aes", "@hello", "-x"], "Invalid parameter  -x\n"),
    (["-aes", '@{"PatientID":123}'], ""),
    (["-aes", "@-patid 1 -PATID 2"], "Unknown parameter -PATID 2\n"),
    (["-aes", "@-terminate"],
     'Too many parameter.\n"-terminate" should be used as single parameter.\n'),
], ids=["plain-option", "bare-word", "aes-without-value", "bad-base64", "too-short",
        "wrong-passphrase", "array", "hello", "wrong-type", "command-line-error",
        "terminate-option"])
def test_refused_requests(aes_starter, run_starter, site, arguments, message):
    # "@text" stands for the block of that text made with the site's inner passphrase,
    # "!text" for one made with a passphrase the site does not have.
    arguments = [site.request(a[1:]) if a.startswith("@") else
                 site.foreign_request(a[1:]) if a.startswith("!") else a for a in arguments]
    run = run_starter(aes_starter(), *arguments)
    assert (run.stderr, run.rc, run.log) == (message, 1, None)


def test_unstamped_passphrases_refuse_every_block(aes_starter, run_starter, site):
    starter = aes_starter(passphrases=False)
    for plain in ['{"PatientID":"1"}', "-patid 1"]:
        run = run_starter(starter, "-aes", site.request(plain))
        assert (run.stderr, run.rc, run.log) == ("Missing aes parameter!\n", 1, None)


def test_plain_sites_do_not_decrypt(aes_starter, run_starter, site):
    request = site.request('{"PatientID":"1"}')
    run = run_starter(aes_starter("-orvane"), "-aes", request)
    assert (run.stderr, run.rc) == (f"Unknown parameter -aes {request}\n", 1)


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_stamp_config_writes_the_passphrases(starter_copy, site):
    result = stamp_passphrases(starter_copy, site)
    assert (result.returncode, result.stderr) == (0, "")
    show = subprocess.run([STAMP_CONFIG, starter_copy, "--show"], capture_output=True, text=True)
    assert show.stdout == "(not stamped)\n(passphrases stamped)\n"
    data = starter_copy.read_bytes()
    at = data.index(site.outer.encode() + b"\0")
    assert data[at + 192:at + 208] == b"ENDOFPASSPHRASES"
    assert data[at:at + 64] == site.outer.encode() + b"\0" + b"X" * (63 - len(site.outer))
    assert data[at + 64:at + 192] == site.sealed.encode() + b"\0" + b"X" * (127 - len(site.sealed))

    # New passphrases replace the old ones without a trace.
    other = SitePassphrases()
    other.sealed = encrypt("short inner", "o")
    other.outer = "o"
    assert stamp_passphrases(starter_copy, other).returncode == 0
    data = starter_copy.read_bytes()
    assert data[at:at + 192] == (b"o\0" + b"X" * 62 + other.sealed.encode() + b"\0" +
                                 b"X" * (127 - len(other.sealed)))


def refusal(outer=None, sealed=None):
    site = SitePassphrases()
    site.outer = outer(site) if outer else site.outer
    site.sealed = sealed(site) if sealed else site.sealed
    return site


@pytest.mark.parametrize("make_site, signed, message", [
    (lambda: refusal(outer=lambda s: s.outer[::-1]), False,
     "the sealed inner passphrase does not decrypt with the outer passphrase; nothing was written"),
    (lambda: refusal(sealed=lambda s: s.inner), False,
     "the sealed inner passphrase does not decrypt with the outer passphrase"),
    (lambda: refusal(sealed=lambda s: encrypt("", s.outer)), False,
     "the sealed inner passphrase decrypts to an empty text"),
    (lambda: refusal(outer=lambda s: "o" * 64), False,
     "the outer passphrase must have 1 to 63 characters"),
    (lambda: refusal(sealed=lambda s: "s" * 128), False,
     "the sealed inner passphrase must have 1 to 127 characters"),
    (SitePassphrases, True, "the file is already signed; stamp it before signing"),
], ids=["wrong-outer", "not-sealed", "empty-inner", "outer-too-long", "sealed-too-long",
        "already-signed"])
def test_stamp_config_refuses_and_leaves_the_file_alone(starter_copy, pki, make_site, signed,
                                                        message):
    site = make_site()
    if signed:
        sign(starter_copy, pki.signer)
    before = digest(starter_copy)
    result = stamp_passphrases(starter_copy, site)
    assert result.returncode != 0
    assert message in result.stderr and str(starter_copy) in result.stderr
    for secret in (site.outer, site.sealed):
        assert secret not in result.stderr
    assert digest(starter_copy) == before
    assert sorted(p.name for p in starter_copy.parent.iterdir()) == [starter_copy.name]


def test_stamp_config_refuses_files_without_a_passphrase_block(site):
    result = stamp_passphrases("/bin/true", site)
    assert result.returncode != 0 and "no passphrase block found" in result.stderr


START_EXE = BUILD_WIN32 / "start.exe"
STYLE = "00201010"


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    if not shutil.which("wine") or not START_EXE.exists():
        if os.environ.get("STARTER_REQUIRE_WINE"):
            raise RuntimeError("wine or build-win32/start.exe is missing")
        pytest.skip("wine or the Win32 build is missing")
    from update_peers import Namespace
    from wine import Wine
    prefix = Wine(tmp_path_factory.mktemp("wine-aes") / "prefix", namespace=Namespace())
    yield prefix
    prefix.close()


def test_start_exe_decrypts_with_cng(wine, aes_starter, site, tmp_path):
    logs = tmp_path / "logs"
    logs.mkdir()
    exe = aes_starter(f"-orvane -aes_only -folder {wine.path(logs)}", binary=START_EXE,
                      name="start.exe")
    log_file = logs / "start.exe.log"

    def boxes(*arguments):
        run = wine.run(exe, *arguments)
        return run, [text for text, _, _ in wine.message_boxes(run)]

    run, shown = boxes("-aes", site.request('{"user":"u1"}'))
    assert (run.returncode, shown) == (1, [USER_NEEDS_PATIENT.rstrip("\n")])

    request = site.request('{"User":"u1","PatientID":"123456-7890"}')
    run, shown = boxes("-aes", request)
    assert passed_to_the_mode(shown), shown
    log = log_file.read_bytes().decode("latin-1")
    assert f"INFO: Starting start.exe -aes {request}\r\n" in log

    run, shown = boxes("-aes", site.request(" -patid 1 -acc 2 -key geheim"))
    assert passed_to_the_mode(shown), shown
    log = log_file.read_bytes().decode("latin-1")
    assert "INFO: Starting start.exe -patid 1 -acc 2 -key " in log and "geheim" not in log
    for secret in (site.outer, site.inner, site.sealed):
        assert secret not in log

    run, shown = boxes("-aes", site.foreign_request('{"PatientID":"1"}'))
    assert (run.returncode, shown) == (1, ["Missing aes parameter!"])
    assert re.search(rb"\*\*\*\* Error 0x[0-9a-f]+ returned by BCryptDecrypt\r?\n", run.stdout)

    run, shown = boxes("-aes", "not*base64")
    assert (run.returncode, shown) == (1, ["Missing aes parameter!"])
    assert re.search(rb"^\*\*\*\* Error 0x1 returned by CryptStringToBinaryA: get size\r?\n",
                     run.stdout)

    run, shown = boxes("-patid", "1")
    assert (run.returncode, shown) == (1, ["Unknown parameter -patid 1"])
    run, shown = boxes("-aes", site.request('{"PatientID":123}'))
    assert (run.returncode, shown) == (1, [])


def test_start_exe_without_passphrases_refuses(wine, aes_starter, site):
    exe = aes_starter(passphrases=False, binary=START_EXE, name="start.exe")
    run = wine.run(exe, "-aes", site.request('{"PatientID":"1"}'))
    assert run.returncode == 1
    assert wine.message_boxes(run) == [("Missing aes parameter!", None, STYLE)]


def test_start_exe_hands_the_encrypted_request_to_the_viewer(tmp_path_factory, pki, site):
    # Needs the Win32 test viewer and the Wine site of the ordinary call.
    wine_update = pytest.importorskip("test_update_wine")
    folder = tmp_path_factory.mktemp("wine-aes-site")

    def make_starter(config, name, binary):
        target = folder / "install" / name
        target.parent.mkdir(exist_ok=True)
        shutil.copy2(binary, target)
        stamp(target, config.replace("-orvane ", "-orvane -aes_only ", 1))
        assert stamp_passphrases(target, site).returncode == 0
        sign(target, pki.signer)
        return target

    wine_site = wine_update.WineSite(folder, pki, make_starter)
    try:
        wine_site.web.publish(wine_site.path, wine_site.viewer, mtime=1.7e9)
        rc, log = wine_site.run("-aes", site.request('{"PatientID":"123456-7890"}'))
        assert rc == 0, log
        wine_site.wait_for("ready")
        assert [v for w, v in wine_site.record() if w == "arg"][-1] == "123456-7890"

        rc, log = wine_site.run("-aes", site.request("-patid 234567-8901 -acc A1"))
        assert rc == 0, log
        wine_site.wait_for("message")
        assert [v for w, v in wine_site.record() if w == "message"] == ["load:234567-8901:A1::"]

        rc, log = wine_site.run("-patid", "345678-9012")
        assert (rc, log) == (1, "")
    finally:
        wine_site.close()
