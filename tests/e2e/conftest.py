"""Shared fixtures: the built binaries, a test CA, and starters prepared for a test."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from http_peers import web  # noqa: F401 (the web servers, one set per session)
from pki import TestCa

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("STARTER_BUILD", ROOT / "build"))
BUILD_WIN32 = Path(os.environ.get("STARTER_BUILD_WIN32", ROOT / "build-win32"))
SIGN_FILE = ROOT / "tools" / "sign-file"
STAMP_CONFIG = BUILD / "stamp-config"
BLOCK_END = b"ENDOFMEM"


def stamp(path, text):
    """Stamps as a site would; a text that stamp-config's check refuses (tests also give the
    starter texts it must refuse at run time) is written into the block directly."""
    done = subprocess.run([STAMP_CONFIG, path, "--config", text], capture_output=True)
    if done.returncode == 3:
        stamp_refused_text(path, text)
    elif done.returncode != 0:
        raise AssertionError(f"stamp-config failed: {done.stderr.decode()}")


def stamp_refused_text(path, text):
    """The site block's text area: the text, its NUL, then the template's X filler."""
    data = bytearray(Path(path).read_bytes())
    at = block_offset(bytes(data))
    encoded = text.encode("latin-1")
    assert len(encoded) <= 511
    data[at:at + 512] = encoded + b"\0" + b"X" * (511 - len(encoded))
    Path(path).write_bytes(bytes(data))


def sign(path, signer):
    subprocess.run([SIGN_FILE, path, signer.cert, signer.key], check=True, capture_output=True)


def block_offset(data: bytes) -> int:
    """Offset of the site block's text area, found by its end marker and filler."""
    at = data.find(BLOCK_END)
    while at != -1:
        area = data[at - 512:at]
        if area.startswith(b"XORVANE") or (b"\0" in area and area[0:1] != b"X"
                                            and set(area[area.index(b"\0") + 1:]) <= {ord("X")}):
            return at - 512
        at = data.find(BLOCK_END, at + 1)
    raise AssertionError("no site configuration block")


def pytest_configure(config):
    # Known also when pytest-xdist is not loaded (-p no:xdist).
    config.addinivalue_line("markers", "xdist_group(name): tests that run on one worker")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    """The tests of a file that share a module-scoped fixture (a Wine prefix, a site that
    earlier tests installed a viewer to) run on one xdist worker, in order; all other
    tests spread over the workers."""
    for item in items:
        fixtures = getattr(item, "_fixtureinfo", None)
        if fixtures is None or item.get_closest_marker("xdist_group") is not None:
            continue
        if any(defs[-1].scope == "module" for defs in fixtures.name2fixturedefs.values()):
            item.add_marker(pytest.mark.xdist_group(item.module.__name__))


@pytest.fixture(params=[pytest.param(BUILD / "start", id="elf"),
                        pytest.param(BUILD_WIN32 / "start.exe", id="pe")])
def starter_copy(request, tmp_path):
    """A fresh copy of the built starter, once as ELF and once as PE."""
    if not request.param.exists():
        pytest.skip(f"{request.param} is not built")
    target = tmp_path / request.param.name
    shutil.copy2(request.param, target)
    return target


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pki")
    trusted = TestCa(folder, "TrustedRoot")
    other = TestCa(folder, "OtherRoot")
    intermediate = TestCa(folder, "IntermediateCa", issuer=trusted)

    class Pki:
        ca = trusted
        other_ca = other
        intermediate_ca = intermediate
        # Issued by the intermediate CA; its signatures carry no chain.
        chained_signer = intermediate.issue("ChainedSigner")
        signer = trusted.issue("CodeSigner")
        # A second publisher whom the same trusted CA issued a code-signing certificate.
        other_publisher = trusted.issue("OtherPublisher")
        server_only = trusted.issue("ServerOnly", usage="server")
        untrusted = other.issue("StrangerSigner")

    return Pki


@pytest.fixture
def starter_env(pki, tmp_path):
    """Environment in which only the test CA is trusted."""
    env = dict(os.environ)
    env["SSL_CERT_FILE"] = str(pki.ca.cert)
    env["SSL_CERT_DIR"] = str(tmp_path / "cert-dir")
    (tmp_path / "cert-dir").mkdir()  # there, but empty
    env["TMPDIR"] = str(tmp_path / "temp")
    (tmp_path / "temp").mkdir()
    return env


@pytest.fixture
def make_starter(pki, tmp_path):
    """Copies the built starter, stamps and signs it as a site installation would."""

    def make(config=None, name="start", signer="trusted", binary=None, patch=None):
        target = tmp_path / "install" / name
        target.parent.mkdir(exist_ok=True)
        shutil.copy2(binary or BUILD / "start", target)
        if config is not None:
            stamp(target, config)
        if patch is not None:
            target.write_bytes(patch(target.read_bytes()))
        if signer is not None:
            sign(target, pki.signer if signer == "trusted" else signer)
        return target

    return make


class Run:
    def __init__(self, completed, log_path):
        self.rc = completed.returncode
        self.stderr = completed.stderr.decode("latin-1")
        self.log_path = log_path

    @property
    def log(self):
        return self.log_path.read_text(encoding="latin-1") if self.log_path.exists() else None


@pytest.fixture
def run_starter(starter_env, tmp_path):
    """Runs a starter in a network and process namespace of the test's own, since a call
    that gets far enough looks for a viewer on port 10200 and may end or start one; argv0
    is the program path as the caller writes it."""
    from update_peers import Namespace
    namespaces = []

    def run(path, *args, argv0=None, env=None, log_name=None):
        if not namespaces:
            namespaces.append(Namespace())
        command = ["bash", "-c", 'exec -a "$0" "$@"', argv0 or str(path), path, *args]
        completed = namespaces[0].run(command, env={**starter_env, **(env or {})},
                                      capture_output=True, timeout=60)
        log_path = tmp_path / "temp" / f"{log_name or Path(argv0 or path).name}.log"
        return Run(completed, log_path)

    yield run
    for namespace in namespaces:
        namespace.close()
