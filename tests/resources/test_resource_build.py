"""Builds the resource step alone, in a small project with a copy of the resource folder, and checks
what a maker meets: bad archives in the override folder fail the build with one line naming the file
and the entry, a good override replaces the default and its size, a missing resource stops the build,
rebuilds do only what a change needs, the payload archives come out byte-identical, and a maker's
own bundle trees go in like the default plug-in's; zip64 archives, a bundle file past 4 GiB, and archives above the
threshold appended after the executable that reads them (through the installer's own lookup, built here into a
small probe), again after it is stripped.

No installer framework is built: the small project includes cmake/EmbeddedResources.cmake, which builds the
default plug-in from its sources, and nothing else.
"""

import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import build_config  # noqa: E402

SOURCE_DIR = Path(os.environ.get("BK_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CMAKE = os.environ.get("BK_CMAKE", "cmake")

PROJECT = """cmake_minimum_required(VERSION 3.22)
project(resource_step VERSION 1.0.0 LANGUAGES C CXX)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/cmake")
include(EmbeddedResources)
bk_write_info_headers("${CMAKE_BINARY_DIR}/generated")
# The installer's own lookup of the archives, linked in or appended, in a probe that prints what it finds.
add_executable(payload_probe PayloadProbe.cpp installer/EmbeddedPayloads.cpp)
target_include_directories(payload_probe PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(payload_probe PRIVATE bk_resources ZLIB::ZLIB)
bk_embed_appended_payloads(payload_probe)
"""

MODULE_INFO = b'{\n  "Name": "Splintwood3",\n  "Version": "3.3.0",\n  "Classes": [\n  ],\n}\n'


def make_zip(entries):
    """A zip from (name, data) pairs; names ending in '/' are folders."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
            info.external_attr = (0o40755 if name.endswith("/") else 0o100644) << 16
            archive.writestr(info, data, zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def good_vst3(extra=b""):
    # The empty file is an empty deflate stream, which is no fault.
    return make_zip([("Splintwood3.vst3/", b""), ("Splintwood3.vst3/Contents/", b""),
                     ("Splintwood3.vst3/Contents/Resources/", b""),
                     ("Splintwood3.vst3/Contents/Resources/moduleinfo.json", MODULE_INFO + extra),
                     ("Splintwood3.vst3/Contents/Resources/empty.txt", b"")])


def make_zip64(entries, spoil=None):
    """A zip that holds every size and offset in zip64 extra fields and ends in the zip64 end record and its locator,
    as some tools write every archive; `spoil` names one fault to put in."""
    out, central = bytearray(), bytearray()
    for name, data in entries:
        raw = name.encode()
        folder = name.endswith("/")
        method, stored = 0, b""
        if not folder:
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
            method, stored = 8, compressor.compress(data) + compressor.flush()
        crc, offset = zlib.crc32(data), len(out)
        local_extra = struct.pack("<HHQQ", 1, 16, len(data), len(stored))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x5A21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                           len(raw), len(local_extra)) + raw + local_extra + stored
        extra = b"" if spoil == "no extra field" else struct.pack("<HHQQQ", 1, 24, len(data), len(stored), offset)
        mode = (0o40755 if folder else 0o100644) << 16
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, method, 0, 0x5A21, crc, 0xFFFFFFFF,
                               0xFFFFFFFF, len(raw), len(extra), 0, 0, 0, mode, 0xFFFFFFFF) + raw + extra
    directory_offset = len(out)
    out += central
    record_offset = len(out) + (8 if spoil == "locator off" else 0)
    count = len(entries)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, count, count, len(central), directory_offset)
    out += struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(out)


def with_corrupt_data(archive, name):
    """Flips one byte of the stored data of the named entry, leaving its recorded CRC-32."""
    data = bytearray(archive)
    with zipfile.ZipFile(io.BytesIO(archive)) as reader:
        info = reader.getinfo(name)
    name_length = int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little")
    extra_length = int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
    data[info.header_offset + 30 + name_length + extra_length] ^= 0xFF
    return bytes(data)


class ResourceBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Removed even when a later step here fails, which would skip tearDownClass.
        temporary = tempfile.TemporaryDirectory(prefix="bk-resource-build-", ignore_cleanup_errors=True)
        cls.addClassCleanup(temporary.cleanup)
        cls.temp = Path(temporary.name)
        cls.source = cls.temp / "source"
        (cls.source / "cmake").mkdir(parents=True)
        for name in ["EmbeddedResources.cmake", "Layers.cmake",
                     "DefaultPlugin.cmake", "DefaultPluginLv2Ttl.cmake", "Hardening.cmake", "Product.cmake",
                     "ProjectInfo.h.in", "ProductInfo.h.in", "MakerLinks.h.in"]:
            shutil.copy(SOURCE_DIR / "cmake" / name, cls.source / "cmake")
        shutil.copytree(SOURCE_DIR / "zip_reader", cls.source / "zip_reader")
        shutil.copytree(SOURCE_DIR / "resources", cls.source / "resources")
        (cls.source / "installer").mkdir()
        for name in ["EmbeddedPayloads.h", "EmbeddedPayloads.cpp", "ErrnoText.h"]:
            shutil.copy(SOURCE_DIR / "installer" / name, cls.source / "installer")
        shutil.copy(SOURCE_DIR / "tests" / "resources" / "PayloadProbe.cpp", cls.source)
        (cls.source / "CMakeLists.txt").write_text(PROJECT)
        cls.override = cls.temp / "override"
        cls.override.mkdir()
        cls.build = cls.temp / "build"
        cls.configure(cls.build)

    @classmethod
    def configure(cls, build):
        configure = subprocess.run(
            [CMAKE, "-S", str(cls.source), "-B", str(build), "-G", "Ninja",
             f"-DBK_RESOURCE_OVERRIDE_DIR={cls.override}"],
            capture_output=True, text=True)
        if configure.returncode != 0:
            raise RuntimeError(configure.stdout + configure.stderr)

    def tearDown(self):
        self.empty_override()

    @classmethod
    def default_payloads(cls):
        """The default plug-in's four archives, from a build with nothing in the override folder (made once)."""
        if not hasattr(cls, "_defaults"):
            result = subprocess.run([CMAKE, "--build", str(cls.build), "-j2"], capture_output=True, text=True)
            if result.returncode != 0:
                raise RuntimeError(result.stdout + result.stderr)
            cls._defaults = {name: (cls.build / "bk_resources" / "payloads" / name).read_bytes()
                             for name in ("vst3.zip", "vst.zip", "clap.zip", "lv2.zip")}
        return cls._defaults

    def complete_with_defaults(self, *given):
        """Once the folder holds one payload it must hold every format's: the default archives for the others."""
        for name, data in self.default_payloads().items():
            if name not in given:
                (self.override / name).write_bytes(data)

    def empty_override(self):
        for path in self.override.iterdir():
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(path)
            else:
                path.unlink()

    def run_build(self, build=None):
        result = subprocess.run([CMAKE, "--build", str(build or self.build), "-j2"], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def assert_builds(self):
        code, output = self.run_build()
        self.assertEqual(code, 0, output)
        return output

    def copy_default_bundle(self, tree):
        """The default plug-in's item `tree` (e.g. "lv2/Splintwood3.lv2") into the maker's folder, as a maker's build
        leaves it: with its own modes and times."""
        source = self.generated("default-plugin") / tree
        target = self.override / source.name
        if source.is_dir():
            shutil.copytree(source, target)
        else:
            shutil.copy2(source, target)

    def generated(self, name):
        return self.build / "bk_resources" / name

    def test_bad_archives_in_the_override_folder_fail_with_one_line(self):
        cases = [
            ("vst3.zip", make_zip([
                ("Splintwood3.vst3/", b""),
                ("Splintwood3.vst3/Contents/Resources/moduleinfo.json", MODULE_INFO),
                ("Other.vst3/readme.txt", b"x")]),
             'entry "Other.vst3/readme.txt": outside the single top-level item "Splintwood3.vst3"'),
            ("lv2.zip", make_zip([("Splintwood3.lv2/", b""), ("/Splintwood3.lv2/manifest.ttl", b"x")]),
             'entry "/Splintwood3.lv2/manifest.ttl": absolute path'),
            ("lv2.zip", make_zip([("Splintwood3.lv2/", b""), ("Splintwood3.lv2/../escape.ttl", b"x")]),
             'entry "Splintwood3.lv2/../escape.ttl": ".." component in the path'),
            # The installer refuses these names, so the build does too.
            ("lv2.zip", make_zip([("Splintwood3.lv2/", b""), ("Splintwood3.lv2/./manifest.ttl", b"x")]),
             'entry "Splintwood3.lv2/./manifest.ttl": empty or "." component in the path'),
            ("clap.zip", make_zip([("Splintwood3.vst3", b"x")]),
             'entry "Splintwood3.vst3": outside the single top-level item "Splintwood3.clap"'),
            ("vst.zip", with_corrupt_data(make_zip([("Splintwood3.so", b"plug-in " * 100)]), "Splintwood3.so"),
             'entry "Splintwood3.so": '),
            ("vst3.zip", make_zip([("Splintwood3.vst3/", b""), ("Splintwood3.vst3/Contents/", b"")]),
             'entry "Splintwood3.vst3/Contents/Resources/moduleinfo.json": missing'),
        ]
        for file_name, archive, expected in cases:
            with self.subTest(file=file_name, expected=expected):
                self.complete_with_defaults(file_name)
                path = self.override / file_name
                path.write_bytes(archive)
                code, output = self.run_build()
                self.empty_override()
                self.assertNotEqual(code, 0, output)
                error_lines = [line for line in output.splitlines() if line.startswith("error: ")]
                self.assertEqual(len(error_lines), 1, output)
                self.assertTrue(error_lines[0].startswith(f"error: {path}: {expected}"), error_lines[0])

    def test_corrupt_entry_is_reported_as_a_crc_failure(self):
        # A stored entry keeps its bytes as they are, so the flip reaches the CRC check itself.
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("Splintwood3.clap", b"the plug-in binary")
        self.complete_with_defaults("clap.zip")
        path = self.override / "clap.zip"
        path.write_bytes(with_corrupt_data(buffer.getvalue(), "Splintwood3.clap"))
        code, output = self.run_build()
        self.assertNotEqual(code, 0, output)
        self.assertIn(f'error: {path}: entry "Splintwood3.clap": CRC-32 mismatch', output)

    def test_maker_files_replace_the_defaults_and_sizes_follow(self):
        maker_vst3 = good_vst3(b" " * 300)
        self.complete_with_defaults("vst3.zip")
        (self.override / "vst3.zip").write_bytes(maker_vst3)
        maker_icon = (SOURCE_DIR / "resources" / "icon_web.svg").read_bytes() + b"<!-- maker -->\n"
        (self.override / "icon_web.svg").write_bytes(maker_icon)
        output = self.assert_builds()
        self.assertIn(f"Embedded resource vst3.zip: {self.override / 'vst3.zip'}", output)

        header = self.generated("BinaryData.h").read_text()
        self.assertIn(f"const int vst3_zipSize = {len(maker_vst3)};", header)
        self.assertIn(f"const int icon_web_svgSize = {len(maker_icon)};", header)
        listed = self.generated("resource-files.txt").read_text().splitlines()
        self.assertEqual(listed[2], str(self.override / "vst3.zip"))
        self.assertEqual(listed[20], str(self.override / "icon_web.svg"))

        # Taking the files away again goes back to the defaults.
        self.empty_override()
        self.assert_builds()
        listed = self.generated("resource-files.txt").read_text().splitlines()
        self.assertEqual(listed[2], str(self.generated("payloads/vst3.zip")))
        self.assertEqual(Path(listed[20]).parent, self.source / "resources")

    def test_missing_resource_file_stops_the_build(self):
        icon = self.source / "resources" / "icon_help.svg"
        saved = icon.read_bytes()
        icon.unlink()
        try:
            code, output = self.run_build()
        finally:
            icon.write_bytes(saved)
        self.assertNotEqual(code, 0, output)
        # CMake wraps its error text: compare with the line breaks taken out.
        self.assertIn(f"{icon}: resource file missing", " ".join(output.split()))
        self.assert_builds()

    def test_rebuilds_do_only_what_a_change_needs(self):
        self.assert_builds()
        self.assertIn("no work to do", self.assert_builds())

        # Same size, new bytes: only the assembler file is assembled again.
        changelog = self.source / "resources" / "CHANGELOG.md"
        saved = changelog.read_bytes()
        try:
            changelog.write_bytes(saved.replace(b"Modernized", b"Modernised"))
            output = self.assert_builds()
            self.assertIn("BinaryData.s.o", output)
            self.assertNotIn("BinaryData.cpp.o", output)

            # A new size changes the header's constant, so the lookup source compiles again.
            changelog.write_bytes(saved + b"\n")
            output = self.assert_builds()
            self.assertIn("BinaryData.cpp.o", output)
            self.assertIn(f"const int CHANGELOG_mdSize = {len(saved) + 1};", self.generated("BinaryData.h").read_text())
        finally:
            changelog.write_bytes(saved)
        self.assert_builds()

    def test_payload_archives_are_byte_identical_from_build_to_build(self):
        self.assert_builds()
        names = ["vst3.zip", "vst.zip", "clap.zip", "lv2.zip"]

        def digests(build):
            return {name: hashlib.sha256((build / "bk_resources" / "payloads" / name).read_bytes()).hexdigest()
                    for name in names}

        before = digests(self.build)

        # New timestamps and permission bits on the built trees, and the plug-in and archives made again.
        tree = self.generated("default-plugin")
        for path in tree.rglob("*"):
            if path.is_file():
                os.utime(path, (1_000_000_000, 1_000_000_000))
                path.chmod(0o600)
        for name in names:
            self.generated(f"payloads/{name}").unlink()
        self.assert_builds()
        self.assertEqual(before, digests(self.build))

        # A fresh build folder compiles the plug-in again and gives the same bytes.
        other = self.temp / "other-build"
        self.configure(other)
        code, output = self.run_build(other)
        self.assertEqual(code, 0, output)
        self.assertEqual(before, digests(other))

    def test_maker_bundles_go_in_as_they_are_and_what_the_installer_refuses_stops_the_build(self):
        self.assert_builds()
        trees = {"vst3.zip": "vst3/Splintwood3.vst3", "vst.zip": "vst/Splintwood3.so",
                 "clap.zip": "clap/Splintwood3.clap", "lv2.zip": "lv2/Splintwood3.lv2"}
        defaults = {name: self.generated(f"payloads/{name}").read_bytes() for name in trees}

        # A maker's build output as it comes: the four bundles, copied with their own modes and times, one of them
        # with more than the default plug-in holds: a presets folder and a picture under Resources.
        for tree in trees.values():
            self.copy_default_bundle(tree)
        resources = self.override / "Splintwood3.vst3" / "Contents" / "Resources"
        (resources / "presets").mkdir()
        (resources / "presets" / "Warm.vstpreset").write_bytes(b"preset")
        (resources / "picture.png").write_bytes(b"\x89PNG picture")
        script = self.override / "Splintwood3.lv2" / "helper.sh"
        script.write_text("#!/bin/sh\n")
        script.chmod(0o700)
        output = self.assert_builds()
        for name, tree in trees.items():
            self.assertIn(f"Embedded resource {name}: made from {self.override / Path(tree).name}", output)

        def entries(data):
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                return [(info.filename, info.external_attr >> 16, archive.read(info)) for info in archive.infolist()]

        for name in trees:
            with self.subTest(name):
                made = entries(self.generated(f"payloads/{name}").read_bytes())
                names = [entry[0] for entry in made]
                # Byte order of the paths, each folder before what it holds.
                self.assertEqual(names, sorted(names))
                default_entries = {entry[0]: entry for entry in entries(defaults[name])}
                for entry in made:
                    if entry[0] in default_entries:
                        self.assertEqual(entry, default_entries[entry[0]], entry[0])
                self.assertLessEqual(set(default_entries), set(names))
        vst3 = {entry[0]: entry[1] for entry in entries(self.generated("payloads/vst3.zip").read_bytes())}
        self.assertEqual(vst3["Splintwood3.vst3/Contents/Resources/presets/"], 0o40755)
        self.assertEqual(vst3["Splintwood3.vst3/Contents/Resources/presets/Warm.vstpreset"], 0o100644)
        self.assertEqual(vst3["Splintwood3.vst3/Contents/Resources/picture.png"], 0o100644)
        lv2 = {entry[0]: entry[1] for entry in entries(self.generated("payloads/lv2.zip").read_bytes())}
        self.assertEqual(lv2["Splintwood3.lv2/helper.sh"], 0o100755)

        # The same bundle gives the same bytes at the next build, whatever the files' times.
        made_once = {name: self.generated(f"payloads/{name}").read_bytes() for name in trees}
        for path in self.override.rglob("*"):
            os.utime(path, (1_000_000_000, 1_000_000_000), follow_symlinks=False)
        for name in trees:
            self.generated(f"payloads/{name}").unlink()
        self.assert_builds()
        self.assertEqual(made_once, {name: self.generated(f"payloads/{name}").read_bytes() for name in trees})
        # With every payload given, the default plug-in is not part of the build.
        targets = subprocess.run(["ninja", "-C", str(self.build), "-t", "targets", "all"],
                                 capture_output=True, text=True, check=True).stdout
        self.assertNotIn("bk_default_plugin", targets)

        # A changed bundle file is zipped again at the next build.
        maker_ttl = self.override / "Splintwood3.lv2" / "dsp.ttl"
        maker_ttl.write_bytes(maker_ttl.read_bytes() + b"# the maker's own line\n")
        self.assert_builds()
        with zipfile.ZipFile(self.generated("payloads/lv2.zip")) as archive:
            self.assertTrue(archive.read("Splintwood3.lv2/dsp.ttl").endswith(b"# the maker's own line\n"))

        lv2 = self.override / "Splintwood3.lv2"
        moduleinfo = resources / "moduleinfo.json"
        saved_moduleinfo = moduleinfo.read_bytes()
        cases = [
            ("a link", lambda: (lv2 / "link.ttl").symlink_to("dsp.ttl"),
             f"{lv2 / 'link.ttl'}: is a symbolic link"),
            ("a FIFO", lambda: os.mkfifo(lv2 / "pipe"), f"{lv2 / 'pipe'}: is neither a plain file nor a folder"),
            ("a control character", lambda: (lv2 / "bell\x07.ttl").write_text("x"),
             f"{lv2 / 'bell'}\x07.ttl: its name holds the control character 0x07"),
            ("a backslash", lambda: (lv2 / "a\\b.ttl").write_text("x"),
             f"{lv2}/a\\b.ttl: its name holds a backslash"),
            ("a setuid bit", lambda: (lv2 / "dsp.ttl").chmod(0o4755), f"{lv2 / 'dsp.ttl'}: has the setuid"),
            ("no moduleinfo.json", moduleinfo.unlink,
             f"{self.override / 'Splintwood3.vst3'}: lacks Contents/Resources/moduleinfo.json"),
            ("an archive beside its tree", lambda: (self.override / "clap.zip").write_bytes(defaults["clap.zip"]),
             f"{self.override}: holds both clap.zip and Splintwood3.clap"),
        ]
        for what, spoil, expected in cases:
            with self.subTest(what):
                spoil()
                # Adding a file reconfigures at the build; a removed file is seen by the configure step.
                self.configure_quietly()
                code, output = self.run_build()
                self.assertNotEqual(code, 0, output)
                self.assertIn(expected, " ".join(output.split()))
                if not what.startswith("an archive"):
                    error_lines = [line for line in output.splitlines() if line.startswith("error: ")]
                    self.assertEqual(len(error_lines), 1, output)
                for leftover in ("link.ttl", "pipe", "bell\x07.ttl", "a\\b.ttl"):
                    if os.path.lexists(lv2 / leftover):
                        os.unlink(lv2 / leftover)
                (lv2 / "dsp.ttl").chmod(0o644)
                (self.override / "clap.zip").unlink(missing_ok=True)
                moduleinfo.write_bytes(saved_moduleinfo)
        self.configure_quietly()
        self.assert_builds()

    def test_a_makers_lv2_and_vst2_alone_need_the_formats_named(self):
        self.assert_builds()
        for tree in ("lv2/Splintwood3.lv2", "vst/Splintwood3.so"):
            self.copy_default_bundle(tree)
        other = self.temp / "two-formats"
        command = [CMAKE, "-S", str(self.source), "-B", str(other), "-G", "Ninja",
                   f"-DBK_RESOURCE_OVERRIDE_DIR={self.override}"]
        stopped = subprocess.run(command, capture_output=True, text=True)
        said = " ".join((stopped.stdout + stopped.stderr).split())
        self.assertNotEqual(stopped.returncode, 0, said)
        self.assertIn("supplies VST2, LV2 but not VST3, CLAP, which BK_PRODUCT_FORMATS lists", said)
        self.assertIn('"-DBK_PRODUCT_FORMATS=VST2;LV2"', said)

        configured = subprocess.run(command + ["-DBK_PRODUCT_FORMATS=VST2;LV2"], capture_output=True, text=True)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        code, output = self.run_build(other)
        self.assertEqual(code, 0, output)
        payloads = other / "bk_resources" / "payloads"
        # The formats not listed are not embedded, and nothing of the default plug-in is built.
        self.assertEqual((payloads / "vst3.zip").stat().st_size, 0)
        self.assertEqual((payloads / "clap.zip").stat().st_size, 0)
        self.assertFalse((other / "bk_resources" / "default-plugin").exists())
        # The IDs are the ones the payloads carry: read from the manifest and from the VST2 binary.
        identity = build_config.product_identity(other)
        self.assertEqual(identity["BK_PLUGIN_LV2_URI"], "urn:brannock:splintwood3")
        self.assertEqual(identity["BK_PLUGIN_UNIQUE_ID"], "0x426b5333")
        self.assertEqual(identity["BK_PLUGIN_CLAP_ID"], "not included")
        self.assertEqual(identity["BK_PRODUCT_FORMATS"], "VST2;LV2")
        self.assertIn("Product: Brannock Splintwood3 3.3.0, the maker's plug-ins in VST2, LV2 (VST2 Splintwood3.so ID "
                      "0x426b5333 ('BkS3'); LV2 Splintwood3.lv2 urn:brannock:splintwood3)", configured.stdout)

    def make_suite(self, folder):
        """A maker's suite in per-format folders, from the default plug-in's items under the maker's own names: two
        VST3 bundles, a VST2 file and a VST2 folder, a CLAP file, and two LV2 bundles, one of whose manifest names
        its plug-ins with prefixed names. Returns {archive: {item: the default item it was made from}}."""
        self.default_payloads()
        layout = {
            "vst3.zip": {"RoomReverb.vst3": "vst3/Splintwood3.vst3", "HallReverb.vst3": "vst3/Splintwood3.vst3"},
            "vst.zip": {"RoomReverb.so": "vst/Splintwood3.so", "HallReverb.vst": "vst/Splintwood3.so"},
            "clap.zip": {"Reverbs.clap": "clap/Splintwood3.clap"},
            "lv2.zip": {"RoomReverb.lv2": "lv2/Splintwood3.lv2", "HallReverb.lv2": "lv2/Splintwood3.lv2"},
        }
        subfolders = {"vst3.zip": "vst3", "vst.zip": "vst", "clap.zip": "clap", "lv2.zip": "lv2"}
        for archive, items in layout.items():
            for item, tree in items.items():
                source = self.generated("default-plugin") / tree
                target = folder / subfolders[archive] / item
                target.parent.mkdir(parents=True, exist_ok=True)
                if source.is_dir():
                    shutil.copytree(source, target)
                elif item.endswith(".vst"):
                    target.mkdir()
                    shutil.copy2(source, target / "HallReverb.so")
                else:
                    shutil.copy2(source, target)
        # A VST3 bundle without moduleinfo.json, as some plug-in builds leave it: its classes come from its factory.
        (folder / "vst3" / "HallReverb.vst3" / "Contents" / "Resources" / "moduleinfo.json").unlink()
        (folder / "lv2" / "HallReverb.lv2" / "manifest.ttl").write_text(
            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
            "@prefix plug: <urn:example:hall#> .\n\n"
            "plug:art_delay_mono a lv2:Plugin ;\n    lv2:binary <libSplintwood3.so> ;\n    rdfs:seeAlso <dsp.ttl> .\n"
            "plug:art_delay_stereo\n    a lv2:Plugin ;\n    lv2:binary <libSplintwood3.so> .\n")
        shutil.copy(SOURCE_DIR / "resources" / "CHANGELOG.md", folder / "CHANGELOG.md")
        return layout

    def test_a_makers_suite_in_per_format_folders_goes_in_item_by_item_under_its_own_names(self):
        folder = self.temp / "suite-files"
        layout = self.make_suite(folder)
        build = self.temp / "suite"
        command = [CMAKE, "-S", str(self.source), "-B", str(build), "-G", "Ninja", "-DBK_PRODUCT_NAME=Studio_Reverbs",
                   f"-DBK_RESOURCE_OVERRIDE_DIR={folder}"]
        configured = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        code, output = self.run_build(build)
        self.assertEqual(code, 0, output)

        defaults = {name: zipfile.ZipFile(io.BytesIO(data)) for name, data in self.default_payloads().items()}
        for archive, items in layout.items():
            with self.subTest(archive), zipfile.ZipFile(build / "bk_resources" / "payloads" / archive) as made:
                names = made.namelist()
                self.assertEqual(sorted({name.split("/")[0] for name in names}), sorted(items))
                for item, tree in items.items():
                    default_item = Path(tree).name
                    default = defaults[archive]
                    # Each item holds what the plug-in it was made from holds, byte for byte, under its own name.
                    below = sorted(name[len(item):] for name in names if name.split("/")[0] == item)
                    if item.endswith(".vst"):
                        self.assertEqual(below, ["/", "/HallReverb.so"])
                        self.assertEqual(made.read(f"{item}/HallReverb.so"), default.read(default_item))
                        continue
                    default_below = sorted(name[len(default_item):] for name in default.namelist()
                                           if not (item == "HallReverb.vst3" and name.endswith("/moduleinfo.json")))
                    self.assertEqual(below, default_below)
                    for rest in below:
                        if not rest.endswith("/") and not (item == "HallReverb.lv2" and rest == "/manifest.ttl"):
                            self.assertEqual(made.read(item + rest), default.read(default_item + rest), item + rest)

        # Each item with its IDs: the classes of each moduleinfo.json, every URI lilv finds in each bundle (prefixed
        # names too), each VST2's unique ID from the binary, the CLAP factory's IDs.
        identity = build_config.product_identity(build)
        self.assertEqual(identity["BK_PRODUCT_SHOWN_NAME"], "Studio Reverbs")
        self.assertEqual(identity["BK_ITEMS_LV2"], "HallReverb.lv2;RoomReverb.lv2")
        self.assertEqual(identity["BK_ITEM_IDS_LV2"], "HallReverb.lv2: urn:example:hall#art_delay_mono "
                         "urn:example:hall#art_delay_stereo; RoomReverb.lv2: urn:brannock:splintwood3")
        self.assertEqual(identity["BK_ITEM_IDS_VST2"], "HallReverb.vst: 0x426b5333; RoomReverb.so: 0x426b5333")
        self.assertEqual(identity["BK_ITEM_IDS_CLAP"], "Reverbs.clap: example.brannock.splintwood3")
        # The same class, read from the binary's factory for one and from moduleinfo.json for the other.
        self.assertRegex(identity["BK_ITEM_IDS_VST3"],
                         r"^HallReverb\.vst3: ([0-9A-F]{32}); RoomReverb\.vst3: \1$")
        said = " ".join(configured.stdout.split())
        self.assertIn("Product: Brannock Studio Reverbs 3.3.0, the maker's plug-ins in VST3, VST2, CLAP, LV2 (VST3 "
                      "HallReverb.vst3 class ", said)
        self.assertIn("VST2 HallReverb.vst ID 0x426b5333 ('BkS3'), RoomReverb.so ID 0x426b5333 ('BkS3'); CLAP "
                      "Reverbs.clap example.brannock.splintwood3; LV2 HallReverb.lv2 urn:example:hall#art_delay_mono "
                      "urn:example:hall#art_delay_stereo, RoomReverb.lv2 urn:brannock:splintwood3)", said)
        self.assertNotIn("demo plug-in", said)
        # The code gets the items by name, joined by line feeds, in format order.
        self.assertIn('formatItems[4] = { "HallReverb.vst3\\nRoomReverb.vst3", "HallReverb.vst\\nRoomReverb.so", '
                      '"Reverbs.clap", "HallReverb.lv2\\nRoomReverb.lv2" };',
                      (build / "generated" / "ProductInfo.h").read_text())

    def test_what_fits_no_resource_and_no_item_stops_the_configure_step_naming_it(self):
        suite = self.temp / "suite-for-faults"
        self.make_suite(suite)
        spare = self.generated("default-plugin") / "lv2" / "Splintwood3.lv2"

        def flat(name):
            return lambda folder: shutil.copytree(spare, folder / name)

        def inside(path, make):
            def spoil(folder):
                make(folder / path)
            return spoil

        cases = [
            # (what, product and formats, spoil the folder, words the stop says)
            ("a bundle not named after the product", ["-DBK_PRODUCT_NAME=Bar"], flat("Foo.lv2"),
             ["Foo.lv2: fits nothing the installer embeds", "Bar.vst3, Bar.so, Bar.clap, Bar.lv2",
              "vst3/, vst/, clap/ or lv2/", "CHANGELOG.md"]),
            ("a text file among the bundles", [],
             inside("lv2/readme.txt", lambda path: path.write_text("x")),
             ["lv2/readme.txt: not an .lv2 bundle (a folder)"]),
            ("a folder without a binary among the VST2 plug-ins", [],
             inside("vst/Presets", lambda path: path.mkdir()),
             ["vst/Presets: not a VST2 .so file, or a folder holding one"]),
            ("a file named like a bundle", [],
             inside("vst3/Broken.vst3", lambda path: path.write_text("x")),
             ["vst3/Broken.vst3: not a .vst3 bundle (a folder)"]),
            ("a link to a bundle", [],
             inside("lv2/Link.lv2", lambda path: path.symlink_to(suite / "lv2" / "RoomReverb.lv2")),
             ["lv2/Link.lv2: is a symbolic link"]),
            ("a name with a control character", [],
             inside("clap/Bell\x07.clap", lambda path: path.write_text("x")),
             ["its name holds the control character 0x7"]),
            ("a format folder with nothing in it", [],
             lambda folder: [shutil.rmtree(folder / "clap"), (folder / "clap").mkdir()],
             ["clap: holds no CLAP plug-in"]),
            ("a folder and a flat bundle of one format", [], flat("Splintwood3.lv2"),
             ["holds both Splintwood3.lv2 and the folder lv2/"]),
            ("an archive beside a format folder", [],
             lambda folder: (folder / "vst.zip").write_bytes(self.default_payloads()["vst.zip"]),
             ["holds both vst.zip and vst"]),
            ("a format not listed", ["-DBK_PRODUCT_FORMATS=VST3;VST2;CLAP"], lambda folder: None,
             ["holds a LV2 plug-in", "does not list LV2"]),
        ]
        for index, (what, definitions, spoil, words) in enumerate(cases):
            with self.subTest(what):
                folder = self.temp / f"faulty-{index}"
                shutil.copytree(suite, folder, symlinks=True)
                spoil(folder)
                build = self.temp / f"faulty-build-{index}"
                stopped = subprocess.run([CMAKE, "-S", str(self.source), "-B", str(build), "-G", "Ninja",
                                          f"-DBK_RESOURCE_OVERRIDE_DIR={folder}", *definitions],
                                         capture_output=True, text=True)
                said = " ".join((stopped.stdout + stopped.stderr).split())
                self.assertNotEqual(stopped.returncode, 0, said)
                for word in words:
                    self.assertIn(word, said)
                self.assertFalse((build / "build.ninja").exists())

    def test_another_product_that_carries_the_demo_plug_in_says_so_and_is_no_release(self):
        sys.path.insert(0, str(SOURCE_DIR / "scripts" / "lib"))
        import demo_plugin
        files = self.temp / "demo-files"
        files.mkdir()
        shutil.copy(SOURCE_DIR / "resources" / "CHANGELOG.md", files)
        cases = [
            # (definitions, what the line ends with, formats recorded as carrying the demo plug-in)
            ([], "example.brannock.splintwood3)", ""),
            (["-DBK_PRODUCT_NAME=Oak_leaf", f"-DBK_RESOURCE_OVERRIDE_DIR={files}"],
             "example.brannock.oak%5Fleaf), carrying the demo plug-in, not the maker's", "VST3;VST2;CLAP;LV2"),
            (["-DBK_PRODUCT_NAME=Oak_leaf", "-DBK_PRODUCT_FORMATS=LV2", f"-DBK_RESOURCE_OVERRIDE_DIR={files}"],
             "example.brannock.oak%5Fleaf), carrying the demo plug-in, not the maker's", "LV2"),
        ]
        for index, (definitions, ending, formats) in enumerate(cases):
            with self.subTest(definitions=definitions):
                build = self.temp / f"demo-{index}"
                configured = subprocess.run([CMAKE, "-S", str(self.source), "-B", str(build), "-G", "Ninja",
                                             *definitions], capture_output=True, text=True)
                self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
                line = next(line for line in configured.stdout.splitlines() if line.startswith("-- Product:"))
                self.assertTrue(line.endswith(ending), line)
                identity = build_config.product_identity(build)
                self.assertEqual(identity.get("BK_DEMO_PLUGIN", ""), formats)
                refusal = demo_plugin.refusal(identity, {})
                if formats:
                    self.assertIn("carries the demo plug-in in " + ", ".join(formats.split(";")), refusal)
                    self.assertIn("BK_RELEASE_DEMO_PLUGIN=1", refusal)
                    self.assertIsNone(demo_plugin.refusal(identity, {"BK_RELEASE_DEMO_PLUGIN": "1"}))
                    script = subprocess.run([sys.executable, str(SOURCE_DIR / "scripts/lib/demo_plugin.py"),
                                             str(build)], capture_output=True, text=True,
                                            env={**os.environ, "BK_RELEASE_DEMO_PLUGIN": ""})
                    self.assertEqual(script.returncode, 1)
                    self.assertIn("release: Brannock Oak leaf carries the demo plug-in", script.stderr)
                else:
                    self.assertIsNone(refusal)

    def test_another_makers_build_needs_its_own_logo_and_changelog(self):
        cases = [
            (["-DBK_MAKER_NAME=Fernhill", "-DBK_PRODUCT_NAME=Oakleaf2"], ["logo_brannock.svg", "CHANGELOG.md"]),
            (["-DBK_PRODUCT_NAME=Oak_leaf"], ["CHANGELOG.md"]),
        ]
        for index, (definitions, needed) in enumerate(cases):
            with self.subTest(definitions=definitions):
                folder = self.temp / f"artwork-{index}"
                command = [CMAKE, "-S", str(self.source), "-B", str(folder), "-G", "Ninja", *definitions]
                stopped = subprocess.run(command, capture_output=True, text=True)
                said = " ".join((stopped.stdout + stopped.stderr).split())
                self.assertNotEqual(stopped.returncode, 0, said)
                for name in ["logo_brannock.svg", "CHANGELOG.md"]:
                    self.assertEqual(f"{name} (" in said, name in needed, said)
                self.assertIn("the defaults are Brannock's and Splintwood3's", said)

                # With the files in a folder of the maker's own, it configures.
                files = self.temp / f"artwork-files-{index}"
                files.mkdir()
                for name in needed:
                    shutil.copy(SOURCE_DIR / "resources" / name, files / name)
                configured = subprocess.run(command + [f"-DBK_RESOURCE_OVERRIDE_DIR={files}"], capture_output=True,
                                            text=True)
                self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)

    def configure_quietly(self, *definitions):
        """Configures again, whatever it finds: the build that follows reports the result."""
        subprocess.run([CMAKE, *definitions, str(self.build)], capture_output=True, text=True)

    def digests_header(self):
        return self.generated("PayloadDigests.h").read_text()

    def test_a_makers_zip64_archive_goes_in_and_its_faults_are_named(self):
        archive = make_zip64([("Splintwood3.clap", b"the plug-in binary " * 50)])
        # Python's reader takes it as the zip it is.
        with zipfile.ZipFile(io.BytesIO(archive)) as reader:
            self.assertEqual(reader.read("Splintwood3.clap"), b"the plug-in binary " * 50)
        self.complete_with_defaults("clap.zip")
        path = self.override / "clap.zip"
        path.write_bytes(archive)
        self.assert_builds()
        header = self.digests_header()
        self.assertIn(f'clap_zip = "{hashlib.sha256(archive).hexdigest()}";', header)
        self.assertIn(f"clap_zipSize = {len(archive)};", header)

        cases = [("locator off", "broken zip64 end record"),
                 ("no extra field", 'entry "Splintwood3.clap": sizes marked as zip64 without a zip64 extra field')]
        for spoil, expected in cases:
            with self.subTest(spoil):
                path.write_bytes(make_zip64([("Splintwood3.clap", b"x" * 100)], spoil))
                code, output = self.run_build()
                self.assertNotEqual(code, 0, output)
                error_lines = [line for line in output.splitlines() if line.startswith("error: ")]
                self.assertEqual(error_lines, [f"error: {path}: {expected}"], output)

    def tool(self, *arguments):
        self.default_payloads()
        return subprocess.run([str(self.build / "bk_resource_tool"), *map(str, arguments)], capture_output=True,
                              text=True)

    def test_the_check_of_an_archive_of_several_items(self):
        archive = self.temp / "several.zip"
        stamp = self.temp / "several.checked"
        items = "Hall.lv2/Room.lv2"
        both = [("Hall.lv2/", b""), ("Hall.lv2/manifest.ttl", b"hall"), ("Room.lv2/", b""),
                ("Room.lv2/manifest.ttl", b"room")]
        cases = [
            ("both items", both, None),
            ("an entry beside the items", both + [("Extra.lv2/manifest.ttl", b"x")],
             'entry "Extra.lv2/manifest.ttl": outside the top-level items "Hall.lv2", "Room.lv2"'),
            ("a name that only starts like an item", both[:2] + [("Room.lv2x/manifest.ttl", b"x")],
             'entry "Room.lv2x/manifest.ttl": outside the top-level items "Hall.lv2", "Room.lv2"'),
            ("an item missing", both[:2], 'entry "Room.lv2": missing'),
        ]
        for what, entries, fault in cases:
            with self.subTest(what):
                archive.write_bytes(make_zip(entries))
                result = self.tool("check", archive, items, stamp)
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(stamp.read_text().split()[0], hashlib.sha256(archive.read_bytes()).hexdigest())
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(result.stderr.splitlines(), [f"error: {archive}: {fault}"])

    def test_a_bundle_file_past_4_gib_gives_a_zip64_archive(self):
        # A file of 4 GiB and 1 MiB whose first MiB is noise and the rest a hole: it is stored, and the archive,
        # whose zeros are left as holes too, takes about a MiB of disk.
        folder = self.temp / "big-bundle"
        folder.mkdir()
        self.addCleanup(shutil.rmtree, folder)
        big = folder / "Splintwood3.clap"
        noise = random.Random(7).randbytes(1 << 20)
        with open(big, "wb") as file:
            file.write(noise)
            file.truncate((4 << 30) + (1 << 20))
        archive = folder / "clap.zip"
        made = self.tool("bundle", archive, folder, "Splintwood3.clap", folder / "clap.zip.d", "clap.zip")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertLess(archive.stat().st_blocks * 512, 64 << 20)
        # (The tool's check of it is left out: reading 4 GiB of holes through a mapping, which the kernel fills with
        # zeros page by page, takes 13 s on this project's machine; it reads zip64 archives in the test above.)
        with zipfile.ZipFile(archive) as reader:
            (entry,) = reader.infolist()
            self.assertEqual((entry.filename, entry.file_size, entry.compress_type),
                             ("Splintwood3.clap", big.stat().st_size, zipfile.ZIP_STORED))
            with reader.open(entry) as data:
                self.assertEqual(data.read(len(noise)), noise)
        with open(archive, "rb") as file:
            file.seek(-98, os.SEEK_END)
            tail = file.read()
        # The zip64 end record (56 bytes) and its locator (20) before the end record (22).
        self.assertEqual(tail[:4], b"PK\x06\x06")
        self.assertEqual(tail[56:60], b"PK\x06\x07")

    def test_files_that_deflate_does_not_shrink_are_stored(self):
        folder = self.temp / "mixed-bundle"
        resources = folder / "Splintwood3.vst3" / "Contents" / "Resources"
        resources.mkdir(parents=True)
        self.addCleanup(shutil.rmtree, folder)
        generator = random.Random(3)
        files = {
            "Contents/Resources/moduleinfo.json": MODULE_INFO,
            # Noise above 1 MiB: stored. Noise below it and a waveform that deflate halves: deflated.
            "Contents/Resources/noise.bin": generator.randbytes(3 << 20),
            "Contents/Resources/small-noise.bin": generator.randbytes(600 << 10),
            "Contents/Resources/tone.raw": bytes((i * 7 // 3) % 251 for i in range(3 << 20)),
        }
        for name, data in files.items():
            (folder / "Splintwood3.vst3" / name).write_bytes(data)
        archive = folder / "vst3.zip"
        made = self.tool("bundle", archive, folder, "Splintwood3.vst3", folder / "vst3.zip.d", "vst3.zip",
                         "Splintwood3.vst3/Contents/Resources/moduleinfo.json")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(self.tool("check", archive, "Splintwood3.vst3", folder / "checked").returncode, 0)
        expected = {"noise.bin": zipfile.ZIP_STORED, "small-noise.bin": zipfile.ZIP_DEFLATED,
                    "tone.raw": zipfile.ZIP_DEFLATED, "moduleinfo.json": zipfile.ZIP_DEFLATED}
        with zipfile.ZipFile(archive) as reader:
            for name, data in files.items():
                entry = reader.getinfo(f"Splintwood3.vst3/{name}")
                self.assertEqual(entry.compress_type, expected[Path(name).name], name)
                self.assertEqual(reader.read(entry), data, name)
        # Made again from the same files: the same bytes, and the archive is left as it was.
        before = archive.stat().st_mtime_ns, archive.read_bytes()
        os.utime(archive, ns=(1_000_000_000, 1_000_000_000))
        self.assertEqual(self.tool("bundle", archive, folder, "Splintwood3.vst3", folder / "vst3.zip.d",
                                   "vst3.zip").returncode, 0)
        self.assertEqual(archive.read_bytes(), before[1])
        self.assertEqual(archive.stat().st_mtime_ns, 1_000_000_000)

    def probe(self, executable):
        """What the installer's lookup finds in `executable`: format index -> (how, size, CRC-32) or the failure."""
        result = subprocess.run([str(executable)], capture_output=True, text=True, check=True)
        found = {}
        for line in result.stdout.splitlines():
            index, how, rest = line.split(" ", 2)
            found[int(index)] = (how, *rest.split(" ")) if how != "failed" else (how, rest)
        return found

    def expected_probe(self, appended):
        found = {}
        for index, name in enumerate(["vst3.zip", "vst.zip", "clap.zip", "lv2.zip"]):
            data = self.generated(f"payloads/{name}").read_bytes()
            found[index] = ("appended" if name in appended else "linked", str(len(data)), f"{zlib.crc32(data):08x}")
        return found

    def test_archives_above_the_threshold_travel_after_the_executable_and_survive_strip_and_embed(self):
        defaults = self.default_payloads()
        # Between the sizes of the default archives: vst3.zip and lv2.zip go after the executable, the others in it.
        threshold = 25_000
        appended = sorted(name for name, data in defaults.items() if len(data) > threshold)
        self.assertEqual(appended, ["lv2.zip", "vst3.zip"])
        self.addCleanup(lambda: (self.configure_quietly(f"-DBK_APPEND_PAYLOADS_ABOVE={67108864}"), self.run_build()))
        self.configure_quietly(f"-DBK_APPEND_PAYLOADS_ABOVE={threshold}")
        self.assert_builds()
        probe = self.build / "payload_probe"
        self.assertEqual(self.probe(probe), self.expected_probe(appended))
        header = self.generated("BinaryData.h").read_text()
        self.assertIn("// Appended after the executable's end: no bytes here.\nextern const char* vst3_zip;\n"
                      "const int vst3_zipSize = 0;", header)
        self.assertIn(f"const int clap_zipSize = {len(defaults['clap.zip'])};", header)
        self.assertIn("constexpr bool lv2_zip = true;", self.generated("AppendedPayloads.h").read_text())
        self.assertIn("no work to do", self.assert_builds())

        # The release's path: strip writes the executable anew without what was appended; embedding again puts
        # back the same bytes.
        stripped = self.temp / "stripped-probe"
        subprocess.run(["strip", "-o", str(stripped), str(probe)], check=True)
        found = self.probe(stripped)
        for index in (0, 3):
            self.assertEqual(found[index][0], "failed")
            self.assertIn(f"{stripped} carries no appended archives", found[index][1])
        self.assertEqual(found[1], self.expected_probe(appended)[1])
        list_file = self.generated("appended-payloads.txt")
        embedded = self.tool("embed", stripped, list_file)
        self.assertEqual(embedded.returncode, 0, embedded.stderr)
        self.assertEqual(self.probe(stripped), self.expected_probe(appended))
        once = stripped.read_bytes()
        self.assertEqual(self.tool("embed", stripped, list_file).returncode, 0)
        self.assertEqual(stripped.read_bytes(), once)

        # A changed payload is appended anew at the next build.
        ttl = self.generated("default-plugin") / "lv2" / "Splintwood3.lv2" / "dsp.ttl"
        saved = ttl.read_bytes()
        self.addCleanup(ttl.write_bytes, saved)
        ttl.write_bytes(saved + b"# changed\n")
        self.assert_builds()
        self.assertEqual(self.probe(probe), self.expected_probe(appended))



if __name__ == "__main__":
    unittest.main()
