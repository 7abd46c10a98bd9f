"""start.exe under Wine for the operations team: the troubleshooting table's WinHTTP texts
against real logs, and --diagnose on a working site."""
import subprocess
import sys
import time

import pytest

from conftest import BUILD_WIN32
from http_peers import __file__ as HTTP_PEERS
from test_troubleshooting import rows_for
from test_update_wine import START_EXE, WineSite, windows, wine_site  # noqa: F401
from update_peers import Nginx


@pytest.fixture(scope="module")
def site(tmp_path_factory, pki):
    s = wine_site(tmp_path_factory.mktemp("wine-operations"), pki)
    yield s
    s.close()


def run_with_master(site, master, name):
    starter = site.make_starter(f"-orvane -master {master} -folder {windows(site.work)} "
                                "-- -norisport", name=f"{name}.exe", binary=START_EXE)
    log = site.work / f"{name}.exe.log"
    site.ns.run(["wine", starter, "-patid", "1"], env=site.env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, timeout=120)
    text = log.read_bytes().decode("latin-1").replace("\r\n", "\n")
    return [line.split(" ERROR: ", 1)[1] for line in text.splitlines() if " ERROR: " in line]


def test_winhttp_texts_are_in_the_table(site, tmp_path, pki):
    secure = Nginx(site.ns, tmp_path / "secure", port=8081, tls=pki.ca.issue_server("S"))
    data = tmp_path / "viewer.bin"
    data.write_bytes(site.viewer)
    cutting = site.ns.popen([sys.executable, HTTP_PEERS, "cut", "8090", data, "1000",
                             "Mon, 01 Jan 2024 00:00:00 GMT", tmp_path / "cut.log"])
    try:
        site.ns.wait_for_port(8090)
        cases = [
            ("tls", site.web.url.replace("http://", "https://"), "Error 12157 has occurred.",
             "HTTPS sent to an HTTP port"),
            ("plain", "http://127.0.0.1:8443/", "Error. Status code 400 returned.",
             "HTTP sent to an HTTPS port"),
            ("cut", "http://127.0.0.1:8090/", "Error 12030 in WinHttpQueryDataAvailable.",
             "broke"),
        ]
        for name, master, expected, cause in cases:
            errors = run_with_master(site, master, name)
            assert expected in errors, (name, errors)
            assert [row for row in rows_for(expected) if cause in row[0] + row[1]], name
    finally:
        cutting.kill()
        cutting.wait()
        secure.stop()


def test_diagnose_under_wine(site):
    site.web.publish(site.path, site.viewer, mtime=time.time() - 60)
    output = site.folder / "diagnose.out"
    with open(output, "wb") as out:
        done = site.ns.run(["wine", site.starter, "--diagnose"], env=site.env, stdout=out,
                           stderr=subprocess.DEVNULL, timeout=120)
    lines = output.read_bytes().decode("latin-1").replace("\r\n", "\n").splitlines()
    topics = {line.split(":", 1)[0][6:]: line for line in lines if line[:6] in ("OK    ", "FAIL  ")}
    assert list(topics) == ["signature", "site block", "site check", "trust store",
                            "working folder", "log", "master", "backup", "viewer",
                            "control port 10200"], lines
    assert topics["signature"].startswith("OK    signature: valid, signer CodeSigner")
    assert "Windows certificate store" in topics["trust store"]
    assert topics["master"].startswith("OK    master: HEAD http://127.0.0.1:8080/dockrunner/")
    assert "status 200" in topics["master"]
    assert done.returncode == 0, lines
    assert not (site.work / "start.exe.log").exists()


def test_diagnose_under_wine_names_a_refused_tls_connection(site, tmp_path, pki):
    # Wine's secure channel refuses a certificate from another CA without saying why.
    stranger = Nginx(site.ns, tmp_path / "stranger", port=8081,
                     tls=pki.other_ca.issue_server("stranger"))
    try:
        starter = site.make_starter(f"-orvane -master https://127.0.0.1:8443/ -folder "
                                    f"{windows(site.work)} -- -norisport", name="tls.exe",
                                    binary=START_EXE)
        output = tmp_path / "diagnose.out"
        with open(output, "wb") as out:
            done = site.ns.run(["wine", starter, "--diagnose"], env=site.env, stdout=out,
                               stderr=subprocess.DEVNULL, timeout=120)
    finally:
        stranger.stop()
    lines = output.read_bytes().decode("latin-1").replace("\r\n", "\n").splitlines()
    master = [line for line in lines if line.startswith("FAIL  master: ")]
    assert done.returncode == 1 and master, lines
    assert "the TLS connection with 127.0.0.1:8443 failed" in master[0], master
    assert "Fix: check the server's certificate" in master[0], master
