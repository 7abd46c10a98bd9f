"""The starter's check of its own appended signature (POSIX build)."""
import ctypes
import os
import subprocess

import pytest

from conftest import block_offset

CONFIG = "-orvane -master http://127.0.0.1:9/"
# A starter that passes its check goes on to the ordinary call; with no server
# and nothing installed no viewer runs there, so it ends with 1 and no message.
ORDINARY_CALL = (1, "")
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


OUR_TRAILER = b"\0\0\2\0\0\0\0\0"  # algo, hash, id_type, signer_len, key_id_len, fill


class Resigned:
    """The content, with `padding` zero bytes behind it, signed anew by `openssl cms ARGS`,
    appended with `trailer`."""

    def __init__(self, *cms_args, trailer=OUR_TRAILER, signer="signer", padding=0):
        self.cms_args, self.trailer, self.signer = cms_args, trailer, signer
        self.padding = padding

    def apply(self, data: bytes, pki) -> bytes:
        content = data[:len(data) - MAGIC_AND_TRAILER - signature_length(data)]
        content += bytes(self.padding)
        chosen = getattr(pki, self.signer)
        signer = ["-signer", chosen.cert, "-inkey", chosen.key]
        der = subprocess.run(
            ["openssl", "cms", *self.cms_args, "-binary", "-outform", "DER",
             *(signer if "-sign" in self.cms_args else [])],
            input=content, capture_output=True, check=True).stdout
        return (content + der + self.trailer + len(der).to_bytes(4, "big")
                + b"~Module signature appended~\n")


class LastContentByteChanged(Resigned):
    """Signed anew, then the last signed byte changed."""

    def apply(self, data: bytes, pki) -> bytes:
        signed = super().apply(data, pki)
        at = len(signed) - MAGIC_AND_TRAILER - signature_length(signed) - 1
        return signed[:at] + bytes([signed[at] ^ 1]) + signed[at + 1:]


# The check reads the signed content in pieces of 1 MiB: this much padding spans several.
PAST_ONE_PIECE = 3 << 20


def test_trusted_signature_passes_silently(make_starter, run_starter):
    run = run_starter(make_starter(CONFIG), "-patid", "1")
    assert (run.rc, run.stderr) == ORDINARY_CALL
    assert "is signed" not in run.log and "signature error" not in run.log
    assert "INFO: done with error.\n" in run.log


@pytest.mark.parametrize("padding", [0, PAST_ONE_PIECE], ids=["as-built", "padded"])
def test_signature_made_by_hand_passes(pki, make_starter, run_starter, padding):
    # The refused variants below differ from this one in one detail each.
    path = make_starter(CONFIG)
    path.write_bytes(Resigned("-sign", "-md", "sha256", padding=padding).apply(path.read_bytes(),
                                                                              pki))
    assert run_starter(path, "-patid", "1").stderr == ""  # on to the ordinary call


@pytest.mark.parametrize("signer, tamper, message", [
    (None, None, 'The file "{path}" is not signed.\n'),
    ("trusted", lambda d: patch_block(d, b"-viewer\0"), "signature error: 0x80096010.\n"),
    ("trusted", lambda d: d[:1000] + bytes([d[1000] ^ 1]) + d[1001:],
     "signature error: 0x80096010.\n"),
    ("trusted", LastContentByteChanged("-sign", "-md", "sha256", padding=PAST_ONE_PIECE),
     "signature error: 0x80096010.\n"),
    ("untrusted", None, "signature error: 0x800b0109.\n"),
    # tools/sign-file refuses this certificate, so the signature is made by hand.
    ("trusted", Resigned("-sign", "-md", "sha256", signer="server_only"),
     "signature error: 0x800b0110.\n"),
    ("trusted", corrupt_signature,
     'An unknown error occurred trying to verify the signature of the "{path}" file.\n'),
    ("trusted", lambda d: d[:-1] + b"?", 'The file "{path}" is not signed.\n'),
    ("trusted", Resigned("-sign", "-md", "md5"), "signature error: 0x80090008.\n"),
    ("trusted", Resigned("-sign", "-md", "sha1"), "signature error: 0x80090008.\n"),
    ("trusted", Resigned("-sign", "-md", "sha256", trailer=b"\1\0\2\0\0\0\0\0"),
     'The file "{path}" is not signed.\n'),
    ("trusted", Resigned("-sign", "-md", "sha256", trailer=b"\0\0\2\0\0\0\0\1"),
     'The file "{path}" is not signed.\n'),
    ("trusted", lambda d: d[:-MAGIC_AND_TRAILER + 3] + b"\4" + d[-MAGIC_AND_TRAILER + 4:],
     'The file "{path}" is not signed.\n'),
    ("trusted", Resigned("-data_create"),
     'An unknown error occurred trying to verify the signature of the "{path}" file.\n'),
    ("trusted", Resigned("-sign", "-md", "sha256", "-nocerts"),
     "signature error: 0x80096002.\n"),
], ids=["unsigned", "stamped-after-signing", "content-changed", "last-content-byte-changed",
        "untrusted-root",
        "no-code-signing-usage", "unreadable-signature", "broken-magic", "md5-digest",
        "sha1-digest", "trailer-algo-not-0", "trailer-fill-not-0", "trailer-signer-len-not-0",
        "cms-of-type-data", "no-signer-certificate"])
def test_refused_signatures(pki, make_starter, run_starter, tmp_path, signer, tamper, message):
    chosen = {None: None, "trusted": "trusted", "untrusted": pki.untrusted}[signer]
    path = make_starter(CONFIG, signer=chosen)
    if tamper:
        data = path.read_bytes()
        path.write_bytes(tamper.apply(data, pki) if isinstance(tamper, Resigned) else tamper(data))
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
    assert (run.rc, run.stderr) == ORDINARY_CALL


PTRACE_TRACEME, PTRACE_DETACH = 0, 17


def run_with_file_swapped_at_start(path, replacement: bytes, env):
    """Runs `path`; once it is loaded and before it runs, `path` is replaced."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    err_read, err_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(err_write, 2)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            libc.ptrace(PTRACE_TRACEME, 0, None, None)  # stops right after the exec
            os.execve(path, [str(path), "-patid", "1"], env)
        finally:
            os._exit(127)
    os.close(err_write)
    _, status = os.waitpid(pid, 0)
    assert os.WIFSTOPPED(status)
    swap = path.with_name(path.name + ".new")
    swap.write_bytes(replacement)
    os.chmod(swap, 0o755)
    os.replace(swap, path)
    assert libc.ptrace(PTRACE_DETACH, pid, None, None) == 0
    with os.fdopen(err_read, "rb") as err:
        stderr = err.read().decode("latin-1")
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), stderr


def test_checks_the_loaded_image_when_its_path_is_replaced(make_starter, starter_env):
    signed = make_starter(CONFIG)
    signed_bytes = signed.read_bytes()
    unsigned_bytes = signed_bytes[:-MAGIC_AND_TRAILER - signature_length(signed_bytes)]

    # A signed image passes although its path names an unsigned file by then ...
    rc, stderr = run_with_file_swapped_at_start(signed, unsigned_bytes, starter_env)
    assert (rc, stderr) == ORDINARY_CALL

    # ... and that unsigned file, now running, fails although a signed one took its place.
    rc, stderr = run_with_file_swapped_at_start(signed, signed_bytes, starter_env)
    assert (rc, stderr) == (1, f'The file "{signed}" is not signed.\n')


def test_starter_deep_in_a_long_path_checks_itself(make_starter, run_starter, tmp_path):
    signed = make_starter(CONFIG)
    deep = tmp_path.joinpath(*["folder-" + "d" * 60] * 5) / "start"
    deep.parent.mkdir(parents=True)
    deep.write_bytes(signed.read_bytes())
    os.chmod(deep, 0o755)
    assert len(str(deep)) > 300
    run = run_starter(deep, "-patid", "1")
    assert (run.rc, run.stderr) == ORDINARY_CALL
