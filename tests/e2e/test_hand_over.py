"""The start-or-hand-over decision against the test viewer: the socket way, the
pipe way and the start way, as the ordinary call `start -patid ...` takes them."""
import re
import time

import pytest

from update_peers import VIEWER_PATH, Site, stamped


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    s.publish(s.build())
    yield s
    s.close()


def messages(site):
    return [v for w, v in site.record() if w == "message"]


def started(site):
    return sum(1 for w, _ in site.record() if w == "ready")


def start_viewer(site, starter, env=None):
    run = site.run(starter, "-patid", "1", env=env)
    assert run.rc == 0, run.log
    site.wait_for("ready")
    return run


def info_lines(log):
    return [line.split(": ", 1)[1] for line in log.splitlines() if ": " in line]


def test_running_viewer_gets_the_patient(site):
    starter = site.starter()
    start_viewer(site, starter)
    requests = len(site.web.requests())
    run = site.run(starter, "-patid", "123456-7890", "-acc", "A1")
    assert run.rc == 0
    assert messages(site) == ["load:123456-7890:A1::"]
    assert info_lines(run.log)[1:4] == ["connect to running Orvane", "done.", "done."]
    assert len(site.web.requests()) == requests  # no update while a viewer runs
    assert len(site.viewers()) == 1


def test_import_is_sent_without_looking_at_the_patient(site):
    starter = site.starter()
    start_viewer(site, starter)
    run = site.run(starter, "-import", "C:\\in", "-patid", "12:34")
    assert (run.rc, run.stderr) == (0, "")
    assert messages(site) == ["import:C:\\in"]


@pytest.mark.parametrize("args, shown", [
    (["-patid", "12:34"], "PatID 12:34 invalid"),
    (["-patid", "1", "-acc", "a:b"], "acc a:b invalid"),
    (["-siuid", "1.2:3"], "siuid 1.2:3 invalid"),
])
def test_value_with_a_colon_is_refused(site, args, shown):
    starter = site.starter()
    start_viewer(site, starter)
    run = site.run(starter, *args)
    assert (run.rc, run.stderr) == (1, shown + "\n")
    assert "INFO: done with error.\n" in run.log
    assert messages(site) == [""]  # connected, nothing sent, then closed
    assert len(site.viewers()) == 1


def test_nothing_to_load_sends_nothing(site):
    starter = site.starter()
    start_viewer(site, starter)
    run = site.run(starter)
    assert run.rc == 0
    assert "connected to running Orvane but patid, acc and siuid are empty.\n" in run.log
    assert messages(site) == [""]


def test_silent_viewer_is_killed_and_restarted(site):
    starter = site.starter()
    start_viewer(site, starter, env={"ORVANE_TEST_ACK": "never"})
    first = site.viewers()
    began = time.monotonic()
    run = site.run(starter, "-patid", "2")
    assert time.monotonic() - began >= 5
    assert run.rc == 0
    lines = info_lines(run.log)
    at = lines.index("Orvane socket does not react.")
    assert lines[at + 1:at + 3] == ["kill running Orvane",
                                    f"Check if there is an update for {site.exe}"]
    assert f"start {site.exe}" in lines  # the path only on this way
    site.wait_for("ready", 2)
    assert ("close", "") in site.record()  # asked to close before it was replaced
    assert site.viewers() != first and len(site.viewers()) == 1


def test_viewer_without_control_port_is_replaced_after_one_attempt(site):
    starter = site.starter()
    start_viewer(site, starter, env={"ORVANE_TEST_PORT": ""})
    run = site.run(starter, "-patid", "2", env={"ORVANE_TEST_PORT": ""})
    assert run.rc == 0
    lines = info_lines(run.log)
    assert lines.count("connect to running Orvane") == 1
    assert "kill running Orvane" in lines
    site.wait_for("ready", 2)


def test_viewer_that_ignores_the_close_request_is_terminated(site):
    starter = site.starter()
    start_viewer(site, starter, env={"ORVANE_TEST_PORT": "", "ORVANE_TEST_IGNORE_CLOSE": "1"})
    first = site.viewers()
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0
    site.wait_for("ready", 2)
    assert site.viewers() != first and len(site.viewers()) == 1


def test_remote_viewer_gets_four_attempts_then_abort(site):
    starter = site.starter()
    began = time.monotonic()
    run = site.run(starter, "-host", "127.0.0.1", "-port", "10201", "-patid", "1")
    elapsed = time.monotonic() - began
    assert run.rc == 1
    assert 7 <= elapsed < 12
    assert info_lines(run.log).count("connect to running Orvane") == 4
    assert re.search(r"ERROR: abort\.\n.*INFO: done with error\.\n", run.log, re.S)
    assert site.web.requests() == [] and started(site) == 0


def test_remote_viewer_that_answers(site):
    starter = site.starter()
    start_viewer(site, starter, env={"ORVANE_TEST_PORT": "10201"})
    run = site.run(starter, "-host", "127.0.0.1", "-port", "10201", "-patid", "7")
    assert run.rc == 0
    assert messages(site) == ["load:7:::"]


def test_pipe_way(site, tmp_path):
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"XDG_RUNTIME_DIR": str(runtime), "ORVANE_TEST_PORT": "",
           "ORVANE_TEST_PIPE": str(runtime / "orvane_remote_pipe")}
    starter = site.starter(extra=" -pipe")

    # No pipe server: the failure is logged, then update and start.
    run = site.run(starter, "-patid", "1", env=env)
    assert run.rc == 0
    assert "INFO: Could not open pipe. GLE=2\n" in run.log
    assert f"INFO: start {site.exe} \"{site.exe}\"" in run.log
    assert site.web.requests() == ["GET /" + VIEWER_PATH]
    site.wait_for("ready")

    # The viewer's pipe answers: nothing else happens.
    run = site.run(starter, "-patid", "12 34", "-siuid", "1.2.3", env=env)
    assert run.rc == 0
    assert [v for w, v in site.record() if w == "pipe"] == ["patid=12%2034&siuid=1.2.3\0"]
    assert info_lines(run.log)[1:3] == ["try to connect Orvane via pipe",
                                        'Sending 26 byte message: "patid=12%2034&siuid=1.2.3"']
    assert "INFO: done.\nINFO: done.\n" in re.sub(r"^.*? INFO: ", "INFO: ", run.log, flags=re.M)
    assert site.web.requests() == ["GET /" + VIEWER_PATH] and started(site) == 1


def test_pipe_viewer_that_never_replies_is_not_waited_for(site, tmp_path):
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"XDG_RUNTIME_DIR": str(runtime), "ORVANE_TEST_PORT": "", "ORVANE_TEST_REPLY": "-1",
           "ORVANE_TEST_PIPE": str(runtime / "orvane_remote_pipe")}
    starter = site.starter(extra=" -pipe")
    assert site.run(starter, "-patid", "1", env=env).rc == 0  # installs and starts it
    site.wait_for("ready")
    began = time.monotonic()
    run = site.run(starter, "-patid", "2", env=env)
    waited = time.monotonic() - began
    # The request reached the viewer; its reply never comes. The viewer has the
    # patient all the same: no update, no second viewer.
    assert [v for w, v in site.record() if w == "pipe"] == ["patid=2\0"]
    assert "INFO: ReadFile from pipe failed. GLE=1460\n" in run.log
    assert ("WARNING: The viewer did not answer on its pipe within 5 s; the request counts as "
            "handed over.\n") in run.log
    assert "Check if there is an update for" not in run.log and "INFO: done.\n" in run.log
    assert run.rc == 0 and started(site) == 1
    assert 4.5 <= waited < 15


def test_password_of_an_update_address_stays_out_of_the_log(site):
    url = site.web.url.replace("http://", "http://admin:pa55word@")
    starter = site.starter(master=url, extra=" -backup https://u:s3cret@127.0.0.1:9/")
    run = site.run(starter, "-patid", "1")
    assert run.rc == 0
    assert site.exe.read_bytes()[:4] == stamped(site.web.root.joinpath(VIEWER_PATH).read_bytes(),
                                                "-norisport")[:4]
    assert "pa55word" not in run.log and "s3cret" not in run.log
    site.wait_for("ready")
    # The viewer itself is given the site's configuration unchanged.
    assert any("admin:pa55word@" in v for w, v in site.record() if w == "arg")


def test_plain_viewer_start_closes_the_running_viewer_and_starts_anew(site):
    start_viewer(site, site.starter())
    first = site.viewers()
    run = site.run(site.starter(extra=" -viewer"), "-patid", "2")
    assert (run.rc, run.stderr) == (0, "")
    assert messages(site) == []  # no hand-over on this way
    site.wait_for("ready", 2)
    assert ("close", "") in site.record()
    assert site.viewers() != first and len(site.viewers()) == 1
    assert [v for w, v in site.record() if w == "arg"][-1] == "2"
    assert "INFO: get from master done.\n" in run.log
    assert site.web.requests() == ["GET /" + VIEWER_PATH, "HEAD /" + VIEWER_PATH]


@pytest.mark.parametrize("way", ["socket", "pipe"])
def test_start_line_escapes_a_line_end_bound_for_the_viewer(site, tmp_path, way):
    env, extra = {}, ""
    if way == "pipe":  # no pipe server answers: update and start
        runtime = tmp_path / "run"
        runtime.mkdir(mode=0o700)
        env, extra = {"XDG_RUNTIME_DIR": str(runtime), "ORVANE_TEST_PORT": ""}, " -pipe"
    run = site.run(site.starter(extra=extra), "-patid", "1", "-acc", "A1\nforged-line", env=env)
    assert run.rc == 0, (run.stderr, run.log)
    [start] = [line for line in run.log.splitlines() if f"INFO: start {site.exe} " in line]
    # Both where the viewer's words are and where the starter's own are quoted for it.
    assert f'INFO: start {site.exe} "{site.exe}" -acc "A1\\nforged-line" ' in start, start
    assert "#param: -patid 1 -acc A1\\nforged-line  #tag: " in start, start
    assert not any(line.startswith("forged") for line in run.log.splitlines()), run.log
    site.wait_for("ready")
    assert ("arg", "A1\nforged-line") in site.record()


def test_kill_and_restart_that_cannot_start_a_viewer_ends_with_an_error(site):
    starter = site.starter()
    start_viewer(site, starter, env={"ORVANE_TEST_ACK": "never"})
    # No update to be had, and the viewer there can no longer be started.
    site.web.stop()
    site.exe.chmod(0o644)
    run = site.run(starter, "-patid", "2")
    lines = info_lines(run.log)
    assert "kill running Orvane" in lines, run.log
    assert run.rc == 1, run.log
    assert "INFO: done with error.\n" in run.log, run.log
    assert site.viewers() == []
