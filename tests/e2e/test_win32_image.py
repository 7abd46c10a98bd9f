"""What Windows reads from start.exe before it runs a line of it: the manifest, the
version resource, and a file small enough to hash at every start."""
import struct
import xml.etree.ElementTree as ET

import pytest

from conftest import BUILD_WIN32
from pe_image import header_fields, resource, section_names

START_EXE = BUILD_WIN32 / "start.exe"
RT_VERSION, RT_MANIFEST = 16, 24
WINDOWS_7_TO_11 = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}

pytestmark = pytest.mark.skipif(not START_EXE.exists(), reason="no Win32 build")


@pytest.fixture(scope="module")
def image():
    return START_EXE.read_bytes()


@pytest.fixture(scope="module")
def manifest(image):
    text = resource(image, RT_MANIFEST, 1)
    assert text is not None, "start.exe has no application manifest"
    return ET.fromstring(text)


def elements(tree, local_name):
    return [e for e in tree.iter() if e.tag.rsplit("}", 1)[-1] == local_name]


def test_manifest_runs_as_invoker_without_virtualization(manifest):
    (level,) = elements(manifest, "requestedExecutionLevel")
    assert level.get("level") == "asInvoker"
    assert level.get("uiAccess") == "false"


def test_manifest_names_windows_7_to_11(manifest):
    assert {e.get("Id") for e in elements(manifest, "supportedOS")} == WINDOWS_7_TO_11


def test_manifest_is_dpi_aware_per_monitor_with_a_fallback(manifest):
    (awareness,) = elements(manifest, "dpiAwareness")
    assert [v.strip() for v in awareness.text.split(",")][0] == "PerMonitorV2"
    assert "System" in awareness.text
    (aware,) = elements(manifest, "dpiAware")
    assert aware.text.strip() == "true/pm"


def test_manifest_asks_for_common_controls_6(manifest):
    identities = [e for e in elements(manifest, "assemblyIdentity")
                  if e.get("name") == "Microsoft.Windows.Common-Controls"]
    assert [e.get("version") for e in identities] == ["6.0.0.0"]


def test_version_resource_carries_the_file_version(image):
    version = resource(image, RT_VERSION, 1)
    assert version is not None
    at = version.find(struct.pack("<I", 0xFEEF04BD))
    assert at > 0, "no VS_FIXEDFILEINFO"
    ms, ls = struct.unpack_from("<II", version, at + 8)
    assert (ms, ls) != (0, 0)


def test_shipped_file_is_small_and_its_debug_information_beside_it(image):
    # WinVerifyTrust hashes the whole file at every start, from a share too.
    assert len(image) < 2_000_000
    assert not [name for name in section_names(image) if name.startswith(".debug")]
    assert ".gnu_debuglink" in section_names(image)
    assert (BUILD_WIN32 / "start.exe.debug").stat().st_size > len(image)


IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000


def test_header_asks_for_windows_7_and_no_terminal_server_redirection(image):
    fields = header_fields(image)
    assert fields["subsystem"] == IMAGE_SUBSYSTEM_WINDOWS_GUI
    assert fields["subsystem_version"] == (6, 1)
    assert fields["dll_characteristics"] & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE


def test_shipped_file_has_no_symbol_table_but_its_debug_file_has_the_symbols(image):
    assert header_fields(image)["symbol_count"] == 0
    debug = (BUILD_WIN32 / "start.exe.debug").read_bytes()
    assert header_fields(debug)["symbol_count"] > 1000
