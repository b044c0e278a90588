"""Builds the resource step alone, in a small project with a copy of the resource folder, and checks
what a maker meets: bad archives in the override folder fail the build with one line naming the file
and the entry, a good override replaces the default and its size, a missing resource stops the build,
rebuilds do only what a change needs, and the payload archives come out byte-identical.

No framework is built: the small project includes cmake/EmbeddedResources.cmake and nothing else.
"""

import hashlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("BK_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CMAKE = os.environ.get("BK_CMAKE", "cmake")

PROJECT = """cmake_minimum_required(VERSION 3.22)
project(resource_step LANGUAGES C CXX)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/cmake")
include(EmbeddedResources)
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
        cls.temp = Path(tempfile.mkdtemp(prefix="bk-resource-build-"))
        cls.source = cls.temp / "source"
        (cls.source / "cmake").mkdir(parents=True)
        for name in ("EmbeddedResources.cmake", "WritePayloadDigests.cmake"):
            shutil.copy(SOURCE_DIR / "cmake" / name, cls.source / "cmake")
        (cls.source / "installer").mkdir()
        for name in ["ZipDirectory.h", "ZipDirectory.cpp"]:
            shutil.copy(SOURCE_DIR / "installer" / name, cls.source / "installer")
        shutil.copytree(SOURCE_DIR / "resources", cls.source / "resources")
        (cls.source / "CMakeLists.txt").write_text(PROJECT)
        cls.override = cls.temp / "override"
        cls.override.mkdir()
        cls.build = cls.temp / "build"
        configure = subprocess.run(
            [CMAKE, "-S", str(cls.source), "-B", str(cls.build), "-G", "Ninja",
             f"-DBK_RESOURCE_OVERRIDE_DIR={cls.override}"],
            capture_output=True, text=True)
        if configure.returncode != 0:
            raise RuntimeError(configure.stdout + configure.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def tearDown(self):
        for path in self.override.iterdir():
            path.unlink()

    def run_build(self):
        result = subprocess.run([CMAKE, "--build", str(self.build), "-j2"], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def assert_builds(self):
        code, output = self.run_build()
        self.assertEqual(code, 0, output)
        return output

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
                path = self.override / file_name
                path.write_bytes(archive)
                code, output = self.run_build()
                path.unlink()
                self.assertNotEqual(code, 0, output)
                error_lines = [line for line in output.splitlines() if line.startswith("error: ")]
                self.assertEqual(len(error_lines), 1, output)
                self.assertTrue(error_lines[0].startswith(f"error: {path}: {expected}"), error_lines[0])

    def test_corrupt_entry_is_reported_as_a_crc_failure(self):
        # A stored entry keeps its bytes as they are, so the flip reaches the CRC check itself.
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("Splintwood3.clap", b"the plug-in binary")
        path = self.override / "clap.zip"
        path.write_bytes(with_corrupt_data(buffer.getvalue(), "Splintwood3.clap"))
        code, output = self.run_build()
        self.assertNotEqual(code, 0, output)
        self.assertIn(f'error: {path}: entry "Splintwood3.clap": CRC-32 mismatch', output)

    def test_maker_files_replace_the_defaults_and_sizes_follow(self):
        maker_vst3 = good_vst3(b" " * 300)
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
        for path in self.override.iterdir():
            path.unlink()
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
        before = {name: hashlib.sha256(self.generated(f"payloads/{name}").read_bytes()).hexdigest() for name in names}

        # New timestamps and permission bits on the tree, and the archives made again.
        tree = self.source / "resources" / "payloads"
        for path in tree.rglob("*"):
            if path.is_file():
                os.utime(path, (1_000_000_000, 1_000_000_000))
                path.chmod(0o600)
        for name in names:
            self.generated(f"payloads/{name}").unlink()
        self.assert_builds()
        after = {name: hashlib.sha256(self.generated(f"payloads/{name}").read_bytes()).hexdigest() for name in names}
        self.assertEqual(before, after)


if __name__ == "__main__":
    unittest.main()
