"""Differential updates of a -delta site against nginx: the block index beside the
build, the blocks the installed viewer already holds, and the ranges it lacks."""
import hashlib
import os
import random
import struct
import subprocess
from pathlib import Path

import pytest

from conftest import BUILD
from test_update import install
from update_peers import VIEWER_PATH, Nginx, Site, stamped

MAKE_BLOCK_INDEX = BUILD / "make-block-index"
BLOCK = 65536
INDEX_PATH = VIEWER_PATH + ".blocks"


@pytest.fixture
def site(tmp_path, pki, make_starter, starter_env):
    s = Site(tmp_path, pki, make_starter, starter_env)
    yield s
    s.close()


def block_index(tmp_path, data, name="build"):
    build = tmp_path / name
    build.write_bytes(data)
    subprocess.run([MAKE_BLOCK_INDEX, build], check=True, capture_output=True)
    return (tmp_path / f"{name}.blocks").read_bytes()


def changed_blocks(blob, share, seed=1):
    """`blob` with one byte changed in `share` of its blocks, spread at random."""
    data = bytearray(blob)
    blocks = len(data) // BLOCK
    for number in random.Random(seed).sample(range(blocks), max(1, int(blocks * share))):
        data[number * BLOCK + 100] ^= 0xFF
    return bytes(data)


def publish_with_index(site, tmp_path, data, index=None, build_age=120, index_age=60):
    site.publish(data, age=build_age)
    index = block_index(tmp_path, data) if index is None else index
    site.web.publish(INDEX_PATH, index, mtime=__import__("time").time() - index_age)


def got_ranges(site, before=0):
    return [(status, sent, rng) for line, status, sent, rng in site.web.transfers()[before:]
            if line == "GET /" + VIEWER_PATH]


BLOB = os.urandom(40 * BLOCK)


def first_install(site):
    v1 = site.build(extra=BLOB)
    site.publish(v1, age=3600)
    starter = site.starter(extra=" -delta")
    install(site, starter, v1)
    return starter


@pytest.mark.parametrize("change, most", [
    (lambda b: changed_blocks(b, 0.05), 6 * BLOCK),
    (lambda b: b[:1000] + os.urandom(4096) + b[1000:], 5 * BLOCK),
], ids=["a few blocks changed", "4 KiB inserted near the start"])
def test_a_new_build_costs_only_the_blocks_that_changed(site, tmp_path, change, most):
    starter = first_install(site)
    before = len(site.web.transfers())
    v2 = site.build(extra=change(BLOB))
    publish_with_index(site, tmp_path, v2)
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    # Byte for byte what a whole download would have installed.
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert "INFO: Differential update: fetched " in run.log, run.log.splitlines()
    transfers = site.web.transfers()[before:]
    gets = [t for t in transfers if t[0] == "GET /" + VIEWER_PATH]
    assert gets and all(status == 206 and rng != "-" for _, status, _, rng in gets), transfers
    assert ("GET /" + INDEX_PATH, 200) in [(t[0], t[1]) for t in transfers]
    assert sum(sent for _, _, sent, _ in gets) <= most
    # The build's Last-Modified comes from the one HEAD that asked whether it is new.
    assert [t[0] for t in transfers].count("HEAD /" + VIEWER_PATH) == 1, transfers
    # The HEAD, the index and every range request of the update share one connection.
    assert len(set(site.web.connections()[before:])) == 1, list(zip(transfers,
                                                                   site.web.connections()[before:]))
    site.wait_for("ready")


def test_the_index_kept_beside_the_viewer_plans_the_next_update(site, tmp_path):
    starter = first_install(site)
    kept = site.exe.with_name(site.exe.name + ".index")
    assert not kept.exists()  # a whole download keeps none
    v2 = site.build(extra=changed_blocks(BLOB, 0.05))
    publish_with_index(site, tmp_path, v2)
    assert site.run(starter, "-patid", "2").rc == 0
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    assert site.leftovers() == [kept.name]
    assert os.stat(kept).st_mode & 0o777 == 0o644
    site.wait_for("ready", 2)
    site.stop_viewers()

    # Only the site's tag text changed: the blocks that hold the stamped tag
    # are marked changed in the kept index, so they and nothing else are fetched.
    before = len(site.web.transfers())
    run = site.run(site.starter(tag="-norisport -net B", extra=" -delta"), "-patid", "3")
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    assert "not used" not in run.log, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport -net B")
    gets = [t for t in site.web.transfers()[before:] if t[0] == "GET /" + VIEWER_PATH]
    assert gets and all(status == 206 for _, status, _, _ in gets), gets
    assert sum(sent for _, _, sent, _ in gets) <= 2 * BLOCK
    site.wait_for("ready", 3)
    site.stop_viewers()

    # A whole download replaces the viewer: the index of the old one goes with it.
    v3 = site.build()
    site.publish(v3, age=30)
    assert site.run(site.starter(tag="-norisport -net B", extra=" -delta"), "-patid", "4").rc == 0
    assert site.exe.read_bytes() == stamped(v3, "-norisport -net B")
    assert not kept.exists()


def corrupt(index):
    spoilt = bytearray(index)
    spoilt[80] ^= 1
    return bytes(spoilt)


# Each publishes the new build `v2` with what is wrong about its index or its
# server, and gives back the build the server now holds.
def publish_without_index(site, tmp_path, v2):
    site.publish(v2, age=60)
    return v2


def publish_corrupt_index(site, tmp_path, v2):
    publish_with_index(site, tmp_path, v2, index=corrupt(block_index(tmp_path, v2)))
    return v2


def publish_index_of_another_build(site, tmp_path, v2):
    other = site.build(extra=changed_blocks(BLOB, 0.05, seed=2))
    publish_with_index(site, tmp_path, v2, index=block_index(tmp_path, other, "other"))
    return v2


def publish_index_older_than_the_build(site, tmp_path, v2):
    publish_with_index(site, tmp_path, v2, build_age=60, index_age=120)
    return v2


def publish_changed_after_indexing(site, tmp_path, v2):
    index = block_index(tmp_path, v2)
    # Its last bytes (the signature, which every new build changes) differ
    # from what the index says, and its date does not show it.
    publish_with_index(site, tmp_path, v2[:-10] + bytes(b ^ 1 for b in v2[-10:]), index=index)
    return site.web.root.joinpath(VIEWER_PATH).read_bytes()


def publish_where_ranges_are_ignored(site, tmp_path, v2):
    # The server was started with "max_ranges 0;" (see `directives`).
    publish_with_index(site, tmp_path, v2)
    return v2


# `kept`: the index describes the build the whole download installed, and is
# kept beside it for the next update.
@pytest.mark.parametrize("publish, directives, reason, refused, kept", [
    (publish_without_index, None, "no block index beside the build", False, False),
    (publish_corrupt_index, None, "damaged block index", False, False),
    (publish_index_of_another_build, None, "the built file does not match the block index", False,
     False),
    (publish_index_older_than_the_build, None, "the block index is older than the build", False,
     True),
    # The changed file is no longer correctly signed: refused as a whole download would be.
    (publish_changed_after_indexing, None, "the built file does not match the block index", True,
     False),
    (publish_where_ranges_are_ignored, "max_ranges 0;",
     "the server does not serve ranges of this build", False, True),
], ids=["missing index", "corrupt index", "index of another build", "index older than the build",
        "changed after indexing", "server ignores ranges"])
def test_any_problem_falls_back_to_the_whole_file(site, tmp_path, publish, directives, reason,
                                                  refused, kept):
    if directives:
        site.web.stop()
        site.web = Nginx(site.ns, tmp_path / "web2", directives=directives)
    starter = first_install(site)
    before = len(site.web.transfers())
    v2 = publish(site, tmp_path, site.build(extra=changed_blocks(BLOB, 0.05)))
    run = site.run(starter, "-patid", "2")
    line = f"INFO: Differential update not used ({reason}"
    assert line in run.log, run.log
    if refused:
        assert "is not correctly signed" in run.log
        assert site.exe.read_bytes() != stamped(v2, "-norisport")
    else:
        assert run.rc == 0 and "ERROR" not in run.log, run.log
        assert site.exe.read_bytes() == stamped(v2, "-norisport")
    transfers = site.web.transfers()[before:]
    gets = [t for t in transfers if t[0] == "GET /" + VIEWER_PATH]
    assert gets[-1][1] == 200 and gets[-1][3] == "-", gets
    assert [t[0] for t in transfers].count("HEAD /" + VIEWER_PATH) == 1, transfers
    # A refused build is remembered, so that it is not fetched again, and told the server next.
    assert site.leftovers() == (["orvane64.exe.events", "orvane64.exe.refused"] if refused else
                                ["orvane64.exe.index"] if kept else [])
    # The index was asked for once.
    assert [t[0] for t in transfers].count("GET /" + INDEX_PATH) == 1, transfers


def kept_as_published(index, build, installed):
    """`index` of `build` as kept beside `installed` (the build with the site's
    tag text stamped): the blocks the stamp changed are marked changed."""
    block = struct.unpack_from("<I", index, 12)[0]
    body = bytearray(index[:-32])
    for number in range((len(build) + block - 1) // block):
        if build[number * block:(number + 1) * block] != installed[number * block:
                                                                   (number + 1) * block]:
            body[64 + 12 * number:64 + 12 * (number + 1)] = bytes(12)
    return bytes(body) + hashlib.sha256(body).digest()


def test_a_whole_download_keeps_the_index_that_describes_it(site, tmp_path):
    v1 = site.build(extra=BLOB)
    publish_with_index(site, tmp_path, v1, build_age=3600, index_age=3500)
    starter = site.starter(extra=" -delta")
    install(site, starter, v1)
    kept = site.exe.with_name(site.exe.name + ".index")
    assert kept.read_bytes() == kept_as_published(block_index(tmp_path, v1), v1,
                                                  site.exe.read_bytes())
    assert os.stat(kept).st_mode & 0o777 == 0o644

    # The next update is planned from it: ranges only, and the build as a whole download has it.
    before = len(site.web.transfers())
    v2 = site.build(extra=changed_blocks(BLOB, 0.05))
    publish_with_index(site, tmp_path, v2)
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "ERROR" not in run.log and "not used" not in run.log, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    gets = got_ranges(site, before)
    assert gets and all(status == 206 and rng != "-" for status, _, rng in gets), gets
    assert sum(sent for _, sent, _ in gets) <= 6 * BLOCK
    assert site.leftovers() == [kept.name]


def test_a_build_put_together_wrongly_is_fetched_whole_and_not_refused(site, tmp_path):
    """The installed viewer changed behind its kept index (the same size): a
    block taken from it is wrong, the signature check fails, and the build's
    hash then tells that the update put it together wrongly."""
    starter = first_install(site)
    v2 = site.build(extra=changed_blocks(BLOB, 0.05))
    publish_with_index(site, tmp_path, v2)
    assert site.run(starter, "-patid", "2").rc == 0
    site.wait_for("ready", 2)
    site.stop_viewers()
    v3 = site.build(extra=changed_blocks(BLOB, 0.05, seed=3))
    installed = bytearray(site.exe.read_bytes())
    middle = len(installed) // 2
    assert v3[middle - BLOCK:middle + BLOCK] == v2[middle - BLOCK:middle + BLOCK]
    installed[middle] ^= 1
    site.exe.write_bytes(installed)
    publish_with_index(site, tmp_path, v3, build_age=30, index_age=20)
    before = len(site.web.transfers())
    run = site.run(starter, "-patid", "3")
    assert "INFO: Differential update not used (the built file does not match the block " \
           "index): fetching the whole file.\n" in run.log, run.log
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    assert site.exe.read_bytes() == stamped(v3, "-norisport")
    gets = got_ranges(site, before)
    assert gets[0][0] == 206 and gets[-1][0] == 200 and gets[-1][2] == "-", gets
    # Not remembered as refused; the index of the build now installed is kept.
    assert site.leftovers() == ["orvane64.exe.index"]


def test_without_the_option_the_index_is_not_asked_for(site, tmp_path):
    v1 = site.build(extra=BLOB)
    site.publish(v1, age=3600)
    starter = site.starter()
    install(site, starter, v1)
    v2 = site.build(extra=changed_blocks(BLOB, 0.05))
    publish_with_index(site, tmp_path, v2)
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "Differential" not in run.log
    assert "GET /" + INDEX_PATH not in site.web.requests()
    assert site.exe.read_bytes() == stamped(v2, "-norisport")


def hostile_index(tmp_path, installed, blocks):
    """An index of `blocks` entries that all name the first block of `installed`:
    a build of that many blocks."""
    block_size = struct.unpack_from("<I", block_index(tmp_path, installed, "installed"), 12)[0]
    one = block_index(tmp_path, installed[:block_size], "first-block")
    header = bytearray(one[:64])
    struct.pack_into("<Q", header, 16, blocks * block_size)
    struct.pack_into("<I", header, 56, blocks)
    body = bytes(header) + one[64:64 + 12] * blocks
    return body + hashlib.sha256(body).digest()


def test_a_hostile_index_writes_nothing_and_the_whole_file_comes(site, tmp_path):
    """An index that names one block of the installed viewer 50,000 times, for a
    build of gigabytes, on a working folder of a few megabytes (a tmpfs of the
    test's own): refused before anything is written, and the whole file comes."""
    v1 = site.build(extra=BLOB)
    site.publish(v1, age=3600)
    starter = site.starter(extra=" -delta")
    disk = 4 * len(v1) // 2**20 + 4  # MiB: the viewer, the download and some room
    inside = site.work
    site.ns.run(["mount", "-t", "tmpfs", "-o", f"size={disk}m,mode=0755", "tmpfs", inside],
                check=True)
    # The folder as the namespace sees it.
    site.work = Path(f"/proc/{site.ns.pid}/root") / site.work.relative_to("/")
    site.exe, site.inf = site.work / site.exe.name, site.work / site.inf.name
    install(site, starter, v1)
    v2 = site.build(extra=changed_blocks(BLOB, 0.05))
    publish_with_index(site, tmp_path, v2, index=hostile_index(tmp_path, site.exe.read_bytes(),
                                                               50000))
    before = len(site.web.transfers())
    run = site.run(starter, "-patid", "2")
    assert run.rc == 0 and "ERROR" not in run.log, run.log
    assert "INFO: Differential update not used (the block index describes a build of another " \
           "length): fetching the whole file.\n" in run.log, run.log
    assert site.exe.read_bytes() == stamped(v2, "-norisport")
    gets = [t for t in site.web.transfers()[before:] if t[0] == "GET /" + VIEWER_PATH]
    assert [(status, rng) for _, status, _, rng in gets] == [(200, "-")], gets
    used = site.ns.run(["df", "--output=used,size", "-B1", inside],
                       capture_output=True, text=True).stdout.split()
    assert int(used[-2]) < int(used[-1]) - 2**20, used  # the disk never filled
    assert site.leftovers() == []
    site.wait_for("ready")
