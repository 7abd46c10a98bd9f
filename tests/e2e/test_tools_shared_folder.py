"""The tools a site admin runs, in a folder that others may write to as well:
stamp-config and sign-file never write through a name someone planted, and the
passphrases need not stand on a command line, where every local user sees them."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from aes_blocks import SitePassphrases
from conftest import SIGN_FILE, STAMP_CONFIG

STRANGER = 5102


@pytest.fixture
def shared(tmp_path, starter_copy):
    """A sticky folder that everybody may write to, the starter in it, and the
    admin's own file that a stranger's symlinks point at."""
    folder = tmp_path / "shared"
    folder.mkdir()
    folder.chmod(0o1777)
    target = folder / starter_copy.name
    starter_copy.rename(target)
    precious = tmp_path / "precious"
    precious.write_bytes(b"the admin's own file\n")
    precious.chmod(0o600)
    return folder, target, precious


def plant(link, target):
    link.symlink_to(target)
    os.lchown(link, STRANGER, STRANGER)


TOOLS = [
    pytest.param(lambda f, pki: [STAMP_CONFIG, f, "--config", "-orvane"], ".stamping",
                 id="stamp-config"),
    pytest.param(lambda f, pki: [SIGN_FILE, f, pki.signer.cert, pki.signer.key], ".signing",
                 id="sign-file"),
]


@pytest.mark.parametrize("command, suffix", TOOLS)
def test_a_planted_symlink_at_the_temporary_name_is_left_alone(shared, pki, command, suffix):
    folder, target, precious = shared
    planted = folder / (target.name + suffix)
    plant(planted, precious)
    done = subprocess.run(command(target, pki), capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert precious.read_bytes() == b"the admin's own file\n"
    assert precious.stat().st_mode & 0o7777 == 0o600
    assert target.is_file() and not target.is_symlink()
    assert target.stat().st_mode & 0o7777 == 0o755
    assert planted.is_symlink() and planted.lstat().st_uid == STRANGER
    assert sorted(p.name for p in folder.iterdir()) == sorted([target.name, planted.name])


def write_passphrases(path, site, mode, text=None):
    path.write_text(text if text is not None else f"{site.outer}\n{site.sealed}\n")
    path.chmod(mode)


# how the file is given, its mode, its text (None: the two lines), the refusal
SOURCES = [
    pytest.param("file", 0o600, None, None, id="file"),
    pytest.param("file", 0o400, "{outer}\r\n{sealed}", None, id="crlf-no-final-line-end"),
    pytest.param("stdin", None, None, None, id="standard-input"),
    pytest.param("file", 0o640, None, "may be read or written by group or others",
                 id="readable-by-the-group"),
    pytest.param("file", 0o604, None, "may be read or written by group or others",
                 id="readable-by-others"),
    pytest.param("file", 0o600, "{outer}\n{sealed}\nmore\n", "must hold two lines",
                 id="three-lines"),
    pytest.param("file", 0o600, "{outer}\n", "must hold two lines", id="one-line"),
]


@pytest.mark.parametrize("how, mode, text, refused", SOURCES)
def test_passphrases_from_a_file_or_standard_input(tmp_path, starter_copy, how, mode, text,
                                                   refused):
    site = SitePassphrases()
    source = tmp_path / "passphrases"
    if text is not None:
        text = text.format(outer=site.outer, sealed=site.sealed)
    write_passphrases(source, site, 0o600 if mode is None else mode, text)
    given = "-" if how == "stdin" else str(source)
    done = subprocess.run([STAMP_CONFIG, starter_copy, "--passphrases-file", given],
                          input=source.read_text() if how == "stdin" else None,
                          capture_output=True, text=True)
    for secret in (site.outer, site.sealed):
        assert secret not in done.stderr + done.stdout
    shown = subprocess.run([STAMP_CONFIG, starter_copy, "--show"], capture_output=True,
                           text=True).stdout
    if refused:
        assert done.returncode == 1 and refused in done.stderr, done.stderr
        assert shown == "(not stamped)\n"
        return
    assert (done.returncode, done.stderr) == (0, "")
    assert shown == "(not stamped)\n(passphrases stamped)\n"
    data = Path(starter_copy).read_bytes()
    assert site.outer.encode() + b"\0" in data and site.sealed.encode() + b"\0" in data


# The signing tool as sign-file calls it, with a stranger's swap of the file's name for a
# symlink to a folder, just before the tool reads its input or just after it has written.
SWAPPING_TOOL = """#!/bin/sh
swap() {{ setpriv --reuid={uid} --regid={uid} --clear-groups sh -c 'rm -f "$0" && ln -s "$1" "$0"' \\
    "$SWAP_NAME" "$SWAP_TARGET"; }}
case "$1" in cms|sign) ;; *) exec {real} "$@" ;; esac
if [ "$SWAP_WHEN" = before ]; then swap || exit 99; fi
{real} "$@" || exit
if [ "$SWAP_WHEN" = after ]; then swap || exit 99; fi
"""


def signed_parts(data):
    """The content and the CMS signature of a file that sign-file signed (not a PE)."""
    magic = b"~Module signature appended~\n"
    assert data.endswith(magic)
    size = int.from_bytes(data[-len(magic) - 4:-len(magic)], "big")
    end = len(data) - len(magic) - 12
    return data[:end - size], data[end - size:end]


@pytest.fixture
def open_base():
    """A folder below /tmp that the stranger may enter (pytest's own are private)."""
    base = Path(tempfile.mkdtemp(prefix="sign-file-swap-", dir="/tmp"))
    base.chmod(0o755)
    yield base
    shutil.rmtree(base, ignore_errors=True)


@pytest.mark.parametrize("when", ["before", "after"])
def test_a_name_swapped_for_a_link_to_a_folder_gets_the_signed_file_not_the_folder(
        open_base, starter_copy, pki, when):
    tmp_path = open_base
    # A folder of the stranger's, where the admin signs the stranger's build as root.
    folder = tmp_path / "builds"
    folder.mkdir()
    os.chown(folder, STRANGER, STRANGER)
    target = folder / starter_copy.name
    starter_copy.rename(target)
    original = target.read_bytes()
    os.chown(target, STRANGER, STRANGER)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "keep").write_bytes(b"the admin's own folder\n")
    tools = tmp_path / "tools"
    tools.mkdir()
    pe = original[:2] == b"MZ"
    name = "osslsigncode" if pe else "openssl"
    real = subprocess.run(["sh", "-c", f"command -v {name}"], capture_output=True, text=True,
                          check=True).stdout.strip()
    wrapper = tools / name
    wrapper.write_text(SWAPPING_TOOL.format(uid=STRANGER, real=real))
    wrapper.chmod(0o755)
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", SWAP_NAME=str(target),
               SWAP_TARGET=str(elsewhere), SWAP_WHEN=when)
    done = subprocess.run([SIGN_FILE, target, pki.signer.cert, pki.signer.key], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in elsewhere.iterdir()) == ["keep"]
    assert target.is_file() and not target.is_symlink()
    assert sorted(p.name for p in folder.iterdir()) == [target.name]
    signed = target.read_bytes()
    if pe:
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", pki.ca.cert, "-in",
                                   target], capture_output=True, text=True)
        assert verified.returncode == 0, verified.stdout + verified.stderr
        return
    content, signature = signed_parts(signed)
    assert content == original
    (tmp_path / "content").write_bytes(content)
    (tmp_path / "signature").write_bytes(signature)
    verified = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER",
                               "-in", tmp_path / "signature", "-content", tmp_path / "content",
                               "-CAfile", pki.ca.cert, "-purpose", "any", "-out", "/dev/null"],
                              capture_output=True, text=True)
    assert verified.returncode == 0, verified.stderr
