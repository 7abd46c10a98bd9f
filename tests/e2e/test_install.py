"""The install tree that packaging starts from: cmake --install of a build; its
make-site-package finds everything it packs there."""
import os
import subprocess

from conftest import BUILD, BUILD_WIN32


def installed(build, prefix):
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    return sorted(p.name for p in (prefix / "bin").iterdir() if os.access(p, os.X_OK))


def test_install_tree_holds_the_starter_and_its_tools(tmp_path):
    assert installed(BUILD, tmp_path / "linux") == ["make-block-index", "make-site-package",
                                                   "sign-file", "stamp-config", "start"]
    if (BUILD_WIN32 / "start.exe").exists():
        assert installed(BUILD_WIN32, tmp_path / "win32") == ["stamp-config.exe", "start.exe"]


def test_installed_make_site_package_packs_from_the_install_tree(tmp_path, pki):
    prefix = tmp_path / "linux"
    installed(BUILD, prefix)
    assert (prefix / "share" / "man" / "man1" / "start.1").is_file()
    assert sorted(p.name for p in (prefix / "share" / "orvane-starter").iterdir()) == [
        "site-package-deb", "site-package-msi", "start.ico"]
    environment = {k: v for k, v in os.environ.items() if k not in ("STAMP_CONFIG", "SIGN_FILE")}
    kinds = [("deb", prefix / "bin" / "start")]
    if (BUILD_WIN32 / "start.exe").exists():
        kinds.append(("msi", BUILD_WIN32 / "start.exe"))
    for kind, starter in kinds:
        extra = ["--maintainer", "Site IT <it@hospital.example>"] if kind == "deb" else []
        done = subprocess.run(
            [prefix / "bin" / "make-site-package", "--config", "-orvane -master https://u.example/",
             "--cert", pki.signer.cert, "--key", pki.signer.key, *extra, f"--{kind}", starter,
             tmp_path / f"site.{kind}"], env={**environment, "SSL_CERT_FILE": str(pki.ca.cert)},
            capture_output=True, text=True, timeout=240)
        assert done.returncode == 0, done.stderr
