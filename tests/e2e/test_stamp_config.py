"""stamp-config on the real built starters, ELF and PE."""
import hashlib
import re
import subprocess

import pytest

from conftest import BUILD, ROOT, STAMP_CONFIG, block_offset, sign, stamp

def tool(*args):
    return subprocess.run([STAMP_CONFIG, *map(str, args)], capture_output=True, text=True)


def test_stamps_shows_and_restamps(starter_copy):
    assert tool(starter_copy, "--show").stdout == "(not stamped)\n"
    size = starter_copy.stat().st_size
    mode = starter_copy.stat().st_mode

    long_text = "-orvane -master https://updates.example/ -- -netname site -norisport"
    assert tool(starter_copy, "--config", long_text).returncode == 0
    assert tool(starter_copy, "--show").stdout == long_text + "\n"

    assert tool(starter_copy, "--config", "-viewer").returncode == 0
    assert tool(starter_copy, "--show").stdout == "-viewer\n"
    data = starter_copy.read_bytes()
    at = block_offset(data)
    # The shorter text leaves no trace of the longer one: NUL, then "X" up to the end marker.
    assert data[at:at + 520] == b"-viewer\0" + b"X" * (512 - 8) + b"ENDOFMEM"
    assert starter_copy.stat().st_size == size
    assert starter_copy.stat().st_mode == mode


def test_text_of_511_characters_fits(starter_copy):
    text = "-caller " + "c" * 503
    assert tool(starter_copy, "--config", text).returncode == 0
    assert tool(starter_copy, "--show").stdout == text + "\n"


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.mark.parametrize("text, signed, message", [
    ("-caller " + "c" * 504, False,
     "the configuration text has 512 characters; the block holds at most 511"),
    ("XORVANE", False, 'must not begin with "X"'),
    ("-viewer", True, "the file is already signed; stamp it before signing"),
], ids=["too-long", "reads-as-unstamped", "already-signed"])
def test_refuses_and_leaves_the_file_alone(starter_copy, pki, text, signed, message):
    if signed:
        sign(starter_copy, pki.signer)
    before = digest(starter_copy)
    result = tool(starter_copy, "--config", text)
    assert result.returncode != 0
    assert message in result.stderr and str(starter_copy) in result.stderr
    assert digest(starter_copy) == before
    assert sorted(p.name for p in starter_copy.parent.iterdir()) == [starter_copy.name]


@pytest.mark.parametrize("args, message", [
    (["/bin/true", "--show"], "no site configuration block found"),
    (["/nonexistent/start", "--show"], "cannot read the file"),
])
def test_refuses_files_without_a_block(args, message):
    result = tool(*args)
    assert result.returncode != 0
    assert message in result.stderr


def test_refuses_a_file_with_two_blocks(tmp_path):
    data = (BUILD / "start").read_bytes()
    at = block_offset(data)
    doubled = tmp_path / "doubled"
    doubled.write_bytes(data + data[at:at + 520])
    result = tool(doubled, "--config", "-viewer")
    assert result.returncode != 0 and "more than one site configuration block" in result.stderr


def test_usage_errors():
    assert tool().returncode == 2
    assert tool(BUILD / "start", "--config").returncode == 2
    assert "usage: stamp-config" in tool(BUILD / "start", "--bogus").stderr


# What the starter refuses at every start, caught when the text is stamped: the word as
# written and a part of the reason.
REFUSED_CONFIGURATIONS = [
    ("-orvane -mastr https://u/", '"-mastr": not a site option'),
    ("-orvane -master https://u/ -norisport", '"-norisport": not a site option'),
    ("-orvane -master https://u/ --", '"--": not a site option'),
    ("-orvane -master htp://u/", '"-master htp://u/": the scheme "htp" is none of'),
    ("-appl v.exe -master https://u", '"-master https://u": the starter cannot split'),
    ("-orvane -master https://u:123456/", "a port has at most 5 digits"),
    ("-orvane -master https://u/ -backup ftp://b/", '"-backup ftp://b/": the scheme "ftp"'),
    ("-sfi 1", '"-sfi 1": the starter refuses this value ("Invalid sfi value 1")'),
    ("-httpbridgeport 65535", '("Invalid httpbridgeport 65535")'),
    ("-orvane -opengl -raster", '"-opengl -raster": the starter refuses every start with '
                                '"Wrong Graphic Configuration"'),
    ("-orvane -x32 -x64", '"Wrong Processor Configuration"'),
    ("-ext beta", '"-ext beta": "-ext" needs "-orvane"'),
    ("-orvane -appl v.exe", '"-appl v.exe": "-appl" is not supported with "-orvane"'),
    ("-bridgelocally", '"-bridgelocally": the starter reads this as "-bridgelocal" and passes over "ly"'),
    # Taken by the starter's parser, but never meant.
    ("orvane -master https://u/", '"orvane": a word that is no option'),
    ("-orvane master https://u/", '"master": a word that is no option'),
    ("-orvane -master -backup https://b/", '"-master -backup": "-master" takes "-backup" as its '
                                           'value'),
    ('-orvane -master https://u/ -folder "C:\\A B"', '"-folder "C:\\A": the site block has no '
                                                      'quoting'),
    ("-orvane -master https://u/ -sfi x", '"-sfi x": "-sfi" needs a number'),
    ("-httpbridgeport 80a", '"-httpbridgeport 80a": "-httpbridgeport" needs a number'),
    ("-orvane -master", '"-master": "-master" needs a value'),
    ("-orvane -master https://u/ -folder", '"-folder": "-folder" needs a value'),
    ("-orvane -bridgeorigin https://ris.example/", '("Invalid bridge origin list'),
    # A tab between options is reported as a tab, not as the word it glues together.
    ("-orvane\t-master https://u/", '"-orvane\\t-master": holds a tab: the starter separates '
                                    'site options by blanks only'),
    ("-orvane -master https://u/\n-syslog", 'holds a line end'),
    # A slip of the keys gets the option meant; a word far from every option does not.
    ("-orvane -mastr https://u/", '"-mastr": not a site option (the starter shows "Wrong '
                                  'Configuration"); did you mean -master?'),
    ("-orvane -master https://u/ -sylsog", "did you mean -syslog?"),
    ("-orvane -master https://u/ -nodowngarde", "did you mean -nodowngrade?"),
    ("-orvane -master https://u/ -netname site", '"-netname": not a site option (the starter '
                                                 'shows "Wrong Configuration"); options for the '
                                                 'viewer belong after "-- "'),
    # The bridge's settings on a site without a bridge.
    ("-orvane -master https://u/ -bridgelocal", '"-bridgelocal": "-bridgelocal" needs '
                                                '"-httpbridgeport"'),
    ("-orvane -master https://u/ -bridgeorigin https://ris.example",
     '"-bridgeorigin": "-bridgeorigin" needs "-httpbridgeport"'),
    ("-orvane -phased 0", '"-phased 0": the starter refuses this value ("Invalid phased hours'),
    ("-orvane -phased 1d", '"-phased 1d": the starter refuses this value ("Invalid phased hours'),
]


@pytest.mark.parametrize("text, message", REFUSED_CONFIGURATIONS,
                         ids=[t for t, _ in REFUSED_CONFIGURATIONS])
def test_stamping_refuses_what_the_starter_would(starter_copy, text, message):
    before = digest(starter_copy)
    result = tool(starter_copy, "--config", text)
    assert result.returncode == 3
    assert message in result.stderr and str(starter_copy) in result.stderr
    assert "nothing was written" in result.stderr
    assert digest(starter_copy) == before
    assert sorted(p.name for p in starter_copy.parent.iterdir()) == [starter_copy.name]

    checked = tool("--check", text)
    assert (checked.returncode, checked.stdout) == (3, "")
    assert message in checked.stderr


@pytest.mark.parametrize("text", [
    "-orvane -master https://updates.example -- -netname site -norisport -mastr",
    "-viewer -appl v.exe -master http://u:8080/v.exe -backup fclient://fs/v.exe",
    "-orvane -master srv -sfi 12544 -httpbridgeport 8080 -pipe -x64",
    "-orvane -master https://u/ -sfi -0 -syslog -- \"a b\" c -master",
    "-orvane -httpbridgeport 8080 -bridgeorigin https://ris.example,http://127.0.0.1:9000",
    "-orvane -master https://u/ -httpbridgeport 8080 -bridgelocal",
    # The viewer's tag is the viewer's own: a tab there is passed on as it is.
    "-orvane -master https://u/ -- -netname\tsite",
    "-orvane -master https://u/ -nodowngrade -delta -phased 24",
    "",
])
def test_check_accepts_what_the_starter_takes(text):
    result = tool("--check", text)
    assert result.returncode == 0
    assert result.stdout == "the starter accepts this configuration\n"
    assert "stamp-config: " not in result.stderr.replace("stamp-config: warning: ", "")


@pytest.mark.parametrize("text, warnings", [
    ("-orvane -master https://u/ -backup https://u", ['"-backup" is the master itself']),
    ("-orvane -master srv", ['"-master srv" names no scheme']),
    ("-orvane -syslog -- -norisport", ['no "-master": the starter asks '
                                       '"/dockrunner/orvane64.exe" of no server']),
    ("-orvane -master srv -backup srv/", ['"-master srv" names no scheme',
                                          '"-backup" is the master itself']),
    ("-orvane -master https://u/ -backup https://b/", []),
    ("-viewer -appl v.exe -master http://u:8080/v.exe", []),
])
def test_check_warns_of_what_a_site_rarely_means(text, warnings):
    result = tool("--check", text)
    assert (result.returncode, result.stdout) == (0, "the starter accepts this configuration\n")
    told = result.stderr.splitlines()
    assert all(line.startswith("stamp-config: warning: ") for line in told), told
    assert len(told) == len(warnings) and all(w in line for w, line in zip(warnings, told)), told


def test_version_is_the_projects():
    version = re.search(r"project\(starter VERSION (\d+\.\d+\.\d+)",
                        (ROOT / "CMakeLists.txt").read_text()).group(1)
    # The commit as the starter built beside it says it.
    starter = subprocess.run([BUILD / "start", "--version"], capture_output=True, text=True,
                             check=True).stdout
    commit = re.search(r" \(commit [0-9a-f]+(?:-modified)?\)", starter)
    assert commit, starter
    assert tool("--version").stdout == f"stamp-config {version}{commit[0]}\n"
    assert version in (ROOT / "CHANGELOG.md").read_text()


FP_A, FP_B = "ab" * 32, "0F" * 32


@pytest.mark.parametrize("text, shown, returncode", [
    (f"-orvane -signer {FP_A},{FP_B} -nodowngrade -- -norisport",
     [f"protection: -signer {FP_A},{FP_B.lower()}", "protection: -nodowngrade"], 0),
    ("-resume -bridgelocal -httpbridgeport 8080",
     ["protection: -resume", "protection: -bridgelocal"], 0),
    # "-bridge" alone is no protection; "-bridgelocal" is read before it.
    ("-bridge -master m", [], 0),
    # After "-- " the text is the viewer's, not the site's.
    ("-master m -- -resume", [], 0),
    (f"-signer {FP_A[:-1]}", ["(the site block is refused)"], 1),
    ("-httpbridgeport 8080 -bridgeorigin HTTPS://Ris.Example:443,http://h:81 -syslog",
     ["protection: -bridgeorigin https://ris.example,http://h:81", "logging: -syslog"], 0),
    ("-orvane -rollback -- -rollback", ["update: -rollback"], 0),
    ("-orvane -master m -delta -background -- -background",
     ["update: -delta", "update: -background"], 0),
    ("-orvane -delta -phased 24", ["update: -delta", "update: -phased 24"], 0),
], ids=["signer-nodowngrade", "resume-bridgelocal", "bridge", "tag", "bad-signer",
        "bridgeorigin-syslog", "rollback", "delta-background", "delta-phased"])
def test_show_names_the_site_protections(starter_copy, text, shown, returncode):
    stamp(starter_copy, text)  # the check refuses the bad list: written directly
    result = tool(starter_copy, "--show")
    assert result.returncode == returncode
    assert result.stdout.splitlines() == [text] + shown
    if returncode:
        assert f'Invalid signer list "{FP_A[:-1]}"' in result.stderr
