"""The real, stamped and signed starter: the validations of a run in their order,
the working folder and the log."""
import re

import pytest

from conftest import block_offset

# No message on standard error: the plain start ends with 0 even when no viewer
# could be started; the ordinary call then ends with 1 ("done with error.").
STARTED = ""
TIMESTAMP = r"\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}"
RENAME = ("Die Anwendung darf nicht umbenannt werden!\nBitte benennen Sie die Datei\n\n"
          "    start\n\n wieder um in\n\n    viewer-start\n")

DEEP = "/nonexistent/" + "/".join(["d" * 200] * 21)

# config, arguments, message(s) on standard error, exit code, whether the log opened
CASES = [
    ("-orvane", ["-terminate", "-patid", "1"],
     'Too many parameter.\n"-terminate" should be used as single parameter.\n', 1, False),
    ("-foo", ["-epicfolder", "x"], "Parameter -epicfolder is not supported\n", 1, False),
    # The folder check looks at the command line only: the site block is read after it.
    ("-epicfolder x", ["-patid", "1"], STARTED, 1, True),
    ("-orvane -foo", ["-patid", "1"], "Wrong Configuration\n", 1, False),
    ("-sfi 1", [], "Invalid sfi value 1\nWrong Configuration\n", 1, False),
    ("-httpbridgeport 70000", [], "Invalid httpbridgeport 70000\nWrong Configuration\n", 1, False),
    ("-orvane", ["-batch", "-mode", "x", "stray"],
     "The following parameters are not supported:\n  -batch -mode \n", 1, False),
    # With -cwapitool the unsupported options pass and the fixed user needs a patient ID.
    ("-cwapitool -opengl -raster", ["-batch", "-mode", "x"], "Wrong Graphic Configuration\n", 1,
     False),
    ("-cwapitool", ["-batch", "-nop"],
     'Parameter "-patid" is required if using parameter "-user" !\n', 1, False),
    ("-bridge", ["123456", "x", "host"], "Invalid PatientID\n", 1, False),
    ("-orvane", ["-patid", "1", "stray"], "Unknown parameter stray\n", 1, False),
    ("-fixedname viewer-start -opengl -raster", [], RENAME, 0, False),
    ("-fixedname Start -opengl -raster", [],
     RENAME.replace("viewer-start", "Start"), 0, False),
    ("-opengl -raster -x32 -x64", [], "Wrong Graphic Configuration\n", 1, False),
    ("-x32 -x64", ["-user", "u"], "Wrong Processor Configuration\n", 1, False),
    ("-x32", ["-user", "u"], 'Parameter "-patid" is required if using parameter "-user" !\n', 1,
     False),
    ("-orvane", ["-user", "u", "-patid", "1", "-host", "h"],
     'Parameter "-user" is not supported if orvane runs on a remote machine!\n', 1, False),
    ("-ext beta", [], 'Parameter "-orvane" is required if using parameter "-ext" !\n', 1, False),
    ("-orvane -appl v.exe", [],
     'Parameter "-appl" is not supported if using parameter "-orvane" !\n', 1, False),
    ("-sap -orvane", ["-user", "u"], STARTED, 1, True),
    ("-fixedname start -orvane", ["-patid", "1"], STARTED, 1, True),
    ("-viewer -appl v.exe", [], STARTED, 0, True),
    # The bridge, the relay listener, sender and local form have tests of their own in
    # namespaces (test_http_bridge.py, test_relay.py, test_services_viewer.py).
    # A working folder too deep for the system's paths, named with the limit (the
    # message box holds 4095 characters).
    ("-appl v.exe", ["-folder", DEEP, "-patid", "1"],
     (f"The working folder is too deep: paths in it would pass the limit of 4095 characters, "
      f"since the viewer's path has {len(DEEP) + 6} and the starter keeps files beside it:\n"
      f"{DEEP}/v.exe\nChoose a shorter working folder.")[:4095] + "\n", 1, False),
    # An explicitly empty third argument counts as a host: the sender's form.
    ("-orvane -bridge", ["1234567", "x", ""], "Can not access IP: \n", 1, True),
]


@pytest.mark.parametrize("config, args, stderr, rc, logged", CASES,
                         ids=[f"{i}:{(c[2] or 'started').splitlines()[0][:30]}"
                              for i, c in enumerate(CASES)])
def test_validation_in_order(make_starter, run_starter, config, args, stderr, rc, logged):
    run = run_starter(make_starter(config), *args)
    assert (run.stderr, run.rc) == (stderr, rc)
    assert (run.log is not None) == logged


def test_unstamped_starter_is_the_wrong_version(make_starter, run_starter):
    run = run_starter(make_starter(None), "-patid", "1")
    assert (run.stderr, run.rc, run.log) == ("Wrong Version\n", 1, None)


def test_broken_block_end(make_starter, run_starter):
    def break_end_marker(data):
        at = block_offset(data) + 512
        return data[:at] + b"ENDOFMAM" + data[at + 8:]

    run = run_starter(make_starter("-orvane", patch=break_end_marker), "-patid", "1")
    assert (run.stderr, run.rc) == ("Broken Configuration\n", 1)


def test_parser_failures_end_the_run(make_starter, run_starter):
    starter = make_starter("-orvane")
    for args, message in [(["-PATID", "1"], "Unknown parameter -PATID 1\n"),
                          (["-port", "0"], "Invalid port 0\n"),
                          (list("abcdef"), "Unknown parameter f\n")]:
        run = run_starter(starter, *args)
        assert (run.stderr, run.rc, run.log) == (message, 1, None)


def test_encrypted_parameter_sites_refuse_an_undecryptable_block(make_starter, run_starter):
    run = run_starter(make_starter("-orvane -aes_only"), "-aes", "AAAA")
    assert run.rc == 1
    assert run.stderr == "Missing aes parameter!\n"


def test_log_of_a_run(make_starter, run_starter):
    starter = make_starter("-orvane -master http://127.0.0.1:9/ -- -norisport")
    for _ in range(2):
        run = run_starter(starter, "-patid", "Doe John", "-user", "u", "-key", "s3cret",
                          argv0="/opt/site/s")
    log = run.log
    assert "s3cret" not in log
    one_run = (
        r"\n--------------------------\n"
        rf"{TIMESTAMP} INFO: Starting s -patid \"Doe John\" -user u -key \*+\n"
        rf"(?:{TIMESTAMP} .*\n)*"
        rf"{TIMESTAMP} INFO: done with error\.\n"
        rf"{TIMESTAMP} INFO: ExitProcess after +\d+\.000 seconds\.\n")
    assert re.fullmatch(one_run * 2, log), log


def test_log_masks_only_what_was_read_as_key(make_starter, run_starter):
    starter = make_starter("-orvane -master http://127.0.0.1:9/")
    run = run_starter(starter, "-patid", "x -key y", "-group", "a-key", "-key", "s2",
                      "--", "-key", "tail", argv0="/opt/site/s")
    assert "s2" not in run.log
    assert re.search(r"INFO: Starting s -patid \"x -key y\" -group a-key -key \*+ -- -key tail\n",
                     run.log), run.log


def test_working_folder_is_expanded_and_trimmed(make_starter, run_starter, tmp_path):
    cache = tmp_path / "site" / "cache"
    cache.mkdir(parents=True)
    starter = make_starter("-orvane -folder %SITE_ROOT%/cache// -x32")
    run = run_starter(starter, "-patid", "1", env={"SITE_ROOT": str(tmp_path / "site")})
    assert (run.rc, run.stderr) == (1, STARTED)
    assert (cache / "start.log").exists()
    assert run.log is None  # not in the temporary folder


def test_run_goes_on_without_a_log(make_starter, run_starter, tmp_path):
    # A folder below a plain file can neither hold the log nor be created.
    (tmp_path / "plain").write_text("")
    folder = tmp_path / "plain" / "folder"
    starter = make_starter(f"-orvane -folder {folder}")
    run = run_starter(starter, "-patid", "1")
    assert run.rc == 1
    assert run.stderr == (f"Can not create directory path:\n{folder}/orvane64.exe\n"
                          "Error 3: The system cannot find the path specified.\n")


def test_command_line_folder_loses_to_the_site(make_starter, run_starter, tmp_path):
    (tmp_path / "mine").mkdir()
    (tmp_path / "site").mkdir()
    starter = make_starter(f"-orvane -folder {tmp_path}/site")
    run_starter(starter, "-folder", str(tmp_path / "mine"), "-patid", "1")
    assert (tmp_path / "site" / "start.log").exists()
    assert not (tmp_path / "mine" / "start.log").exists()


def test_first_call_with_a_new_folder_keeps_its_log(make_starter, run_starter, tmp_path):
    folder = tmp_path / "new" / "cache"
    run = run_starter(make_starter(f"-orvane -master http://127.0.0.1:9/ -folder {folder}"),
                      "-patid", "1")
    assert run.rc == 1  # no server and nothing installed: nothing runs
    log = (folder / "start.log").read_text()
    assert re.search(r"INFO: Starting start -patid 1\n", log), log
    assert "ERROR: get from backup failed!\n" in log
    assert log.endswith("seconds.\n") and "INFO: done with error.\n" in log
    assert "INFO: done.\n" not in log
    assert [oct(p.stat().st_mode & 0o777) for p in (tmp_path / "new", folder)] == ["0o755"] * 2
