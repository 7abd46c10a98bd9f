"""The starter's check of its own appended signature (POSIX build)."""
import os

import pytest

from conftest import block_offset

CONFIG = "-orvane -master http://127.0.0.1:9/"
MAGIC_AND_TRAILER = 28 + 12


def signature_length(data: bytes) -> int:
    return int.from_bytes(data[-MAGIC_AND_TRAILER + 8:-28], "big")


def patch_block(data: bytes, text: bytes) -> bytes:
    at = block_offset(data)
    return data[:at] + text + data[at + len(text):]


def corrupt_signature(data: bytes) -> bytes:
    end = len(data) - MAGIC_AND_TRAILER
    start = end - signature_length(data)
    return data[:start] + b"\x5a" * (end - start) + data[end:]


def test_trusted_signature_passes_silently(make_starter, run_starter):
    run = run_starter(make_starter(CONFIG), "-patid", "1")
    assert (run.rc, run.stderr) == (0, "")  # on to the ordinary call
    assert "is signed" not in run.log and "signature error" not in run.log


@pytest.mark.parametrize("signer, tamper, message", [
    (None, None, 'The file "{path}" is not signed.\n'),
    ("trusted", lambda d: patch_block(d, b"-viewer\0"), "signature error: 0x80096010.\n"),
    ("trusted", lambda d: d[:1000] + bytes([d[1000] ^ 1]) + d[1001:],
     "signature error: 0x80096010.\n"),
    ("untrusted", None, "signature error: 0x800b0109.\n"),
    ("server_only", None, "signature error: 0x800b0110.\n"),
    ("trusted", corrupt_signature,
     'An unknown error occurred trying to verify the signature of the "{path}" file.\n'),
    ("trusted", lambda d: d[:-1] + b"?", 'The file "{path}" is not signed.\n'),
], ids=["unsigned", "stamped-after-signing", "content-changed", "untrusted-root",
        "no-code-signing-usage", "unreadable-signature", "broken-magic"])
def test_refused_signatures(pki, make_starter, run_starter, tmp_path, signer, tamper, message):
    chosen = {None: None, "trusted": "trusted", "untrusted": pki.untrusted,
              "server_only": pki.server_only}[signer]
    path = make_starter(CONFIG, signer=chosen)
    if tamper:
        path.write_bytes(tamper(path.read_bytes()))
    run = run_starter(path, "-patid", "1")
    assert run.rc == 1
    assert run.stderr == message.format(path=path)
    assert list((tmp_path / "temp").iterdir()) == []  # no log: nothing was written


def test_checks_the_running_file_not_the_path_as_written(make_starter, run_starter, tmp_path):
    signed = make_starter(CONFIG)
    unsigned = tmp_path / "unsigned-start"
    unsigned.write_bytes(signed.read_bytes()[:-MAGIC_AND_TRAILER - signature_length(
        signed.read_bytes())])
    os.chmod(unsigned, 0o755)

    # Naming a signed file on the command line does not make an unsigned one pass.
    run = run_starter(unsigned, "-patid", "1", argv0=str(signed))
    assert (run.rc, run.stderr) == (1, f'The file "{signed}" is not signed.\n')

    # A signed starter passes whatever path the caller wrote.
    run = run_starter(signed, "-patid", "1", argv0="C:\\nowhere\\start")
    assert (run.rc, run.stderr) == (0, "")  # on to the ordinary call


def test_starter_deep_in_a_long_path_checks_itself(make_starter, run_starter, tmp_path):
    signed = make_starter(CONFIG)
    deep = tmp_path.joinpath(*["folder-" + "d" * 60] * 5) / "start"
    deep.parent.mkdir(parents=True)
    deep.write_bytes(signed.read_bytes())
    os.chmod(deep, 0o755)
    assert len(str(deep)) > 300
    run = run_starter(deep, "-patid", "1")
    assert (run.rc, run.stderr) == (0, "")  # on to the ordinary call
