"""--diagnose against real peers when something is wrong: each FAIL names the real cause (the
server certificate and the root the store lacks, the name DNS does not know, the proxy that does
not answer, the trust store that is not there, the block index of a -delta site) and a fix that
fits it, never a neighbouring case's."""
import os
import time

import pytest

from test_delta_update import INDEX_PATH, block_index
from test_self_report import diagnose
from update_peers import Nginx, Site


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def https_server(site, tmp_path, ca, name):
    """nginx over HTTPS on 127.0.0.1:8444 of the site's namespace, with a certificate of `ca`."""
    web = Nginx(site.ns, tmp_path / name, port=8081, tls=ca.issue_server(name), tls_port=8444)
    web.publish("dockrunner/orvane64.exe", site.build(), mtime=time.time() - 3600)
    return "https://127.0.0.1:8444/"


def tinyproxy(site, tmp_path):
    """tinyproxy on 127.0.0.1:3128 of the site's namespace."""
    folder = tmp_path / "proxy"
    folder.mkdir()
    (folder / "tinyproxy.conf").write_text(
        "Port 3128\nListen 127.0.0.1\nUser root\nGroup root\nTimeout 10\nAllow 127.0.0.1\n"
        f'LogFile "{folder}/tinyproxy.log"\nPidFile "{folder}/tinyproxy.pid"\n')
    site.ns.popen(["tinyproxy", "-d", "-c", folder / "tinyproxy.conf"])
    site.ns.wait_for_port(3128)
    return " -proxy 127.0.0.1:3128"


def other_ca(site, tmp_path, pki):
    return dict(master=https_server(site, tmp_path, pki.other_ca, "stranger"))


def https_404(site, tmp_path, pki):
    return dict(master=https_server(site, tmp_path, pki.ca, "secure") + "nothing/")


def unknown_name(site, tmp_path, pki):
    return dict(master="http://update-server.invalid/")


def dead_proxy(site, tmp_path, pki):
    return dict(extra=" -proxy 127.0.0.1:3129")


def proxy_to_a_dead_server(site, tmp_path, pki):
    return dict(master="http://127.0.0.1:9/", extra=tinyproxy(site, tmp_path))


def store_without_the_site_root(site, tmp_path, pki):
    return dict(env={"SSL_CERT_FILE": str(pki.other_ca.cert)})


def missing_cert_folder(site, tmp_path, pki):
    return dict(env={"SSL_CERT_DIR": "/nonexistent"})


def no_index(site, tmp_path, pki):
    return dict(extra=" -delta")


def older_index(site, tmp_path, pki):
    build = site.build()
    site.publish(build, age=60)
    site.web.publish(INDEX_PATH, block_index(tmp_path, build), mtime=time.time() - 600)
    return dict(extra=" -delta")


def damaged_index(site, tmp_path, pki):
    build = site.build()
    site.publish(build, age=600)
    index = bytearray(block_index(tmp_path, build))
    index[70] ^= 0xFF
    site.web.publish(INDEX_PATH, bytes(index), mtime=time.time() - 60)
    return dict(extra=" -delta")


# (case, topic, what the reason says, what the fix says, what no line may say)
CASES = [
    (other_ca, "master",
     ['the server\'s certificate "CN=localhost" was issued by "CN=OtherRoot"; its root '
      '"CN=OtherRoot" is not in the trust store', "INVALID_CA"],
     'add the root "CN=OtherRoot" to this workstation\'s trust store', "guide's table"),
    (https_404, "master", ["status 404", "TLS verified"], "publish the viewer at this path",
     "tolerated"),
    (unknown_name, "master", ["the name update-server.invalid is not known"],
     "correct the host name in the address", "guide's table"),
    (dead_proxy, "master", ["nothing answers at the proxy 127.0.0.1:3129"], "start the proxy",
     "start the server"),
    (proxy_to_a_dead_server, "master", ["proxy 127.0.0.1:3128"],
     "the proxy 127.0.0.1:3128 answered for 127.0.0.1:9", "guide's table"),
    (store_without_the_site_root, "signature", ["0x800b0109"],
     'add the root "CN=TrustedRoot" to this workstation\'s trust store', "sign the starter"),
    (missing_cert_folder, "trust store",
     ["SSL_CERT_DIR names /nonexistent, which does not exist"], "point the variable", None),
    (no_index, "block index", ["orvane64.exe.blocks: not there"], "make-block-index BUILD",
     None),
    (older_index, "block index", ["older than the build's"], "publish the build first", None),
    (damaged_index, "block index", ["cannot be read"], "make the index again", None),
]


@pytest.mark.parametrize("provoke, topic, reasons, fix, never", CASES,
                         ids=[c[0].__name__ for c in CASES])
def test_each_fail_names_the_real_cause_and_its_fix(site, tmp_path, pki, provoke, topic,
                                                    reasons, fix, never):
    site.publish(site.build())
    change = provoke(site, tmp_path, pki)
    master = change.get("master", site.web.url)
    starter = site._make_starter(f"-orvane -master {master}{change.get('extra', '')} "
                                 f"-folder {site.work} -- -norisport")
    rc, lines = diagnose(site, starter, env=change.get("env"))
    assert rc == 1
    line = lines[topic]
    assert line.startswith("FAIL  "), line
    reason, _, given = line.partition(" Fix: ")
    for text in reasons:
        assert text in reason, line
    assert fix in given, line
    if never:
        assert never not in line, line
    assert [t for t, l in lines.items() if l.startswith("FAIL")] == [topic], lines
    assert os.listdir(site.work) == []


def test_a_delta_site_with_a_good_index_and_servers_down(site, tmp_path):
    build = site.build()
    site.publish(build, age=600)
    site.web.publish(INDEX_PATH, block_index(tmp_path, build), mtime=time.time() - 60)
    starter = site.starter(extra=" -delta")
    rc, lines = diagnose(site, starter)
    assert rc == 0, lines
    assert "orvane64.exe.blocks: " in lines["block index"] and "blocks of 32 KiB" in \
        lines["block index"] and lines["block index"].startswith("OK    ")

    # Installed, then the server goes away: the viewer line says what a call does.
    assert site.run(starter, "-patid", "1").rc == 0
    site.wait_for("ready")
    site.stop_viewers()
    site.web.stop()
    rc, lines = diagnose(site, starter)
    assert rc == 1 and lines["master"].startswith("FAIL  ")
    assert "block index" not in lines  # not asked when the master is not reached
    viewer = lines["viewer"]
    assert viewer.startswith("OK    ") and "record 0" not in viewer, viewer
    assert "the master was not reached" in viewer and "installed from the build of " in viewer


def test_an_ordinary_call_names_the_refused_certificate(site, tmp_path, pki):
    starter = site.starter(master=https_server(site, tmp_path, pki.other_ca, "stranger"))
    log = site.run(starter, "-patid", "1").log
    lines = log.splitlines()
    failure = [i for i, line in enumerate(lines) if line.endswith("ERROR: SECURE_FAILURE")]
    assert failure, log
    assert lines[failure[0] + 1].endswith(
        'ERROR: The server\'s certificate "CN=localhost" was issued by "CN=OtherRoot"; its root '
        '"CN=OtherRoot" is not in the trust store.'), log
