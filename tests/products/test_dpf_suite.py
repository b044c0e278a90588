"""A real maker's whole suite as one product: DISTRHO's dpf-plugins collection, 15 plug-ins in each format from the
per-format folders exactly as Debian's packages ship them (bookworm's LV2 and VST2, with ProM.vst a folder;
trixie's VST3 and CLAP, with ProM.clap a folder), under the title "DPF Plugins", which no item is named.

What the build made: each format's archive holds every shipped file byte for byte, each item at its top level under
its own name; the record and the "Product:" line list every item with its IDs: every LV2 URI (the same lv2ls finds
in the packages), each VST2 unique ID (the same Ardour's scanner finds in the installed copy), and for the VST3 and
CLAP builds of a newer C library than this machine's, the loader's reason. The next version (1.6.2) carries one
plug-in less in every format.

Through the real window, in a home that holds the maker's settings folder (where the installer keeps its record of
what it installed): SELECT ALL and INSTALL install every shipped file byte for byte, each file and folder dated
at the install; lv2ls lists the 15 URIs from the temporary home, and Ardour's VST2 scanner finds each VST2 by its ID
(and fails on a broken copy). The next version's installer reads NEEDS UPDATE on every row, and its install removes
the retired plug-in in every format; Shift+UNINSTALL leaves nothing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "window"))
sys.path.insert(0, str(HERE.parents[0] / "hosts"))
sys.path.insert(0, str(HERE.parents[1] / "scripts" / "lib"))

import build_config  # noqa: E402
import hosts  # noqa: E402
from harness import (HOST_LINES_AFTER_SELECT_ALL, INSTALL_CENTRE, SELECT_ALL_CENTRE, START,  # noqa: E402
                     WindowTestCase, read_line, result_place, wait_until)

SUITE_BUILDS = os.environ.get("BK_DPF_SUITE_BUILDS", str(HERE.parents[1] / "build" / "products" / "dpf-suite"))
BUILDS = {"1.6.1": Path(f"{SUITE_BUILDS}-1"), "1.6.2": Path(f"{SUITE_BUILDS}-2")}
FILES = Path(os.environ.get("BK_DPF_SUITE_FILES", HERE.parents[1] / "build" / "products" / "dpf-suite-files"))
SHIPPED = FILES / "packages" / "usr" / "lib"
# Each format: its folder in the maker's folder (as in the packages), its archive, the record's name for it.
FORMATS = {"VST3": ("vst3", "vst3.zip"), "VST2": ("vst", "vst.zip"), "CLAP": ("clap", "clap.zip"),
           "LV2": ("lv2", "lv2.zip")}
# Where the installer puts each format's items in the home.
HOME_FOLDERS = {"VST3": ".vst3", "VST2": ".vst", "CLAP": ".clap", "LV2": ".lv2"}
RETIRED = {"VST3": "glBars.vst3", "VST2": "glBars-vst.so", "CLAP": "glBars.clap", "LV2": "glBars.lv2"}
# What a loader says of a binary built for a newer C library (or C++ runtime) than this machine's.
LOADER_REASON = r"unknown \(cannot load it on this machine: [^()]*version `(GLIBC|CXXABI)_[0-9.]+' not found\)"


def shipped_items(folder):
    return sorted(path.name for path in (SHIPPED / folder).iterdir())


def shipped_tree(folder, items, root=SHIPPED):
    """Every file and folder of the items in `root`/`folder` (the shipped ones by default): archive entry name ->
    (mode as archived, bytes or None)."""
    found = {}
    for item in items:
        top = root / folder / item
        for path in [top, *sorted(top.rglob("*"))]:
            name = str(path.relative_to(root / folder))
            if path.is_dir():
                found[name + "/"] = (0o755, None)
            else:
                found[name] = (0o755 if path.stat().st_mode & 0o111 else 0o644, path.read_bytes())
    return found


def archived_tree(archive):
    with zipfile.ZipFile(archive) as payload:
        return {info.filename: ((info.external_attr >> 16) & 0o7777, None if info.is_dir() else payload.read(info))
                for info in payload.infolist()}


def item_ids(identity, format_name):
    """The record's "<item>: <IDs>; ..." of one format, as a dictionary."""
    return dict(part.split(": ", 1) for part in identity[f"BK_ITEM_IDS_{format_name}"].split("; "))


def lv2ls(path):
    return subprocess.run(["lv2ls"], env={**os.environ, "LV2_PATH": str(path)}, capture_output=True, text=True,
                          check=True).stdout.split()


class DpfSuiteBuild(unittest.TestCase):
    def test_every_shipped_file_goes_in_byte_for_byte_each_item_under_its_own_name(self):
        for version, build in BUILDS.items():
            for name, (folder, archive) in FORMATS.items():
                with self.subTest(version=version, format=name):
                    items = shipped_items(folder)
                    if version == "1.6.2":
                        items.remove(RETIRED[name])
                    self.assertEqual(len(items), 15 if version == "1.6.1" else 14)
                    made = archived_tree(build / "bk_resources" / "payloads" / archive)
                    self.assertEqual(sorted({entry.split("/")[0] for entry in made}), items)
                    self.assertEqual(made, shipped_tree(folder, items))
        # The folder-shaped items as they ship.
        made = archived_tree(BUILDS["1.6.1"] / "bk_resources" / "payloads" / "vst.zip")
        self.assertIn("ProM.vst/ProM.so", made)
        made = archived_tree(BUILDS["1.6.1"] / "bk_resources" / "payloads" / "clap.zip")
        self.assertIn("ProM.clap/ProM.clap", made)

    def test_the_record_and_the_product_line_list_every_item_with_its_ids(self):
        for version, build in BUILDS.items():
            with self.subTest(version=version):
                identity = build_config.product_identity(build)
                self.assertEqual(identity["BK_PRODUCT_SHOWN_NAME"], "DPF Plugins")
                self.assertEqual(identity["BK_PRODUCT_VERSION"], version)
                self.assertNotIn("BK_DEMO_PLUGIN", identity)
                log = (build.parent / f"{build.name}.log").read_text()
                line = next(line for line in log.splitlines() if line.startswith("-- Product:"))
                self.assertTrue(line.startswith(f"-- Product: DISTRHO DPF Plugins {version}, the maker's plug-ins in "
                                                "VST3, VST2, CLAP, LV2 (VST3 3BandEQ.vst3 "), line[:200])
                for name, (folder, _) in FORMATS.items():
                    items = [item for item in shipped_items(folder) if version == "1.6.1" or item != RETIRED[name]]
                    self.assertEqual(identity[f"BK_ITEMS_{name}"], ";".join(items))
                    self.assertEqual(sorted(item_ids(identity, name)), items)
                    for item in items:
                        self.assertIn(f" {item} ", line)

                # Every URI lilv finds in the shipped bundles, item by item.
                lv2 = item_ids(identity, "LV2")
                self.assertEqual(sorted(lv2.values()), sorted(uri for uri in lv2ls(SHIPPED / "lv2")
                                                              if version == "1.6.1" or not uri.endswith("/glBars")))
                self.assertEqual(lv2["3BandEQ.lv2"], "http://distrho.sf.net/plugins/3BandEQ")
                # Each VST2 unique ID, read from the binary, ProM's in its folder too.
                vst2 = item_ids(identity, "VST2")
                for item, ids in vst2.items():
                    self.assertRegex(ids, r"^0x[0-9a-f]{1,8}$", item)
                self.assertEqual(vst2["3BandEQ-vst.so"], "0x44334551")
                self.assertEqual(vst2["ProM.vst"], "0x4450724d")
                self.assertEqual(len(set(vst2.values())), len(vst2))
                # Trixie's VST3 and CLAP binaries need a newer C library than this machine's: the loader says so.
                for name in ("VST3", "CLAP"):
                    for item, ids in item_ids(identity, name).items():
                        if item.startswith("ProM."):
                            # ProM needs trixie's projectM library as well; the loader names whichever it misses.
                            self.assertTrue(ids.startswith("unknown (cannot load it on this machine: "), ids)
                        else:
                            self.assertRegex(ids, rf"^{LOADER_REASON}$", item)
                self.assertRegex(line, rf"; CLAP 3BandEQ\.clap {LOADER_REASON}, ")


class DpfSuiteWindow(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.home = self.session.home
        work = tempfile.TemporaryDirectory(prefix="bk-dpf-suite-", ignore_cleanup_errors=True)
        self.addCleanup(work.cleanup)
        self.work = Path(work.name)

    def items(self, version, name):
        folder = FORMATS[name][0]
        return [item for item in shipped_items(folder) if version == "1.6.1" or item != RETIRED[name]]

    def installed(self, version):
        """Whether every item of `version` is in the home, and (for the next version) the retired ones gone."""
        for name, folder in HOME_FOLDERS.items():
            there = {path.name for path in (self.home / folder).iterdir()} if (self.home / folder).exists() else set()
            if there != set(self.items(version, name)):
                return False
        return True

    def install_everything(self, version):
        app = self.session.start(installer=BUILDS[version] / "bk_installer")
        app.move_to(300, 560)
        app.settled_screenshot()
        app.click(*SELECT_ALL_CENTRE)
        started = time.time()
        app.click(*INSTALL_CENTRE)
        wait_until(lambda: self.installed(version), timeout=60, what=f"every item of {version}")
        app.move_to(300, 560)
        self.assertText(app.settled_screenshot(), START.box(result_place("SUCCESS_LINE", HOST_LINES_AFTER_SELECT_ALL)),
                        "SUCCESS!")
        app.screenshot(f"dpf-suite-{version}-installed")
        app.kill()
        return started, time.time()

    def assert_installed_as_shipped(self, version, root, started, ended):
        for name, folder in HOME_FOLDERS.items():
            with self.subTest(version=version, format=name):
                items = self.items(version, name)
                installed = shipped_tree("", items, self.home / folder)
                self.assertEqual(installed, shipped_tree(FORMATS[name][0], items, root))
                # Dated at the install, so that hosts that cache by modification time scan the update.
                for item in items:
                    for path in [self.home / folder / item, *(self.home / folder / item).rglob("*")]:
                        self.assertGreaterEqual(path.stat().st_mtime, started - 2, path)
                        self.assertLessEqual(path.stat().st_mtime, ended + 2, path)

    def assertState(self, image, name, state):
        """The row reads `state` after an installed version ("v1.6.1 "): OCR reads the narrow digits of a version
        differently at different scales, the state's words it reads alike."""
        readings = [read_line(image, START.row_state_box(name), scale) for scale in (5, 6, 4)]
        self.assertTrue(any(re.fullmatch(rf"v[0-9.ILl]+ {state}", reading) for reading in readings),
                        f"{name}: read {readings}, expected v<version> {state}")

    def ardour_vst2_scan(self, home, binary, unique_id):
        # Ardour lists a VST2 ID by its bytes in memory order.
        shown = int(unique_id, 16).to_bytes(4, "little").decode()
        output = hosts.run([str(hosts.ARDOUR_LIBRARIES / "ardour-vst-scanner"), "-f", str(binary)],
                           env=hosts.ardour_scanner_env(home))
        return hosts.success_line(output, rf"Found Plugin: '{shown}' ", "ardour-vst-scanner")

    def test_the_suite_installed_found_by_hosts_updated_and_uninstalled(self):
        # A fresh home, without the maker's settings folder: the install makes it for its record of what it
        # installed, which gives VST2, CLAP, LV2 and DPF's VST3 bundles their versions.
        settings_folder = self.home / "Music" / "DISTRHO"
        self.assertFalse(settings_folder.exists())
        first = self.session.start(installer=BUILDS["1.6.1"] / "bk_installer")
        first.move_to(300, 560)
        shown = first.settled_screenshot()
        for name in FORMATS:
            self.assertText(shown, START.row_state_box(name), "NOT INSTALLED", name)
        first.kill()

        started, ended = self.install_everything("1.6.1")
        suite_1 = FILES / "suite-1"
        self.assert_installed_as_shipped("1.6.1", suite_1, started, ended)
        self.assertTrue((settings_folder / "DPF_Plugins.installed.json").is_file(), "the install's record")

        # lilv finds every plug-in of every bundle in the home.
        self.assertEqual(sorted(lv2ls(self.home / ".lv2")), sorted(lv2ls(SHIPPED / "lv2")))
        self.assertEqual(len(lv2ls(self.home / ".lv2")), 15)

        # Ardour's scanner loads each VST2 from the home and finds it by the ID the build recorded; on a copy whose
        # binary is text it fails.
        identity = build_config.product_identity(BUILDS["1.6.1"])
        for item, unique_id in item_ids(identity, "VST2").items():
            with self.subTest(vst2=item):
                path = self.home / ".vst" / item
                binary = next(path.rglob("*.so")) if path.is_dir() else path
                print(f"{item}: {self.ardour_vst2_scan(self.home, binary, unique_id)}", flush=True)
        broken = self.work / "broken"
        shutil.copytree(self.home / ".vst", broken / ".vst")
        (broken / ".vst" / "3BandEQ-vst.so").write_text("not a plug-in: text where the binary belongs\n")
        with self.assertRaises(hosts.HostCheckFailed):
            self.ardour_vst2_scan(broken, broken / ".vst" / "3BandEQ-vst.so", "0x44334551")

        # The next version: every row needs the update, and its install retires glBars in every format.
        second = self.session.start(installer=BUILDS["1.6.2"] / "bk_installer")
        second.move_to(300, 560)
        shown = second.settled_screenshot()
        second.screenshot("dpf-suite-1.6.2-over-1.6.1")
        for name in FORMATS:
            self.assertState(shown, name, "NEEDS UPDATE")
        second.kill()
        started, ended = self.install_everything("1.6.2")
        self.assert_installed_as_shipped("1.6.2", FILES / "suite-2", started, ended)
        again = self.session.start(installer=BUILDS["1.6.2"] / "bk_installer")
        again.move_to(300, 560)
        shown = again.settled_screenshot()
        for name in FORMATS:
            self.assertState(shown, name, "INSTALLED")

        # Shift+UNINSTALL on the installed rows (selected at the start) leaves nothing of the suite.
        again.shift_click_uninstall()
        wait_until(lambda: not any((self.home / folder).exists() and any((self.home / folder).iterdir())
                                   for folder in HOME_FOLDERS.values()), timeout=30, what="every item gone")
        again.kill()
        left = sorted(str(path.relative_to(self.home)) for folder in HOME_FOLDERS.values()
                      if (self.home / folder).exists() for path in (self.home / folder).rglob("*"))
        self.assertEqual(left, [])
        # Nothing installed, nothing recorded: the settings folder holds the settings file alone.
        self.assertEqual([path.name for path in settings_folder.iterdir()], ["PluginManagerSettings.txt"])


if __name__ == "__main__":
    unittest.main()
