"""The install tree that packaging starts from: cmake --install of a build."""
import os
import subprocess

from conftest import BUILD, BUILD_WIN32


def installed(build, prefix):
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    return sorted(p.name for p in (prefix / "bin").iterdir() if os.access(p, os.X_OK))


def test_install_tree_holds_the_starter_and_its_tools(tmp_path):
    assert installed(BUILD, tmp_path / "linux") == ["make-site-package", "sign-file", "stamp-config",
                                                   "start"]
    if (BUILD_WIN32 / "start.exe").exists():
        assert installed(BUILD_WIN32, tmp_path / "win32") == ["stamp-config.exe", "start.exe"]
