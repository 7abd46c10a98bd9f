"""The relay and the HTTP bridge handing requests to the test viewer, in a private
PID, mount and network namespace: two real starters relay a patient to the viewer,
and the bridge answers a browser before it hands the patient over."""
import os
import time

import pytest

from service_peers import HttpAnswer, IsolatedNamespace, chromium_args, get, http_exchange
from viewer_peers import TEST_VIEWER, Viewer, read_record, wait_until

RELAY, BRIDGE, CONTROL = 5105, 8080, 10200
VIEWER = "viewer.exe"


@pytest.fixture
def net():
    access = IsolatedNamespace()
    yield access
    access.close()


@pytest.fixture
def namespace(net):
    return net.namespace


@pytest.fixture
def site(starter_env, tmp_path):
    """The working folder holds the viewer the starters start; what it is started
    with and what reaches its control port goes to one record file."""
    folder = tmp_path / "temp"
    viewer = folder / VIEWER
    viewer.write_bytes(TEST_VIEWER.read_bytes())
    viewer.chmod(0o755)
    record = tmp_path / "viewer.record"
    env = dict(starter_env, ORVANE_TEST_RECORD=str(record), ORVANE_TEST_PORT=str(CONTROL),
               ORVANE_TEST_LIFETIME="60")

    class Site:
        pass

    Site.env, Site.record, Site.viewer = env, record, viewer
    return Site


def lines(record, word):
    return [value for w, value in read_record(record) if w == word]


def test_two_starters_relay_patients_to_the_viewer(namespace, net, make_starter, site):
    listener = net.popen([make_starter(f"-bridge -appl {VIEWER}", name="listener"),
                          "-acc", "LISTENERACC"], env=site.env)
    net.wait_listening(RELAY, listener)
    sender = make_starter("-bridge", name="sender")

    # No viewer runs: the listener starts one with the patient of the message.
    done = net.run([sender, "1234567890", "pass", "127.0.0.1", "A1", "1.2.3"], env=site.env)
    assert (done.returncode, done.stderr) == (0, b"")
    wait_until(lambda: lines(site.record, "ready"), what="the started viewer")
    args = lines(site.record, "arg")
    assert args[-5:] == [b"-acc", b"A1", b"-siuids", b"1.2.3", b"123456-7890"], args

    # A viewer runs now: the second message is handed to it over its control port,
    # before the sender ends. Empty fields empty the record's values.
    done = net.run([sender, "6543210", "", "127.0.0.1"], env=site.env)
    assert (done.returncode, done.stderr) == (0, b"")
    assert lines(site.record, "message") == [b"load:654321-0:::"]
    assert listener.poll() is None


def test_bridge_answers_then_hands_over(namespace, net, make_starter, site, tmp_path):
    viewer = Viewer(tmp_path / "running", VIEWER, popen=namespace.popen, port=CONTROL,
                    record=site.record)
    bridge = net.popen([make_starter(f"-httpbridgeport {BRIDGE} -appl {VIEWER}")],
                       env=site.env)
    net.wait_listening(BRIDGE, bridge)

    answer = HttpAnswer(http_exchange(
        net, BRIDGE, get("/callOrvane?command=show&patid=123456-7890&acc=A1&x=1")))
    assert answer.message == "failed: Unknown key value pairs: x -> 1"
    wait_until(lambda: lines(site.record, "message"), what="the hand-over")
    assert lines(site.record, "message") == [b"load:123456-7890:A1::"]

    # Chromium: the page says done and the viewer is handed the study.
    url = f"http://127.0.0.1:{BRIDGE}/callOrvane?command=show&siuid=1.2.840.1"
    dom = net.run(chromium_args(tmp_path / "profile") + ["--dump-dom", url], timeout=90)
    assert b"<body>done.</body>" in dom.stdout, dom.stderr[-2000:]
    wait_until(lambda: len(lines(site.record, "message")) == 2, what="the second hand-over")
    assert lines(site.record, "message")[1] == b"load:::1.2.840.1:"
    assert viewer.running() and bridge.poll() is None


@pytest.mark.parametrize("given, patient", [("1234567", b"1234567"), ("12345678", b"123456-78")])
def test_local_relay_form_starts_the_viewer(namespace, net, make_starter, site, given, patient):
    starter = make_starter(f"-bridge -appl {VIEWER}")
    done = net.run([starter, given, "passed-over"], env=site.env)
    assert (done.returncode, done.stderr) == (0, b"")
    wait_until(lambda: lines(site.record, "ready"), what="the started viewer")
    assert lines(site.record, "arg")[-2:] == [b"-norisport", patient]


TIMESTAMPED = (r"^(?:|-{26}|\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4} (?:INFO|WARNING|ERROR): .*)$")


def test_line_ends_in_relayed_fields_forge_no_log_line(namespace, net, make_starter, site,
                                                       tmp_path):
    import re
    forged = "Fri Dec 18 00:00:00 2026 INFO: Starting forged"
    listener = net.popen([make_starter(f"-bridge -appl {VIEWER}", name="listener")],
                         env=site.env)
    net.wait_listening(RELAY, listener)
    sender = make_starter("-bridge", name="sender")
    acc, uids = f"A1\n{forged}", f"1.2\r\n{forged}\x1b[2J\x7f"
    done = net.run([sender, "1234567890", "pass", "127.0.0.1", acc, uids], env=site.env)
    assert (done.returncode, done.stderr) == (0, b"")
    wait_until(lambda: lines(site.record, "ready"), what="the started viewer")
    # The viewer gets the values as they were sent ...
    args = lines(site.record, "arg")
    assert args[-5:] == [b"-acc", acc.encode(), b"-siuids", uids.encode(), b"123456-7890"], args
    # ... and in both logs every event stays one line, the values escaped.
    for name in ("listener", "sender"):
        log = (tmp_path / "temp" / f"{name}.log").read_text(encoding="latin-1")
        bad = [line for line in log.split("\n") if not re.match(TIMESTAMPED, line)]
        assert bad == [], log
        assert not any(line.startswith(forged) for line in log.split("\n"))
    sender_log = (tmp_path / "temp" / "sender.log").read_text()
    assert f'"A1\\n{forged}" "1.2\\r\\n{forged}\\x1B[2J\\x7F"\n' in sender_log, sender_log


PAGE = """<!DOCTYPE html><html><body><script>
fetch("http://127.0.0.1:%d/callOrvane?command=show&patid=%s")
  .then(answer => answer.text())
  .then(text => { document.body.dataset.read = text.includes("<body>done.</body>") ? "done" : text; })
  .catch(error => { document.body.dataset.read = "refused: " + error; });
</script><img src="http://127.0.0.1:%d/callOrvane?command=show&patid=%s-img"></body></html>"""


def test_bridge_serves_only_the_listed_pages(namespace, net, make_starter, site, tmp_path):
    """Chromium loads a page of a listed origin and of an unlisted one; each page fetches the
    bridge and shows an image from it. Only the listed page's requests reach the viewer, and only
    its fetch can read the answer."""
    import re
    viewer = Viewer(tmp_path / "running", VIEWER, popen=namespace.popen, port=CONTROL,
                    record=site.record)
    pages = {}
    for port, patient in ((9000, "LISTED"), (9001, "FOREIGN")):
        folder = tmp_path / f"pages-{port}"
        folder.mkdir()
        (folder / "page.html").write_text(PAGE % (BRIDGE, patient, BRIDGE, patient))
        server = net.popen(["python3", "-m", "http.server", "--bind", "127.0.0.1",
                            "--directory", folder, str(port)])
        net.wait_listening(port, server)
        pages[patient] = f"http://127.0.0.1:{port}/page.html"
    bridge = net.popen([make_starter(f"-httpbridgeport {BRIDGE} -appl {VIEWER} "
                                     "-bridgeorigin https://ris.example,HTTP://127.0.0.1:9000")],
                       env=site.env)
    net.wait_listening(BRIDGE, bridge)

    read = {}
    for patient, url in pages.items():
        dom = net.run(chromium_args(tmp_path / f"profile-{patient}") +
                      ["--virtual-time-budget=15000", "--dump-dom", url], timeout=90)
        found = re.search(rb'data-read="([^"]*)"', dom.stdout)
        read[patient] = found.group(1).decode() if found else dom.stdout.decode()[-500:]
    assert read["LISTED"] == "done"
    assert read["FOREIGN"].startswith("refused: TypeError")

    wait_until(lambda: len(lines(site.record, "message")) >= 2, what="the listed page's hand-overs")
    time.sleep(1)
    assert sorted(lines(site.record, "message")) == [b"load:LISTED-img:::", b"load:LISTED:::"]
    log = (tmp_path / "temp" / "start.log").read_text(encoding="latin-1")
    refused = [line for line in log.splitlines() if "-> 403 Forbidden (origin " in line]
    assert len(refused) == 2 and all("http://127.0.0.1:9001" in line for line in refused), log
    assert viewer.running() and bridge.poll() is None


def test_bridge_origin_headers_only_with_the_option(net, make_starter, site):
    """Without -bridgeorigin the answer stays as it was; with it, a listed Origin gets the
    CORS headers, and a request with neither Origin nor Referer is refused."""
    ports = iter(range(BRIDGE + 1, BRIDGE + 100))

    def exchange(config, headers):
        port = next(ports)  # each bridge keeps its port until the namespace goes
        bridge = net.popen([make_starter(config.replace(str(BRIDGE), str(port)),
                                         name=f"bridge{port}")], env=site.env)
        net.wait_listening(port, bridge)
        request = ("GET /callOrvane?command=open HTTP/1.1\r\n" + headers + "\r\n").encode()
        return http_exchange(net, port, request)

    plain = exchange(f"-httpbridgeport {BRIDGE}", "Origin: http://evil.example\r\n")
    assert b"Access-Control" not in plain and b"Vary" not in plain
    assert plain.startswith(b"HTTP/1.1 400 Bad Request\r\nServer: Orvane/5.4.0\r\n")
    listed = f"-httpbridgeport {BRIDGE} -bridgeorigin http://ris.example:8000"
    allowed = exchange(listed, "Origin: http://ris.example:8000\r\n")
    assert b"\r\nConnection: close\r\nContent-Type: text/html\r\n" \
           b"Access-Control-Allow-Origin: http://ris.example:8000\r\nVary: Origin\r\n\r\n" in allowed
    assert b"failed: Unknown command." in allowed
    for headers in ("", "Origin: null\r\n", "Referer: http://ris.example:8001/page\r\n",
                    "Origin: http://ris.example:8000.evil\r\n"):
        refused = exchange(listed, headers)
        assert refused.startswith(b"HTTP/1.1 403 Forbidden\r\n"), headers
        assert b"Access-Control" not in refused and b"failed: Origin not allowed." in refused
    referred = exchange(listed, "Referer: http://ris.example:8000/worklist?x=1\r\n")
    assert b"Access-Control-Allow-Origin: http://ris.example:8000\r\n" in referred
