"""tools/make-site-package: the starter stamped, signed and checked, packed as a Debian
package (unpacked into a scratch root) and as an MSI (installed under Wine)."""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import BUILD, BUILD_WIN32, ROOT, SIGN_FILE, STAMP_CONFIG, sign
from pki import sha256_fingerprint
from viewer_peers import TEST_VIEWER_EXE, Viewer

TOOL = ROOT / "tools" / "make-site-package"
START_EXE = BUILD_WIN32 / "start.exe"
CONFIG = "-orvane -master https://updates.example/ -- -netname site -norisport"
MAINTAINER = "Site IT <it@hospital.example>"
VERSION = re.search(r"project\(starter VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())[1]


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.fixture
def make_package(pki, tmp_path):
    """Runs the tool; gives its result and the package's path."""
    out = tmp_path / "out"
    out.mkdir()

    def make(kind, starter=None, config=CONFIG, cert=None, key=None, version=None,
             name=None, extra=(), env=None, output=None):
        starter = starter or (START_EXE if kind == "msi" else BUILD / "start")
        if not starter.exists():
            pytest.skip(f"{starter} is not built")
        args = [TOOL, "--config", config, "--cert", cert or pki.signer.cert,
                "--key", key or pki.signer.key]
        if version:
            args += ["--version", version]
        if name:
            args += ["--name", name]
        if kind == "deb":
            args += ["--maintainer", MAINTAINER]
        target = out / (output or f"site.{kind}")
        args += [*extra, f"--{kind}", starter, target]
        environment = {**os.environ, "STAMP_CONFIG": str(STAMP_CONFIG),
                       "SSL_CERT_FILE": str(pki.ca.cert), **(env or {})}
        done = subprocess.run([str(a) for a in args], env=environment, capture_output=True,
                              text=True, timeout=240)
        return done, target

    return make


def packaged_starter(package, kind, folder):
    """The starter file inside a built package, unpacked into `folder`."""
    folder.mkdir()
    if kind == "deb":
        subprocess.run(["dpkg-deb", "-x", package, folder], check=True)
        return next(folder.glob("opt/*/start"))
    subprocess.run(["msiextract", "-C", folder, package], check=True, capture_output=True)
    return next(folder.rglob("start.exe"))


def signed_copy(tmp_path, pki, kind):
    source = START_EXE if kind == "msi" else BUILD / "start"
    if not source.exists():
        pytest.skip(f"{source} is not built")
    copy = tmp_path / source.name
    shutil.copy2(source, copy)
    sign(copy, pki.signer)
    return copy


def expired_signer(pki):
    if not hasattr(pki, "expired_signer"):
        pki.expired_signer = pki.ca.issue_dated("ExpiredSigner", "20200101000000Z",
                                                "20200201000000Z")
    return pki.expired_signer


def path_without(tmp_path, program):
    """A PATH with every program of /usr/bin and /bin but `program`."""
    folder = tmp_path / f"path-without-{program}"
    folder.mkdir()
    for directory in ("/usr/bin", "/bin"):
        for entry in os.listdir(directory):
            if entry != program and not (folder / entry).exists():
                (folder / entry).symlink_to(os.path.join(directory, entry))
    return str(folder)


# Each refusal: its id, the package kinds, the arguments it changes and a part of the message.
REFUSALS = [
    ("refused-configuration", ["deb", "msi"],
     lambda pki, tmp, kind: dict(config="-orvane -mastr https://updates.example/"),
     '"-mastr": not a site option'),
    ("refused-value", ["deb"], lambda pki, tmp, kind: dict(config="-orvane -sfi 3"),
     '("Invalid sfi value 3")'),
    ("key-of-another-certificate", ["deb", "msi"],
     lambda pki, tmp, kind: dict(key=pki.untrusted.key), "does not match the certificate"),
    ("already-signed", ["deb", "msi"],
     lambda pki, tmp, kind: dict(starter=signed_copy(tmp, pki, kind)),
     "the file is already signed; stamp it before signing"),
    ("wixl-missing", ["msi"],
     lambda pki, tmp, kind: dict(env={"PATH": path_without(tmp, "wixl")}),
     "wixl not found (Debian package wixl)"),
    ("untrusted-signer", ["deb", "msi"],
     lambda pki, tmp, kind: dict(cert=pki.untrusted.cert, key=pki.untrusted.key),
     "does not verify against"),
    ("no-code-signing-usage", ["deb", "msi"],
     lambda pki, tmp, kind: dict(cert=pki.server_only.cert, key=pki.server_only.key),
     "has no code-signing extended key usage"),
    ("expired-certificate", ["deb", "msi"],
     lambda pki, tmp, kind: dict(cert=expired_signer(pki).cert, key=expired_signer(pki).key),
     "expired on Feb  1 00:00:00 2020 GMT"),
    ("wrong-executable", ["deb", "msi"],
     lambda pki, tmp, kind: dict(starter=(BUILD / "start") if kind == "msi" else START_EXE),
     "is not a "),
    ("bad-version", ["deb"], lambda pki, tmp, kind: dict(version="1.2"),
     'the version "1.2" is not of the form X.Y.Z'),
    ("msi-version-range", ["msi"], lambda pki, tmp, kind: dict(version="256.0.0"),
     "an MSI version has at most 255.255.65535"),
    ("bad-name", ["deb"], lambda pki, tmp, kind: dict(name="../etc"), 'the name "../etc"'),
    ("fixed-name-of-another-file", ["deb", "msi"],
     lambda pki, tmp, kind: dict(config="-viewer -fixedname orvane.exe -appl v.exe"),
     "the site's -fixedname orvane.exe is not the packaged file's name start"),
    ("help-link-not-an-address", ["msi"],
     lambda pki, tmp, kind: dict(extra=["--help-link", "it.hospital.example"]),
     '--help-link "it.hospital.example" is not an http:// or https:// address'),
    ("wixl-variable-in-product", ["msi"],
     lambda pki, tmp, kind: dict(extra=["--product", "Starter $(var.x)"]),
     '--product must not hold "$("'),
    ("msi-option-for-deb", ["deb"], lambda pki, tmp, kind: dict(extra=["--product", "Starter"]),
     "--product is for --msi"),
    ("deb-option-for-msi", ["msi"], lambda pki, tmp, kind: dict(extra=["--ca", pki.ca.cert]),
     "--ca is for --deb"),
    ("trust-anchor-not-a-ca", ["deb"],
     lambda pki, tmp, kind: dict(extra=["--ca", pki.signer.cert]), "is not a CA certificate"),
    ("bad-revision", ["deb"], lambda pki, tmp, kind: dict(extra=["--revision", "0"]),
     'the revision "0" is not a number from 1'),
    ("aes-only-without-passphrases", ["deb"],
     lambda pki, tmp, kind: dict(config="-orvane -aes_only -master https://u/"),
     "an -aes_only site needs --passphrases"),
]


@pytest.mark.parametrize("kind, change, message", [
    pytest.param(kind, change, message, id=f"{name}-{kind}")
    for name, kinds, change, message in REFUSALS for kind in kinds])
def test_refuses_and_leaves_nothing_behind(make_package, pki, tmp_path, kind, change, message):
    changes = change(pki, tmp_path, kind)
    starter = changes.get("starter") or (START_EXE if kind == "msi" else BUILD / "start")
    if not starter.exists():
        pytest.skip(f"{starter} is not built")
    before = digest(starter)
    done, target = make_package(kind, **changes)
    assert done.returncode == 1, done.stderr
    assert message in done.stderr and "no package was made" in done.stderr, done.stderr
    assert list(target.parent.iterdir()) == []
    assert digest(starter) == before


def issued_through_an_intermediate(pki, folder):
    """(signer certificate, key, intermediate) with the intermediate issued by the test CA."""
    def openssl(*args):
        subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)

    ca_ext, leaf_ext = folder / "ca.ext", folder / "leaf.ext"
    ca_ext.write_text("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n")
    leaf_ext.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=codeSigning\n")
    for name, issuer, key, ext in [("inter", pki.ca.cert, pki.ca.key, ca_ext),
                                   ("leaf", folder / "inter.pem", folder / "inter.key", leaf_ext)]:
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", folder / f"{name}.key",
                "-out", folder / f"{name}.csr", "-subj", f"/CN={name}")
        openssl("x509", "-req", "-in", folder / f"{name}.csr", "-CA", issuer, "-CAkey", key,
                "-CAcreateserial", "-out", folder / f"{name}.pem", "-days", "2", "-extfile", ext)
    return folder / "leaf.pem", folder / "leaf.key", folder / "inter.pem"


@pytest.mark.parametrize("kind", ["deb", "msi"])
def test_a_signer_below_an_intermediate_needs_the_chain(make_package, pki, tmp_path, kind):
    cert, key, chain = issued_through_an_intermediate(pki, tmp_path)
    done, target = make_package(kind, cert=cert, key=key)
    assert done.returncode == 1 and "does not verify against" in done.stderr, done.stderr
    done, target = make_package(kind, cert=cert, key=key, extra=["--chain", chain])
    assert done.returncode == 0, done.stderr
    assert target.exists()


def passphrase_options(form, tmp_path):
    """The passphrases on the command line, or in a file only the admin may read."""
    if form == "command-line":
        return ["--passphrases", *passphrases()]
    source = tmp_path / "passphrases"
    source.write_text("\n".join(passphrases()) + "\n")
    source.chmod(0o600)
    return ["--passphrases-file", str(source)]


@pytest.mark.parametrize("form", ["command-line", "file"])
def test_debian_package_gives_a_checked_starter(make_package, pki, tmp_path, starter_env, form):
    done, package = make_package("deb", version="2.3.4", name="site-starter",
                                 extra=passphrase_options(form, tmp_path))
    assert done.returncode == 0, done.stderr
    fields = dict(re.findall(r"^(\w[\w-]*): (.*)$", subprocess.run(
        ["dpkg-deb", "-f", package], capture_output=True, text=True, check=True).stdout, re.M))
    assert (fields["Package"], fields["Version"], fields["Maintainer"]) == (
        "site-starter", "2.3.4-1", MAINTAINER)  # the site's first package of 2.3.4
    assert fields["Architecture"] == "amd64" and "libc6" in fields["Depends"]
    assert fields["Recommends"] == "libcurl4"  # loaded at run time for HTTP(S) updates

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", package, root], check=True)
    starter = root / "opt" / "site-starter" / "start"
    assert oct(starter.stat().st_mode & 0o7777) == "0o755"
    assert os.readlink(root / "usr" / "bin" / "site-starter") == "/opt/site-starter/start"
    shown = subprocess.run([STAMP_CONFIG, starter, "--show"], capture_output=True, text=True)
    assert shown.stdout == CONFIG + "\n(passphrases stamped)\n"

    # The starter's own signature check passes (it goes on to refuse the stray word)...
    run = subprocess.run([starter, "stray"], env=starter_env, capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stderr) == (1, "Unknown parameter stray\n")
    # ...and fails where the signer is not trusted.
    run = subprocess.run([starter, "stray"], env={**starter_env, "SSL_CERT_FILE": str(
        pki.untrusted.cert)}, capture_output=True, text=True, timeout=60)
    assert run.returncode == 1 and "signature error: 0x800b0109" in run.stderr


def passphrases():
    outer, inner = "o" * 32, "i" * 24
    sealed = subprocess.run(
        ["openssl", "enc", "-aes-128-cbc", "-md", "sha256", "-pbkdf2", "-iter", "1000", "-salt",
         "-base64", "-A", "-pass", "env:PASS"], input=inner, env={**os.environ, "PASS": outer},
        capture_output=True, text=True, check=True).stdout
    return outer, sealed


def test_default_version_is_the_projects(make_package):
    done, package = make_package("deb")
    assert done.returncode == 0, done.stderr
    version = subprocess.run(["dpkg-deb", "-f", package, "Version"], capture_output=True,
                             text=True, check=True).stdout.strip()
    assert version == VERSION + "-1"


def test_start_exe_carries_the_version():
    if not START_EXE.exists():
        pytest.skip("build-win32/start.exe is not built")
    data = START_EXE.read_bytes()
    for key in ("FileVersion", "ProductVersion"):
        entry = (key + "\0").encode("utf-16-le")
        at = data.find(entry)
        assert at != -1, key
        value = data[at + len(entry):].lstrip(b"\0")
        assert value.startswith((VERSION + "\0").encode("utf-16-le")), key


class TestMsiUnderWine:
    """Installed per machine with msiexec /qn, the starter hands a patient to the Win32
    test viewer; a higher version replaces it and a lower one is refused."""

    @pytest.fixture(scope="class")
    def wine(self, tmp_path_factory):
        if not shutil.which("wine") or not START_EXE.exists() or not TEST_VIEWER_EXE.exists():
            if os.environ.get("STARTER_REQUIRE_WINE"):
                raise RuntimeError("wine or the Win32 build is missing")
            pytest.skip("wine or the Win32 build is missing")
        from test_services_wine import WineInNamespace
        root = tmp_path_factory.mktemp("package-wine") / "prefix"
        prefix = WineInNamespace(root)
        prefix.root = root
        yield prefix
        prefix.close()

    def install(self, wine, package, *properties):
        return wine.ns.run(["wine", "msiexec", "/i", "Z:" + str(package).replace("/", "\\"),
                            "/qn", *properties], env=wine.env, timeout=240)

    def installed(self, wine, name):
        found = sorted(wine.root.glob(f"drive_c/Program Files*/{name}/start.exe"))
        return found[0] if found else None

    def test_install_hand_over_upgrade_and_refused_downgrade(self, wine, make_package, pki,
                                                             tmp_path):
        name = "orvane-site"
        config = "-appl viewer.exe -caller v{}"
        packages = {}
        for version in ("1.1.0", "1.2.0", "1.0.5"):
            done, packages[version] = make_package(
                "msi", config=config.format(version), version=version, name=name,
                output=f"site-{version}.msi")
            assert done.returncode == 0, done.stderr
        verified = subprocess.run(["osslsigncode", "verify", "-in", packages["1.1.0"],
                                   "-CAfile", pki.ca.cert],
                                  capture_output=True, text=True)
        assert "Number of verified signatures: 1" in verified.stdout

        assert self.install(wine, packages["1.1.0"]).returncode == 0
        starter = self.installed(wine, name)
        assert starter is not None and starter.parent.parent.name.startswith("Program Files")
        assert stamped(starter) == config.format("1.1.0")

        viewer = Viewer(tmp_path / "viewer", "viewer.exe", binary=TEST_VIEWER_EXE,
                        prefix=["wine"], env=wine.env, port=10200,
                        popen=lambda args, **kwargs: wine.ns.popen(args, **kwargs))
        try:
            windows_path = f"C:\\{starter.parent.parent.name}\\{name}\\start.exe"
            done = wine.run(windows_path, "-patid", "123456-7890")
            assert (done.returncode, wine.message_boxes(done)) == (0, [])
            viewer.wait_for("message")
            assert viewer.lines("message") == [b"load:123456-7890:::"]
        finally:
            viewer.stop()

        assert self.install(wine, packages["1.2.0"]).returncode == 0
        assert stamped(self.installed(wine, name)) == config.format("1.2.0")
        listed = wine.ns.run(["wine", "reg", "query",
                              r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s"],
                             env=wine.env).stdout.decode("latin-1")
        assert listed.count(f"DisplayName    REG_SZ    {name}") == 1
        assert "DisplayVersion    REG_SZ    1.2.0" in listed
        # The event source of -syslog, with start.exe's message table.
        source = wine.ns.run(["wine", "reg", "query", EVENT_SOURCE_KEY], env=wine.env
                             ).stdout.decode("latin-1")
        assert re.search(r"EventMessageFile +REG_SZ +C:\\.*\\start\.exe", source), source
        assert re.search(r"TypesSupported +REG_DWORD +0x7", source), source

        assert self.install(wine, packages["1.0.5"]).returncode != 0
        assert stamped(self.installed(wine, name)) == config.format("1.2.0")

    def uninstall_entries(self, wine):
        """The Add/Remove Programs entries: {key: {value name: data}}."""
        listed = wine.ns.run(["wine", "reg", "query", UNINSTALL_KEY, "/s"],
                             env=wine.env).stdout.decode("latin-1")
        entries, current = {}, None
        for line in listed.splitlines():
            if line.startswith("HKEY_"):
                current = entries.setdefault(line.strip(), {})
            elif current is not None and (value := re.match(r"^ +(\S+) +(REG_\w+) +(.*)$", line)):
                current[value[1]] = value[3].strip()
        return {key: values for key, values in entries.items() if values}

    def test_add_remove_programs_entry_same_version_rebuild_and_removal(
            self, wine, make_package, pki):
        name = "orvane-arp"
        arp = ["--product", "Radiology Viewer Starter", "--manufacturer", "General Hospital IT",
               "--contact", "Radiology IT, ext. 4711",
               "--help-link", "https://it.hospital.example/starter",
               "--about-link", "https://hospital.example/radiology"]
        made = {}
        for config in ("-appl viewer.exe -caller first", "-appl viewer.exe -caller second"):
            done, package = make_package("msi", config=config, version="2.0.0", name=name,
                                         extra=arp, output=f"{config.split()[-1]}.msi")
            assert done.returncode == 0, done.stderr
            codes = re.search(r"^product code (\{[0-9A-F-]{36}\}), upgrade code "
                              r"(\{[0-9A-F-]{36}\})$", done.stdout, re.M)
            assert codes, done.stdout
            made[config] = package, codes[1], codes[2]
        (first, first_code, upgrade), (second, second_code, upgrade_again) = made.values()
        assert upgrade == upgrade_again and first_code != second_code

        # Into a folder of the site's choice (the public property INSTALLDIR).
        assert self.install(wine, first, r"INSTALLDIR=C:\Sites\Starter").returncode == 0
        ours = {k: v for k, v in self.uninstall_entries(wine).items()
                if v.get("DisplayName") == "Radiology Viewer Starter"}
        assert list(ours) == [f"{UNINSTALL_KEY}\\{first_code}"]
        entry = ours[f"{UNINSTALL_KEY}\\{first_code}"]
        assert {k: entry.get(k) for k in ("DisplayVersion", "Publisher", "Contact", "HelpLink",
                                          "URLInfoAbout", "NoModify", "NoRepair")} == {
            "DisplayVersion": "2.0.0", "Publisher": "General Hospital IT",
            "Contact": "Radiology IT, ext. 4711",
            "HelpLink": "https://it.hospital.example/starter",
            "URLInfoAbout": "https://hospital.example/radiology",
            "NoModify": "0x1", "NoRepair": "0x1"}
        # Where it went, how large it is and its icon, as Add/Remove Programs shows them.
        starter = wine.root / "drive_c/Sites/Starter/start.exe"
        folder = "C:\\Sites\\Starter\\"
        assert entry.get("InstallLocation") == folder, entry
        assert int(entry.get("EstimatedSize", "0"), 16) == -(-starter.stat().st_size // 1024), entry
        assert entry.get("DisplayIcon") == folder + "start.exe", entry
        # The icon is published with the product, where Windows Installer keeps it.
        icon = wine.ns.run(["wine", "reg", "query",
                            rf"HKLM\Software\Classes\Installer\Products\{packed(first_code)}",
                            "/v", "ProductIcon"], env=wine.env).stdout.decode("latin-1")
        assert re.search(r"ProductIcon +REG_SZ +.*start\.ico", icon, re.I), icon

        # The same version with a new configuration replaces the installed one, in the folder
        # of the first install.
        assert self.install(wine, second).returncode == 0
        ours = [k for k, v in self.uninstall_entries(wine).items()
                if v.get("DisplayName") == "Radiology Viewer Starter"]
        assert ours == [f"{UNINSTALL_KEY}\\{second_code}"]
        assert self.installed(wine, name) is None
        assert stamped(starter) == "-appl viewer.exe -caller second"

        # Removing it leaves no file behind and no entry.
        removed = wine.ns.run(["wine", "msiexec", "/x", second_code, "/qn"], env=wine.env,
                              timeout=240)
        assert removed.returncode == 0
        assert not starter.exists() and not starter.parent.exists()
        assert not [k for k, v in self.uninstall_entries(wine).items()
                    if v.get("DisplayName") == "Radiology Viewer Starter"]
        # The event source stays: the site packages of the machine share it.
        source = wine.ns.run(["wine", "reg", "query", EVENT_SOURCE_KEY], env=wine.env
                             ).stdout.decode("latin-1")
        assert re.search(r"EventMessageFile +REG_SZ +C:\\.*\\start\.exe", source), source

    def test_the_guides_rolling_out_commands_run_as_written(self, wine, checkout, pki, tmp_path):
        """Each block of the guide's section on rolling out, in a fresh checkout: sh on the
        build machine, bat on a Windows workstation (Wine), shell on a Debian workstation
        (a scratch copy of this system)."""
        blocks = guide_blocks("## 11. Rolling out and upgrading a site")
        assert {language for language, _ in blocks} == {"sh", "bat", "shell"}
        cert, key, chain = issued_through_an_intermediate(pki, tmp_path)
        for source, target in [(cert, "signer.pem"), (key, "signer.key"), (chain, "chain.pem"),
                               (pki.ca.cert, "root.pem")]:
            shutil.copy2(source, checkout / target)
        # The build machine trusts the site's root.
        environment = {**without_tool_variables(pki), "SSL_CERT_FILE": str(checkout / "root.pem")}
        for language, block in blocks:
            if language == "sh":
                done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block], cwd=checkout,
                                      env=environment, capture_output=True, text=True,
                                      timeout=240)
                assert done.returncode == 0, block + done.stderr
            elif language == "bat":
                for line in block.splitlines():
                    done = wine.ns.run(["wine", "cmd", "/c", line], env=wine.env, cwd=checkout,
                                       timeout=240)
                    assert done.returncode == 0, line
                    installed = self.installed(wine, "orvane-starter")
                    assert (installed is not None) == ("/i " in line), line
            else:
                ran = in_a_scratch_system(checkout, f"set -e\ncd /site\n{block}\n"
                                                    "dpkg-query -W -f '${Version}' orvane-starter "
                                                    "2>/dev/null || echo purged")
                assert ran.returncode == 0, block + ran.stdout + ran.stderr
                assert "WARNING" not in ran.stdout + ran.stderr
                # Where the block leaves the package: its last line installs or purges it.
                last = block.strip().splitlines()[-1]
                expected = re.search(r"_(\d[^_]*)_amd64\.deb", last)
                assert ran.stdout.splitlines()[-1] == (expected[1] if expected else "purged")


def guide_blocks(heading):
    """The fenced blocks of one section of the guide: (language, text)."""
    guide = (ROOT / "docs" / "integrators-guide.md").read_text()
    section = guide.split(heading + "\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```(\w+)\n(.*?)^```$", section, re.M | re.S)


def packed(guid):
    """A product code as Windows Installer's registry keys write it."""
    parts = guid.strip("{}").split("-")
    tail = "".join(parts[3:])
    return (parts[0][::-1] + parts[1][::-1] + parts[2][::-1]
            + "".join(tail[i:i + 2][::-1] for i in range(0, len(tail), 2)))


UNINSTALL_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ORVANE Starter"


def stamped(path):
    return subprocess.run([STAMP_CONFIG, path, "--show"], capture_output=True,
                          text=True).stdout.strip()


# Each protection is printed by --show as a line of its own after the configuration.
PROTECTIONS = [
    ("signer", lambda pki: "-signer " + sha256_fingerprint(pki.ca.cert), None),
    ("nodowngrade", lambda pki: "-nodowngrade", None),
    ("resume", lambda pki: "-resume", None),
    ("bridgelocal", lambda pki: "-httpbridgeport 8080 -bridgelocal", "-bridgelocal"),
]


@pytest.mark.parametrize("kind", ["deb", "msi"])
@pytest.mark.parametrize("protection, shown_as", [p[1:] for p in PROTECTIONS],
                         ids=[p[0] for p in PROTECTIONS])
def test_a_site_with_a_protection_is_packaged(make_package, pki, tmp_path, kind, protection,
                                              shown_as):
    options = protection(pki)
    config = f"-orvane -master https://updates.example/ {options} -- -norisport"
    done, package = make_package(kind, config=config)
    assert done.returncode == 0, done.stderr
    shown = stamped(packaged_starter(package, kind, tmp_path / "unpacked")).splitlines()
    assert shown == [config, f"protection: {shown_as or options}"]


# Every text that goes into the package's fields, with a control character in it.
TEXT_ARGUMENTS = [
    ("config", ["deb", "msi"], "-orvane -master https://updates.example/\n-- -norisport"),
    ("name", ["deb", "msi"], "site\nstarter"),
    ("version", ["deb", "msi"], "1.0.0\n"),
    ("maintainer", ["deb"], "Site IT <it@hospital.example>\nPre-Depends: evil"),
    ("manufacturer", ["msi"], "Hospital\tIT"),
    ("product", ["msi"], "Starter\r"),
    ("contact", ["msi"], "IT\next. 4711"),
    ("help-link", ["msi"], "https://it.example/\n"),
    ("about-link", ["msi"], "https://it.example/\x7f"),
    ("revision", ["deb"], "2\n"),
]


@pytest.mark.parametrize("kind, option, value", [
    pytest.param(kind, option, value, id=f"{option}-{kind}")
    for option, kinds, value in TEXT_ARGUMENTS for kind in kinds])
def test_a_control_character_in_a_text_is_refused(make_package, kind, option, value):
    done, target = make_package(kind, extra=[f"--{option}", value])
    assert done.returncode == 1, done.stderr
    assert f"--{option} must not hold a control character" in done.stderr, done.stderr
    assert list(target.parent.iterdir()) == []


@pytest.fixture
def checkout(tmp_path):
    """The checkout's tracked files as a fresh clone has them, with build/ holding the
    starter and stamp-config of the build under test."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if listed.returncode != 0:
        pytest.skip("not a git checkout")
    folder = tmp_path / "checkout"
    for name in listed.stdout.decode().split("\0"):
        if name and (ROOT / name).is_file():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, folder / name)
    (folder / "build").mkdir(exist_ok=True)
    for built in (BUILD / "start", STAMP_CONFIG):
        if not built.exists():
            pytest.skip(f"{built} is not built")
        shutil.copy2(built, folder / "build" / built.name)
    if (BUILD_WIN32 / "start.exe").exists():
        (folder / "build-win32").mkdir()
        shutil.copy2(BUILD_WIN32 / "start.exe", folder / "build-win32" / "start.exe")
    return folder


def without_tool_variables(pki):
    environment = {k: v for k, v in os.environ.items() if k not in ("STAMP_CONFIG", "SIGN_FILE")}
    return {**environment, "SSL_CERT_FILE": str(pki.ca.cert)}


@pytest.mark.parametrize("starter", ["build/start", "../elsewhere/start"])
def test_run_from_a_checkout_finds_the_built_tools(checkout, pki, starter):
    """tools/stamp-config is the tool's source folder there; the built one is found beside
    the starter or in build/."""
    if starter.startswith("../"):
        (checkout.parent / "elsewhere").mkdir()
        shutil.copy2(checkout / "build" / "start", checkout.parent / "elsewhere" / "start")
    done = subprocess.run(
        ["tools/make-site-package", "--config", CONFIG, "--cert", pki.signer.cert, "--key",
         pki.signer.key, "--maintainer", MAINTAINER, "--deb", starter, "site.deb"],
        cwd=checkout, env=without_tool_variables(pki), capture_output=True, text=True,
        timeout=240)
    assert done.returncode == 0, done.stderr
    assert stamped(packaged_starter(checkout / "site.deb", "deb",
                                    checkout.parent / "unpacked")) == CONFIG


def test_a_tool_variable_naming_a_folder_is_refused(make_package, tmp_path):
    done, target = make_package("deb", env={"STAMP_CONFIG": str(tmp_path)})
    assert done.returncode == 1
    assert f"STAMP_CONFIG={tmp_path} is not an executable file" in done.stderr, done.stderr


# Each package lintian must pass: its id and the arguments that make it.
LINTIAN_PACKAGES = [
    ("plain", lambda pki: []),
    ("trust-anchor", lambda pki: ["--ca", pki.ca.cert]),
    ("revision-passphrases-protections", lambda pki: [
        "--revision", "3", "--passphrases", *passphrases(),
        "--config", "-orvane -aes_only -master https://updates.example/ -nodowngrade -resume"]),
]


@pytest.mark.parametrize("arguments", [p[1] for p in LINTIAN_PACKAGES],
                         ids=[p[0] for p in LINTIAN_PACKAGES])
def test_debian_package_passes_lintian(make_package, pki, tmp_path, arguments):
    if not shutil.which("lintian"):
        pytest.skip("lintian is not installed (scripts/install-dependencies)")
    done, package = make_package("deb", name="site-starter", extra=arguments(pki))
    assert done.returncode == 0, done.stderr
    checked = subprocess.run(["lintian", "--fail-on", "error,warning", "--pedantic", "-I",
                              package], capture_output=True, text=True, timeout=240)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert not re.search(r"^[EW]: ", checked.stdout, re.M), checked.stdout

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", package, root], check=True)
    doc = root / "usr" / "share" / "doc" / "site-starter"
    assert sorted(p.name for p in doc.iterdir()) == ["changelog.Debian.gz", "copyright"]
    manual = subprocess.run(["man", "-l", root / "usr/share/man/man1/site-starter.1.gz"],
                            capture_output=True, text=True, env={**os.environ, "MANWIDTH": "80"})
    assert re.search(r"^ +site-starter +- update and start the ORVANE image viewer", manual.stdout,
                     re.M), manual.stdout
    sections = subprocess.run(["readelf", "-S", "-W", root / "opt/site-starter/start"],
                              capture_output=True, text=True, check=True).stdout
    assert ".symtab" not in sections and ".debug_info" not in sections


def in_a_scratch_system(tmp_path, script):
    """Runs `script` with sh as root in a throwaway copy of this system: an overlay of /
    in a mount namespace of its own, with `tmp_path` at /site. dpkg installs for real
    there, and nothing of it reaches the machine."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("needs root and unshare")
    layers = Path(tempfile.mkdtemp(prefix="scratch-system-", dir=tmp_path))
    setup = f"""
set -e
mount -t tmpfs scratch {layers}
mkdir {layers}/upper {layers}/work {layers}/root
mount -t overlay overlay -o lowerdir=/,upperdir={layers}/upper,workdir={layers}/work {layers}/root
mount -t proc proc {layers}/root/proc
mount --bind /dev {layers}/root/dev
mkdir -p {layers}/root/site
mount --bind {tmp_path} {layers}/root/site
exec chroot {layers}/root /bin/sh -c "$1"
"""
    environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8",
                   "DEBIAN_FRONTEND": "noninteractive"}
    # Its own process and network namespaces too: nothing there sees or reaches the
    # machine's processes or network.
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                           "--net", "sh", "-c", setup, "setup", script], env=environment,
                          capture_output=True, text=True, timeout=240)


CHECK_CALL = "/usr/bin/site-starter --check-signature 2>&1; echo exit=$?"
VERIFIED = 'The file "/usr/bin/site-starter" is signed and the signature was verified.'

# The scratch system's /dev/log is the test's datagram socket at /site/log: a tmpfs /dev with
# the few devices the install uses, so nothing reaches the machine's own log.
WITH_DEV_LOG = """mkdir -p /run/host-dev && mount --rbind /dev /run/host-dev
mount -t tmpfs tmpfs /dev
for n in null zero random urandom tty; do touch /dev/$n; mount --bind /run/host-dev/$n /dev/$n; done
touch /dev/log && mount --bind /site/log /dev/log
"""


def test_trust_anchor_is_installed_and_purged(make_package, pki, tmp_path):
    done, package = make_package("deb", name="site-starter", extra=["--ca", pki.ca.cert])
    assert done.returncode == 0, done.stderr
    shutil.copy2(package, tmp_path / "site.deb")
    anchor = "/usr/local/share/ca-certificates/site-starter.crt"
    subject_hash = subprocess.run(["openssl", "x509", "-in", pki.ca.cert, "-noout", "-hash"],
                                  capture_output=True, text=True, check=True).stdout.strip()
    ran = in_a_scratch_system(tmp_path, f"""
dpkg -i /site/site.deb 2>&1; echo installed=$?
ls {anchor}; ls /etc/ssl/certs/{subject_hash}.0
{CHECK_CALL} 2>&1
dpkg --purge site-starter 2>&1; echo purged=$?
ls {anchor} /etc/ssl/certs/{subject_hash}.0 2>&1 || true
""")
    assert "installed=0" in ran.stdout and "purged=0" in ran.stdout, ran.stdout + ran.stderr
    assert "WARNING" not in ran.stdout
    # The installed starter passes its own check against the system store...
    assert f"{VERIFIED}\nexit=0" in ran.stdout, ran.stdout
    # ...and after the purge the anchor is gone from the store.
    after = ran.stdout.split("purged=0", 1)[1]
    assert f"cannot access '{anchor}'" in after
    assert f"cannot access '/etc/ssl/certs/{subject_hash}.0'" in after


def test_an_untrusted_signer_is_told_at_install(make_package, tmp_path):
    done, package = make_package("deb", name="site-starter")
    assert done.returncode == 0, done.stderr
    shutil.copy2(package, tmp_path / "site.deb")
    ran = in_a_scratch_system(tmp_path, f"dpkg -i /site/site.deb 2>&1; echo installed=$?\n"
                                        f"{CHECK_CALL} 2>&1")
    assert "installed=0" in ran.stdout, ran.stdout + ran.stderr
    assert ("WARNING: /opt/site-starter/start does not pass its own signature check on this "
            "machine:\n  signature error: 0x800b0109.") in ran.stdout, ran.stdout
    assert "signature error: 0x800b0109.\nexit=1" in ran.stdout


SYSLOG_CONFIG = CONFIG.replace(" -- ", " -syslog -- ")


@pytest.mark.parametrize("trusted, require, installed, told", [
    (True, False, 0, None),
    (False, False, 0, "WARNING"),
    # Configuration management sees the failure in dpkg's exit code.
    (False, True, 1, "ERROR"),
    (True, True, 0, None),
], ids=["trusted", "untrusted", "untrusted-required", "trusted-required"])
def test_the_install_check_logs_nothing_and_require_trust_fails_it(
        make_package, pki, tmp_path, trusted, require, installed, told):
    extra = (["--ca", pki.ca.cert] if trusted else []) + (["--require-trust"] if require else [])
    done, package = make_package("deb", name="site-starter", config=SYSLOG_CONFIG, extra=extra)
    assert done.returncode == 0, done.stderr
    assert "null byte" not in done.stderr, done.stderr
    shutil.copy2(package, tmp_path / "site.deb")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(str(tmp_path / "log"))
    try:
        ran = in_a_scratch_system(tmp_path, WITH_DEV_LOG + "dpkg -i /site/site.deb 2>&1; "
                                  "[ $? = 0 ]; echo installed=$?\n"
                                  # The listener hears a call's refusal: it is the system log.
                                  "/usr/bin/site-starter stray >/dev/null 2>&1; echo called")
        listener.settimeout(0.5)
        heard = []
        while True:
            try:
                heard.append(listener.recv(65536).decode("latin-1"))
            except socket.timeout:
                break
    finally:
        listener.close()
    assert f"installed={installed}" in ran.stdout and "called" in ran.stdout, \
        ran.stdout + ran.stderr
    failed = ("/opt/site-starter/start does not pass its own signature check on this machine:\n"
              "  signature error: 0x800b0109.")
    if told:
        assert f"{told}: {failed}" in ran.stdout, ran.stdout
    else:
        assert "does not pass" not in ran.stdout, ran.stdout
    # The install's check wrote nothing there; the ordinary call afterwards did.
    assert heard and all("site-starter[" in entry for entry in heard), heard


def msi_table(package, table):
    """The rows of one MSI table as dictionaries of its columns."""
    rows = subprocess.run(["msiinfo", "export", package, table], capture_output=True,
                          text=True, check=True).stdout.replace("\r", "").splitlines()
    columns = rows[0].split("\t")
    return [dict(zip(columns, row.split("\t"))) for row in rows[3:]]


def organisation_signer(pki):
    if not hasattr(pki, "organisation_signer"):
        pki.organisation_signer = pki.ca.issue("OrganisationSigner")
        subprocess.run(["openssl", "req", "-new", "-key", pki.organisation_signer.key, "-out",
                        pki.ca.folder / "org.csr", "-subj", "/O=General Hospital/CN=Code Signing"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", pki.ca.folder / "org.csr", "-CA",
                        pki.ca.cert, "-CAkey", pki.ca.key, "-CAcreateserial", "-days", "2",
                        "-extfile", pki.ca.folder / "OrganisationSigner.ext", "-out",
                        pki.organisation_signer.cert], check=True, capture_output=True)
    return pki.organisation_signer


@pytest.mark.parametrize("signer, manufacturer", [
    (lambda pki: pki.signer, "CodeSigner"),  # no organisation: its common name
    (organisation_signer, "General Hospital"),
], ids=["common-name", "organisation"])
def test_msi_fields_without_arguments(make_package, pki, signer, manufacturer):
    chosen = signer(pki)
    done, package = make_package("msi", cert=chosen.cert, key=chosen.key, name="site-starter")
    assert done.returncode == 0, done.stderr
    properties = {row["Property"]: row["Value"] for row in msi_table(package, "Property")}
    assert {k: properties.get(k) for k in ("ProductName", "Manufacturer", "ARPNOMODIFY",
                                           "ARPNOREPAIR", "ARPPRODUCTICON")} == {
        "ProductName": "site-starter", "Manufacturer": manufacturer, "ARPNOMODIFY": "1",
        "ARPNOREPAIR": "1", "ARPPRODUCTICON": "start.ico"}
    assert "ARPCONTACT" not in properties and "ARPHELPLINK" not in properties
    (start_exe,) = msi_table(package, "File")
    assert (start_exe["FileName"], start_exe["Version"]) == ("start.exe", VERSION + ".0")
    upgrades = {row["ActionProperty"]: row for row in msi_table(package, "Upgrade")}
    # The upgrade row reaches up to this version itself (VersionMaxInclusive, 0x200).
    assert (upgrades["WIX_UPGRADE_DETECTED"]["VersionMax"],
            upgrades["WIX_UPGRADE_DETECTED"]["Attributes"]) == (VERSION, "513")
