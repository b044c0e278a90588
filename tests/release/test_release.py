"""The executable users get (scripts/release) on the oldest system it is made for.

Run by scripts/check-release, as root, which hands in:
  BK_RELEASE          the stripped release executable (dist/bk_installer)
  BK_RELEASE_BUILD    the release's build folder (its payload archives)
  BK_X11_ROOT         a minimal Debian 11 root with only the X11 client libraries added, the release in
                      /opt, the host's /tmp/.X11-unix bound in
  BK_BARE_ROOT        a minimal Debian 11 root without them, the release in /opt
  BK_SIGNING_PUBLIC_KEY  the public half of the throw-away minisign key the release was signed with
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

import hardening_check

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "window"))

from harness import (ARTIFACTS, App, Display, Screen, Session, blend, close_to, publish_scale,  # noqa: E402
                     wait_until, DARK1, ITEMS, LIGHT2, ROWS, TOP_BAR, YELLOW, INSTALL_CENTRE as INSTALL,
                     SELECT_ALL_CENTRE as SELECT_ALL)
import build_config  # noqa: E402  (on the path through harness)

RELEASE = Path(os.environ.get("BK_RELEASE", "dist/bk_installer"))
RELEASE_BUILD = Path(os.environ.get("BK_RELEASE_BUILD", "."))
X11_ROOT = Path(os.environ.get("BK_X11_ROOT", "/nonexistent"))
BARE_ROOT = Path(os.environ.get("BK_BARE_ROOT", "/nonexistent"))
SIGNING_PUBLIC_KEY = os.environ.get("BK_SIGNING_PUBLIC_KEY")

# The C library family; nothing else may be needed at load time.
ALLOWED_NEEDED = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1", "ld-linux-x86-64.so.2"}
NEWEST_GLIBC = (2, 31)  # Debian 11

# What the running release may have mapped: the C library family, and the X11 client libraries the
# framework loads with what they link (xcb, Xau, Xdmcp, bsd, md; Xrender and Xfixes under Xcursor).
ALLOWED_MAPPED = re.compile(r"^(ld|ld-linux-x86-64|libc|libm|libdl|libpthread|librt|libX11|libX11-xcb|libxcb|libXau"
                            r"|libXdmcp|libbsd|libmd|libXext|libXcursor|libXrender|libXfixes|libXinerama|libXrandr"
                            r"|libXss)[.-]")

HOME_IN_ROOT = "/home/user"
SOURCE_ROOT = Path(__file__).resolve().parents[2]
BUILDINFO = RELEASE.parent / "bk_installer-BUILDINFO.txt"


def in_root(root, *command, display=None):
    """A command line that runs `command` inside `root` with a clean environment."""
    env = ["PATH=/usr/bin:/bin", f"HOME={HOME_IN_ROOT}", "LANG=C.UTF-8"] + ([f"DISPLAY={display}"] if display else [])
    return ["chroot", str(root), "/usr/bin/env", "-i", *env, *command]


class UsersCheck(unittest.TestCase):
    """A download checked as the README tells users to: its SHA-256 file, and its detached signature against the
    maker's public key. A copy with one byte changed passes neither."""

    def checks(self, folder):
        """Whether `sha256sum -c` and `minisign -V` accept bk_installer in `folder`, and minisign's output."""
        summed = subprocess.run(["sha256sum", "-c", "bk_installer.sha256"], cwd=folder, capture_output=True, text=True)
        verified = subprocess.run(["minisign", "-V", "-p", SIGNING_PUBLIC_KEY, "-m", "bk_installer"], cwd=folder,
                                  capture_output=True, text=True)
        return summed.returncode == 0, verified.returncode == 0, verified.stdout + verified.stderr

    def test_the_checksum_and_the_signature_verify_and_a_changed_byte_fails_both(self):
        if not SIGNING_PUBLIC_KEY:
            self.skipTest("no signing key was given to this release")
        summed, verified, said = self.checks(RELEASE.parent)
        self.assertTrue(summed, "sha256sum -c")
        self.assertTrue(verified, said)
        # The trusted comment, which the signature covers, names the executable's SHA-256.
        self.assertIn(f"bk_installer sha256 {hashlib.sha256(RELEASE.read_bytes()).hexdigest()}", said)

        with tempfile.TemporaryDirectory(prefix="bk-changed-release-") as folder:
            changed = bytearray(RELEASE.read_bytes())
            changed[len(changed) // 2] ^= 0x01
            Path(folder, "bk_installer").write_bytes(changed)
            for name in ("bk_installer.sha256", "bk_installer.minisig"):
                Path(folder, name).write_bytes((RELEASE.parent / name).read_bytes())
            summed, verified, said = self.checks(folder)
            self.assertFalse(summed, "sha256sum -c on a changed copy")
            self.assertFalse(verified, said)


class LinkedLibraries(unittest.TestCase):
    def test_needs_only_the_c_library_family(self):
        dynamic = subprocess.run(["readelf", "-d", "-W", RELEASE], capture_output=True, text=True, check=True).stdout
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
        print(f"NEEDED: {' '.join(sorted(needed))}")
        self.assertTrue(needed, "no NEEDED entries read: not a dynamic executable?")
        self.assertEqual(needed - ALLOWED_NEEDED, set(), "needed beyond the C library family")

    def test_one_unicode_table_shared_by_every_thread(self):
        # The release is stripped; the build it was stripped from (the same build ID) keeps the symbols that
        # tests/check_shared_unicode_table.py reads.
        unstripped = RELEASE_BUILD / "bk_installer"

        def build_id(executable):
            notes = subprocess.run(["readelf", "-n", executable], capture_output=True, text=True, check=True).stdout
            return re.search(r"Build ID: (\w+)", notes).group(1)

        self.assertEqual(build_id(unstripped), build_id(RELEASE))
        check = subprocess.run([sys.executable, SOURCE_ROOT / "tests" / "check_shared_unicode_table.py", unstripped],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_symbol_versions_are_debian_11s_at_most(self):
        symbols = subprocess.run(["objdump", "-T", RELEASE], capture_output=True, text=True, check=True).stdout
        versions = set(re.findall(r"\b([A-Z_]+)_(\d+(?:\.\d+)*)\b", symbols))
        glibc = sorted(tuple(int(part) for part in number.split(".")) for name, number in versions if name == "GLIBC")
        print(f"highest GLIBC: {'.'.join(map(str, glibc[-1]))}")
        self.assertLessEqual(glibc[-1], NEWEST_GLIBC)
        # A GLIBCXX, CXXABI or GCC version would mean the shared C++ runtime; any other, another library.
        self.assertEqual({name for name, _ in versions} - {"GLIBC"}, set(), "versioned symbols beyond the C library")


def plugin_binaries():
    """The plug-in binaries the release installs, unpacked from its payload archives into the artifacts
    folder: (archive name, entry name, path) each."""
    binaries = []
    for archive in sorted((RELEASE_BUILD / "bk_resources" / "payloads").glob("*.zip")):
        with zipfile.ZipFile(archive) as payload:
            for entry in payload.infolist():
                data = payload.read(entry) if not entry.is_dir() else b""
                if not data.startswith(b"\x7fELF"):
                    continue
                path = ARTIFACTS / "release-plugins" / archive.stem / entry.filename
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(data)
                binaries.append((archive.name, entry.filename, path))
    return binaries


class PayloadPlugins(unittest.TestCase):
    """The plug-in binaries the release installs, built in the same root, load on the same systems."""

    # A plug-in lives in its host's process: besides the C library family it may need the C++ runtime,
    # which every host that loads C++ plug-ins has; nothing else.
    ALLOWED = ALLOWED_NEEDED | {"libstdc++.so.6", "libgcc_s.so.1"}

    def test_each_plug_in_binary_needs_only_what_its_host_provides(self):
        binaries = plugin_binaries()
        for _, entry_name, path in binaries:
            with self.subTest(entry_name):
                dynamic = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True,
                                         check=True).stdout
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
                self.assertEqual(needed - self.ALLOWED, set(), f"{entry_name} needs more")
                symbols = subprocess.run(["objdump", "-T", path], capture_output=True, text=True, check=True).stdout
                glibc = sorted(tuple(int(p) for p in v.split("."))
                               for v in re.findall(r"\bGLIBC_(\d+(?:\.\d+)*)\b", symbols))
                print(f"{entry_name}: NEEDED {' '.join(sorted(needed))}; highest GLIBC {'.'.join(map(str, glibc[-1]))}")
                self.assertLessEqual(glibc[-1], NEWEST_GLIBC)
        # VST3, VST2, CLAP and LV2 each carry one binary.
        self.assertEqual(len(binaries), 4, "plug-in binaries found in the release's payloads")


class Hardening(unittest.TestCase):
    """The executable and each plug-in binary it installs carry the hardening (cmake/Hardening.cmake)."""

    def test_executable_and_plug_in_binaries_are_hardened(self):
        binaries = [("bk_installer", RELEASE)] + [(f"{archive}: {entry}", path)
                                                  for archive, entry, path in plugin_binaries()]
        results = [hardening_check.read(path) for _, path in binaries]
        print(hardening_check.table(results, [name for name, _ in binaries]))
        self.assertEqual(len(binaries), 5, "the executable and the four plug-in binaries")
        for (name, _), result in zip(binaries, results):
            with self.subTest(name):
                self.assertEqual(result.missing(), [])


class BuildInformation(unittest.TestCase):
    """dist/bk_installer-BUILDINFO.txt, written by scripts/release: what the release was built from and how."""

    @classmethod
    def setUpClass(cls):
        cls.text = BUILDINFO.read_text()
        cls.fields = {}
        for block in re.split(r"\n(?=\S)", cls.text.rstrip("\n")):
            name, _, value = block.partition(":")
            lines = value.split("\n")
            cls.fields[name] = (lines[0].strip(), [line[1:] for line in lines[1:]])

    def test_source_commit_and_state(self):
        commit = subprocess.run(["git", "-C", SOURCE_ROOT, "rev-parse", "HEAD"], capture_output=True, text=True,
                                check=True).stdout.strip()
        self.assertEqual(self.fields["Commit"][0], commit)
        dirty = subprocess.run(["git", "-C", SOURCE_ROOT, "status", "--porcelain"], capture_output=True, text=True,
                               check=True).stdout.strip()
        self.assertEqual(self.fields["Tree-Clean"][0].startswith("yes"), not dirty)
        # The framework's compiled-in date and time are the commit's, so every release of it says the same.
        commit_time = subprocess.run(["git", "-C", SOURCE_ROOT, "log", "-1", "--format=%ct"], capture_output=True,
                                     text=True, check=True).stdout.strip()
        self.assertEqual(self.fields["Source-Date-Epoch"][0], commit_time)
        stamp = time.gmtime(int(commit_time))
        executable = RELEASE.read_bytes()
        day = f"{time.strftime('%b', stamp)} {stamp.tm_mday:2d} {stamp.tm_year}"
        for text in (day, time.strftime("%H:%M:%S", stamp)):
            self.assertIn(text.encode() + b"\0", executable)
        self.assertIn("Debian GNU/Linux 11 (bullseye)", self.fields["Build-Root"][0])
        self.assertRegex(self.fields["Compiler"][0], r"^c\+\+ \(Debian 10\.[\d.-]+\) 10\.")

    def test_every_static_library_with_its_package_version(self):
        linked = "\n".join(self.fields["Linked-Statically"][1])
        for archive, package in [("libstdc++.a", "libstdc++-10-dev"), ("libgcc_eh.a", "libgcc-10-dev"),
                                 ("libpng16.a", "libpng-dev"), ("libjpeg.a", "libjpeg62-turbo-dev"),
                                 ("libz.a", "zlib1g-dev"), ("libfreetype.a", "libfreetype-dev"),
                                 ("libbrotlidec.a", "libbrotli-dev"), ("libnettle.a", "nettle-dev"),
                                 ("libdeflate.a", "libdeflate-dev")]:
            with self.subTest(archive):
                self.assertRegex(linked, rf"(^|\n){re.escape(package)} \S+: /\S+/{re.escape(archive)}(\n|$)")
        # Fontconfig is named by the framework but dropped by the linker; nothing of it may be in.
        self.assertNotIn("fontconfig", linked)

    def test_flags_the_build_used(self):
        compiles = self.fields["Compile-Flags"][1]
        code = [line for line in compiles if line.startswith(("C ", "C++ "))]
        self.assertTrue(any(" bk_installer" in line.split(":")[0] for line in code), compiles)
        self.assertTrue(any("bk_default_plugin_vst3" in line.split(":")[0] for line in code), compiles)
        for line in code:
            with self.subTest(line.split(":")[0]):
                for flag in ("-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-fstack-clash-protection",
                             "-fcf-protection", "-Werror=format-security"):
                    self.assertIn(f" {flag} ", f"{line} ")
        links = self.fields["Link-Flags"][1]
        self.assertEqual(len([line for line in links if line.startswith(("bk_installer:", "bk_resources/default"))]), 5)
        for line in links:
            with self.subTest(line.split(":")[0]):
                self.assertIn(" -Wl,-z,relro,-z,now ", line)
        self.assertIn("-DBK_STATIC_IMAGE_LIBS=ON", self.fields["CMake-Variables"][1])

    def test_product_is_the_one_the_executable_installs(self):
        # The build folder's own record of the product, and what the payloads and the executable carry.
        record = build_config.product_identity(RELEASE_BUILD)
        named = dict(line.split("=", 1) for line in self.fields["Product"][1])
        self.assertEqual(named, record)
        maker, shown, version = named["BK_MAKER_NAME"], named["BK_PRODUCT_SHOWN_NAME"], named["BK_PRODUCT_VERSION"]
        self.assertEqual(self.fields["Product"][0], f"{maker} {shown} {version}")

        payloads = RELEASE_BUILD / "bk_resources" / "payloads"
        with zipfile.ZipFile(payloads / "vst3.zip") as vst3:
            module_info = vst3.read(f"{shown}.vst3/Contents/Resources/moduleinfo.json").decode()
        self.assertEqual(re.search(r'"Version": "([^"]*)"', module_info).group(1), version)
        self.assertIn(f'"Vendor": "{maker}"', module_info)
        class_id = re.search(r'"CID": "([0-9A-F]{32})"', module_info).group(1)
        # The class ID's third word is the VST2 unique ID, its bytes in memory order (little-endian).
        third_word = int.from_bytes(bytes.fromhex(class_id[16:24]), "little")
        self.assertEqual(third_word, int(named["BK_PLUGIN_UNIQUE_ID"], 16), class_id)
        with zipfile.ZipFile(payloads / "lv2.zip") as lv2:
            self.assertIn(f"<{named['BK_PLUGIN_LV2_URI']}>", lv2.read(f"{shown}.lv2/manifest.ttl").decode())
        with zipfile.ZipFile(payloads / "clap.zip") as clap:
            self.assertIn(named["BK_PLUGIN_CLAP_ID"].encode(), clap.read(f"{shown}.clap"))
        executable = RELEASE.read_bytes()
        for text in (maker, shown, version):
            self.assertIn(text.encode(), executable)

    def test_checksums_of_the_executable_and_the_embedded_archives(self):
        sums = {line.split()[1]: line.split()[0] for line in self.fields["Checksums-Sha256"][1]}
        self.assertEqual(sums["bk_installer"], hashlib.sha256(RELEASE.read_bytes()).hexdigest())
        # The licence as the root saw it (/src is this clone); its text is compiled in.
        licence = next(line.split()[1] for line in self.fields["Checksums-Sha256"][1] if "(the licence" in line)
        licence_text = (SOURCE_ROOT / Path(licence).relative_to("/src")).read_bytes()
        self.assertEqual(sums[licence], hashlib.sha256(licence_text).hexdigest())
        self.assertIn(licence_text.rstrip(b"\n"), RELEASE.read_bytes())
        archives = sorted((RELEASE_BUILD / "bk_resources" / "payloads").glob("*.zip"))
        self.assertEqual(len(archives), 4)
        for archive in archives:
            self.assertEqual(sums[archive.name], hashlib.sha256(archive.read_bytes()).hexdigest(), archive.name)

    def test_each_plug_in_binary_is_named_with_its_checksum(self):
        listed = self.fields["Plugin-Binaries"][1]
        self.assertEqual(sorted(listed),
                         sorted(f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {archive}: {entry}"
                                for archive, entry, path in plugin_binaries()))

    def test_the_c_library_each_plug_in_binary_needs(self):
        listed = self.fields["Plugin-C-Library"][1]
        binaries = plugin_binaries()
        self.assertEqual(sorted(line.rsplit(": ", 1)[0] for line in listed),
                         sorted(f"{archive}: {entry}" for archive, entry, _ in binaries))
        for line in listed:
            # Built in the same Debian 11 root, the default plug-in needs no newer C library than the installer.
            version = tuple(int(part) for part in re.fullmatch(r".*: GLIBC_([\d.]+)", line).group(1).split("."))
            self.assertLessEqual(version, NEWEST_GLIBC, line)

    def test_nothing_of_this_machine_or_time(self):
        # Two releases of one commit from clones in different folders give the same file.
        for path in (SOURCE_ROOT, RELEASE_BUILD.parents[1]):
            self.assertNotIn(str(path), self.text)
        self.assertNotRegex(self.text, r"\b20\d\d-\d\d-\d\d[T ]\d\d:\d\d")


def fresh_home_in_root():
    home = X11_ROOT / HOME_IN_ROOT.lstrip("/")
    subprocess.run(["rm", "-rf", str(home)], check=True)
    home.mkdir(parents=True)
    return home


def assert_items_are_the_archives(test, home):
    for name, (folder, item, archive) in ITEMS.items():
        with zipfile.ZipFile(RELEASE_BUILD / "bk_resources" / "payloads" / archive) as payload:
            for entry in payload.infolist():
                if not entry.is_dir():
                    test.assertEqual((home / folder / entry.filename).read_bytes(), payload.read(entry),
                                     f"{name}: {entry.filename}")


class InDebian11(unittest.TestCase):
    """The release started in Debian 11 roots, drawing on the host's Xvfb through its bound-in socket."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(window_manager="openbox")

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.home = fresh_home_in_root()
        self.session = Session(self.display, "release")

    def tearDown(self):
        self.session.close()

    def test_first_frame_and_install_of_all_four_formats(self):
        app = App(self.session, in_root(X11_ROOT, "/opt/bk_installer", display=self.display.name))
        first = app.screenshot("release-debian11-first-frame")
        self.assertTrue(close_to(app.pixel(300, 2, first), TOP_BAR))
        for name, (x, y, w, h) in ROWS.items():
            self.assertTrue(close_to(first.getpixel((x + w - 24, y + h // 2)), blend(LIGHT2, 0.35)), f"{name} row")

        mapped = {line.split()[-1].rsplit("/", 1)[-1]
                  for line in Path(f"/proc/{app.process.pid}/maps").read_text().splitlines() if ".so" in line}
        print(f"mapped in the root: {' '.join(sorted(mapped))}")
        self.assertEqual({name for name in mapped if not ALLOWED_MAPPED.match(name)}, set(),
                         "libraries beyond the C library family and X11")

        app.click(*SELECT_ALL)
        wait_until(lambda: all(close_to(app.screenshot().getpixel((x + w // 2, y)), YELLOW, 8)
                               for x, y, w, _ in ROWS.values()), what="all four rows selected")
        app.click(*INSTALL)
        wait_until(lambda: all((self.home / folder / item).exists() for folder, item, _ in ITEMS.values()),
                   timeout=30, what="the four items in the root's home folder")
        app.move_to(300, 560)
        app.screenshot("release-debian11-installed")
        assert_items_are_the_archives(self, self.home)
        app.request_close()
        self.assertEqual(app.wait_exit(), 0)

    def run_to_exit(self, root, display):
        result = subprocess.run(in_root(root, "/opt/bk_installer", display=display), capture_output=True, text=True,
                                timeout=30)
        return result.returncode, result.stdout, result.stderr.splitlines()

    def test_one_line_and_status_1_without_x11_libraries_or_display(self):
        cases = [
            ("no X11 libraries", BARE_ROOT, self.display.name,
             "bk_installer: the X11 client libraries are missing (libX11.so.6); install them or start the installer "
             "on a desktop."),
            ("no display", X11_ROOT, None,
             "bk_installer: no display (DISPLAY is not set); start the installer from a desktop session."),
            ("display that is not there", X11_ROOT, ":987",
             "bk_installer: cannot open the X11 display; start the installer from a desktop session."),
        ]
        for what, root, display, message in cases:
            with self.subTest(what):
                status, out, err = self.run_to_exit(root, display)
                self.assertEqual((status, out, err), (1, "", [message]))


class InDebian11AtScaleTwo(unittest.TestCase):
    """The release on a HiDPI desktop: the host's Xvfb with openbox and XSETTINGS publishing a scale of 2."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(size=(2560, 1600), window_manager="openbox")
        cls.addClassCleanup(cls.display.close)
        cls.addClassCleanup(publish_scale(cls.display, 2))

    def test_first_frame_at_twice_its_pixels_and_install_at_twice_the_coordinates(self):
        home = fresh_home_in_root()
        session = Session(self.display, "release-scale2")
        self.addCleanup(session.close)
        app = App(session, in_root(X11_ROOT, "/opt/bk_installer", display=self.display.name))
        wait_until(lambda: app.geometry()[2:] == (1200, 1200), what="the window at 1200 x 1200")
        screen = Screen(1200)
        app.move_to(1190, 1100)  # off every control
        first = app.settled_screenshot()
        app.screenshot("release-debian11-scale2-first-frame")
        self.assertTrue(close_to(app.pixel(600, 3, first), TOP_BAR))
        for name in ROWS:
            self.assertTrue(close_to(app.pixel(*screen.row_fill_point(name), first), blend(LIGHT2, 0.35)), name)

        app.click(*screen.pill_point("SELECT_ALL"))
        app.click(*screen.pill_point("INSTALL"))
        wait_until(lambda: close_to(app.pixel(*screen.row_fill_point("VST3")), DARK1), timeout=60,
                   what="the success view")
        app.screenshot("release-debian11-scale2-installed")
        assert_items_are_the_archives(self, home)


if __name__ == "__main__":
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    unittest.main()
