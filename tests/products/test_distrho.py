"""A real maker's product built from its plug-ins as they ship: DISTRHO's 3BandEQ 1.6.0 from Debian's packages, in
LV2 (the bundle exactly as shipped: two binaries, four Turtle files, a preset) and VST2 only.

Through the real window: VST3 and CLAP read NOT INCLUDED, dimmed, and neither a click nor SELECT ALL selects them;
SELECT ALL and INSTALL install exactly the shipped files and nothing in the other formats' folders; lv2info lists
the preset "Default", lv2file plays a tone through the LV2 at the EQ's unity gain and Ardour's VST2 scanner finds
'QE3D'. Each host check also runs on a broken copy and must fail there (the hosts exit 0 when a plug-in fails to
load, so every check goes by the host's success text). Shift+UNINSTALL leaves nothing. The build's record names the
IDs the plug-ins carry, and the release's check names the binary that needs a newer C library than 2.31.
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "window"))
sys.path.insert(0, str(HERE.parents[0] / "hosts"))
sys.path.insert(0, str(HERE.parents[1] / "scripts" / "lib"))

from harness import (HOST_LINES_AFTER_SELECT_ALL, INSTALL_CENTRE, LIGHT2, SELECT_ALL_CENTRE, START,  # noqa: E402
                     YELLOW, WindowTestCase, blend, centre, close_to, items_of, product_identity, result_place,
                     wait_until)

import hosts  # noqa: E402
import plugin_glibc  # noqa: E402

DISTRHO_BUILD = Path(os.environ.get("BK_DISTRHO_BUILD", HERE.parents[1] / "build" / "products" / "distrho-3bandeq"))
DISTRHO_FILES = Path(os.environ.get("BK_DISTRHO_FILES", HERE.parents[1] / "build" / "products" / "distrho-files"))
INSTALLER = DISTRHO_BUILD / "bk_installer"
SHIPPED_LV2 = DISTRHO_FILES / "packages" / "usr" / "lib" / "lv2" / "3BandEQ.lv2"
SHIPPED_VST2 = DISTRHO_FILES / "packages" / "usr" / "lib" / "vst" / "3BandEQ-vst.so"
# The hosts find the plug-ins by the IDs the build read from them and recorded (checked below).
IDENTITY = product_identity(DISTRHO_BUILD)
URI = IDENTITY["BK_PLUGIN_LV2_URI"]
# Ardour lists a VST2 ID by its bytes in memory order.
ARDOUR_VST2_ID = int(IDENTITY["BK_PLUGIN_UNIQUE_ID"], 16).to_bytes(4, "little").decode()
ITEMS = items_of("3BandEQ")
# A not-included row: the fill of an absent row at 0.35, dimmed to 0.4 of it.
NOT_INCLUDED_FILL = blend(LIGHT2, 0.35 * 0.4)


def tree(root):
    """Every file and folder below `root`: relative path -> (mode, bytes or None for a folder)."""
    found = {}
    for path in sorted(root.rglob("*")):
        mode = path.lstat().st_mode & 0o7777
        found[str(path.relative_to(root))] = (mode, None if path.is_dir() else path.read_bytes())
    return found


def mode_as_archived(mode, is_folder):
    """The mode an item gets when its bundle goes in: folders and executables 0755, other files 0644."""
    return 0o755 if is_folder or mode & 0o111 else 0o644


class Distrho3BandEq(WindowTestCase):

    def setUp(self):
        super().setUp()
        self.home = self.session.home
        work = tempfile.TemporaryDirectory(prefix="bk-distrho-", ignore_cleanup_errors=True)
        self.addCleanup(work.cleanup)
        self.work = Path(work.name)

    def test_the_record_names_the_ids_the_plug_ins_carry(self):
        identity = product_identity(DISTRHO_BUILD)
        self.assertEqual(identity["BK_PLUGIN_LV2_URI"], "http://distrho.sf.net/plugins/3BandEQ")
        self.assertEqual(identity["BK_PLUGIN_UNIQUE_ID"], "0x44334551")  # 'D3EQ', which Ardour lists as 'QE3D'
        self.assertEqual(identity["BK_PLUGIN_CLAP_ID"], "not included")
        self.assertEqual(identity["BK_PLUGIN_VST3_CLASS_ID"], "not included")
        self.assertEqual(identity["BK_PRODUCT_FORMATS"], "VST2;LV2")
        self.assertNotIn("urn:", (DISTRHO_BUILD / "product-identity.txt").read_text())
        log = (DISTRHO_BUILD.parent / f"{DISTRHO_BUILD.name}.log").read_text()
        self.assertIn("-- Product: DISTRHO 3BandEQ 1.6.0, the maker's plug-ins in VST2, LV2 (VST2 3BandEQ.so ID "
                      "0x44334551 ('D3EQ'); LV2 3BandEQ.lv2 http://distrho.sf.net/plugins/3BandEQ)", log)
        self.assertEqual(ARDOUR_VST2_ID, "QE3D")

    def test_without_the_formats_named_configuring_stops_and_names_the_lacking_ones(self):
        # The same folder and names, BK_PRODUCT_FORMATS left at its default: nothing is filled in silently.
        source = HERE.parents[1]
        result = subprocess.run(["cmake", "-S", str(source), "-B", str(self.work / "all-formats"), "-G", "Ninja",
                                 "-DBUILD_TESTING=OFF", "-DBK_MAKER_NAME=DISTRHO", "-DBK_PRODUCT_NAME=3BandEQ",
                                 "-DBK_PRODUCT_VERSION=1.6.0",
                                 f"-DBK_RESOURCE_OVERRIDE_DIR={DISTRHO_FILES / 'maker-files'}"],
                                capture_output=True, text=True, timeout=300)
        said = " ".join((result.stdout + result.stderr).split())
        self.assertNotEqual(result.returncode, 0, said)
        self.assertIn("supplies VST2, LV2 but not VST3, CLAP, which BK_PRODUCT_FORMATS lists", said)
        self.assertIn("put vst3/ (or 3BandEQ.vst3, or vst3.zip), clap/ (or 3BandEQ.clap, or clap.zip) there", said)
        self.assertFalse((self.work / "all-formats" / "product-identity.txt").exists())

    def test_the_release_check_names_the_binary_that_needs_a_newer_c_library(self):
        payloads = DISTRHO_BUILD / "bk_resources" / "payloads"
        archives = [str(payloads / name) for name in ("vst3.zip", "vst.zip", "clap.zip", "lv2.zip")]
        needs = {entry: version for _, entry, version in plugin_glibc.binaries_needs(archives)}
        self.assertEqual(set(needs), {"3BandEQ.so", "3BandEQ.lv2/3BandEQ_dsp.so", "3BandEQ.lv2/3BandEQ_ui.so"})
        self.assertEqual(needs["3BandEQ.lv2/3BandEQ_dsp.so"], (2, 34))
        script = HERE.parents[1] / "scripts" / "lib" / "plugin_glibc.py"
        for arguments, status, word in ((), 0, "warning"), (("--require-portable",), 1, "error"):
            with self.subTest(arguments=arguments):
                result = subprocess.run([sys.executable, str(script), *arguments, *archives], capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(f"{word}: 3BandEQ.lv2/3BandEQ_dsp.so (in lv2.zip) needs GLIBC_2.34, newer than the "
                              "installer's own floor of 2.31", result.stderr)
                self.assertIn("lv2.zip: 3BandEQ.lv2/3BandEQ_dsp.so: GLIBC_2.34", result.stdout)

    def test_installed_as_shipped_played_by_hosts_and_uninstalled(self):
        app = self.session.start(installer=INSTALLER)
        app.move_to(300, 560)
        first = app.settled_screenshot()
        app.screenshot("distrho-first-frame")
        for name in ("VST3", "CLAP"):
            self.assertText(first, START.row_state_box(name), "NOT INCLUDED", name)
            self.assertColour(app.pixel(*START.row_fill_point(name), first), NOT_INCLUDED_FILL, msg=f"{name} dimmed")
        for name in ("VST2", "LV2"):
            self.assertText(first, START.row_state_box(name), "NOT INSTALLED", name)

        # The help line says why such a row does nothing.
        app.move_to(*centre(START.rect("CLAP")))
        self.assertText(app.settled_screenshot(), START.box((4, 90, 92, 3)), "CLAP is not included in this installer")

        # A click on a row that is not included selects nothing; SELECT ALL selects the two formats there are.
        app.click(*centre(START.rect("VST3")))
        app.click(*SELECT_ALL_CENTRE)
        app.move_to(300, 560)
        selected = app.settled_screenshot()
        app.screenshot("distrho-selected")
        for name in ("VST3", "VST2", "CLAP", "LV2"):
            x, y, _, _ = START.row_edge_points(name)
            outlined = close_to(app.pixel(x, y, selected), YELLOW, 8)
            self.assertEqual(outlined, name in ("VST2", "LV2"), f"{name} outline")

        app.click(*INSTALL_CENTRE)
        wait_until(lambda: all((self.home / folder / item).exists() for name, (folder, item, _) in ITEMS.items()
                               if name in ("VST2", "LV2")), what="the two items")
        app.move_to(300, 560)
        self.assertText(app.settled_screenshot(), START.box(result_place("SUCCESS_LINE", HOST_LINES_AFTER_SELECT_ALL)),
                        "SUCCESS!")
        app.screenshot("distrho-installed")
        app.kill()

        # Exactly the shipped files, byte for byte, with the modes the bundle went in with; nothing else anywhere.
        installed_lv2 = tree(self.home / ".lv2" / "3BandEQ.lv2")
        shipped_lv2 = {path: (mode_as_archived(mode, data is None), data)
                       for path, (mode, data) in tree(SHIPPED_LV2).items()}
        self.assertEqual(installed_lv2, shipped_lv2)
        self.assertEqual(sorted(installed_lv2), ["3BandEQ_dsp.so", "3BandEQ_dsp.ttl", "3BandEQ_ui.so", "3BandEQ_ui.ttl",
                                                 "manifest.ttl", "presets.ttl"])
        self.assertEqual((self.home / ".vst" / "3BandEQ.so").read_bytes(), SHIPPED_VST2.read_bytes())
        self.assertEqual(sorted(p.name for p in (self.home / ".lv2").iterdir()), ["3BandEQ.lv2"])
        self.assertEqual(sorted(p.name for p in (self.home / ".vst").iterdir()), ["3BandEQ.so"])
        for folder in (".vst3", ".clap"):
            self.assertFalse((self.home / folder).exists(), f"{folder}: a format not included is never touched")

        self.check_hosts()

        app = self.session.start(installer=INSTALLER)  # the installed rows start selected
        app.shift_click_uninstall()
        wait_until(lambda: not any((self.home / folder).exists() and any((self.home / folder).iterdir())
                                   for folder in (".lv2", ".vst")), what="the items gone")
        app.kill()
        left = sorted(str(p.relative_to(self.home)) for folder in (".lv2", ".vst", ".vst3", ".clap")
                      for p in (self.home / folder).rglob("*") if (self.home / folder).exists())
        self.assertEqual(left, [])
        with self.assertRaises(hosts.HostCheckFailed):
            self.lv2info_presets(self.home)

    # ---- the hosts ---------------------------------------------------------------------------------------------

    def lv2info_presets(self, home):
        output = hosts.run(["lv2info", URI], env=hosts.host_env(home))
        lines = output.splitlines()
        for index, line in enumerate(lines):
            if line.strip() == "Presets:" and index + 1 < len(lines):
                return hosts.success_line("\n".join(lines[index + 1:index + 2]), r"^\s*Default$", "lv2info")
        raise hosts.HostCheckFailed(f"lv2info: no presets listed in:\n{output}")

    def lv2file_render(self, home, work):
        tone, out = work / "tone.wav", work / "out.wav"
        hosts.write_tone(tone, hosts.LV2FILE_TONE)
        output = hosts.run(["lv2file", "-i", str(tone), "-o", str(out), URI], env=hosts.host_env(home))
        if not out.exists():
            raise hosts.HostCheckFailed(f"lv2file wrote nothing:\n{output}")
        # The EQ's bands and master are at 0 dB by default: the tone comes out as it went in.
        return hosts.check_level(hosts.peak_db(hosts.read_wav(out)), 20 * math.log10(hosts.LV2FILE_TONE),
                                 "lv2file through 3BandEQ")

    def ardour_vst2_scan(self, home, work):
        so = home / ".vst" / "3BandEQ.so"
        output = hosts.run([str(hosts.ARDOUR_LIBRARIES / "ardour-vst-scanner"), "-f", str(so)],
                           env=hosts.ardour_scanner_env(home))
        return hosts.success_line(output, rf"Found Plugin: '{ARDOUR_VST2_ID}' ", "ardour-vst-scanner")

    def broken_home(self, name, spoil):
        broken = self.work / name
        for folder in (".lv2", ".vst"):
            shutil.copytree(self.home / folder, broken / folder)
        spoil(broken)
        return broken

    def check_hosts(self):
        def text_for(path):
            path.write_text("not a plug-in: text where the binary belongs\n")

        checks = [
            # lv2info reads the Turtle files: its copy has a manifest that is not Turtle.
            ("lv2info preset", lambda home, work: self.lv2info_presets(home),
             lambda home: text_for(home / ".lv2" / "3BandEQ.lv2" / "manifest.ttl")),
            ("LV2 lv2file render", self.lv2file_render,
             lambda home: text_for(home / ".lv2" / "3BandEQ.lv2" / "3BandEQ_dsp.so")),
            ("VST2 Ardour scanner", self.ardour_vst2_scan, lambda home: text_for(home / ".vst" / "3BandEQ.so")),
        ]
        for name, check, spoil in checks:
            with self.subTest(name):
                work = self.work / name.replace(" ", "-")
                work.mkdir()
                print(f"{name}: {check(self.home, work)}", flush=True)
                broken = self.broken_home(f"broken-{name.replace(' ', '-')}", spoil)
                (work / "broken").mkdir()
                with self.assertRaises(hosts.HostCheckFailed, msg=f"{name} passed on a broken copy") as failure:
                    check(broken, work / "broken")
                said = " | ".join(line.strip() for line in str(failure.exception).splitlines() if line.strip())
                print(f"{name}, broken copy: failed as it must: {said[:300]}", flush=True)


if __name__ == "__main__":
    unittest.main()
