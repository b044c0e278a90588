"""A real maker's whole suite as one product: DISTRHO's dpf-plugins collection, 15 plug-ins in each format from the
per-format folders exactly as Debian's packages ship them (bookworm's LV2 and VST2, with ProM.vst a folder;
trixie's VST3 and CLAP, with ProM.clap a folder), under the title "DPF Plugins", which no item is named.

What the build made: each format's archive holds every shipped file byte for byte, each item at its top level under
its own name; the record and the "Product:" line list every item with its IDs: every LV2 URI (the same lv2ls finds
in the packages), each VST2 unique ID (the same Ardour's scanner finds in the installed copy), and for the VST3 and
CLAP builds of a newer C library than this machine's, the loader's reason. The next version (1.6.2) carries one
plug-in less in every format.
"""

import os
import re
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "scripts" / "lib"))

import build_config  # noqa: E402

SUITE_BUILDS = os.environ.get("BK_DPF_SUITE_BUILDS", str(HERE.parents[1] / "build" / "products" / "dpf-suite"))
BUILDS = {"1.6.1": Path(f"{SUITE_BUILDS}-1"), "1.6.2": Path(f"{SUITE_BUILDS}-2")}
FILES = Path(os.environ.get("BK_DPF_SUITE_FILES", HERE.parents[1] / "build" / "products" / "dpf-suite-files"))
SHIPPED = FILES / "packages" / "usr" / "lib"
# Each format: its folder in the maker's folder (as in the packages), its archive, the record's name for it.
FORMATS = {"VST3": ("vst3", "vst3.zip"), "VST2": ("vst", "vst.zip"), "CLAP": ("clap", "clap.zip"),
           "LV2": ("lv2", "lv2.zip")}
RETIRED = {"VST3": "glBars.vst3", "VST2": "glBars-vst.so", "CLAP": "glBars.clap", "LV2": "glBars.lv2"}
# What a loader says of a binary built for a newer C library (or C++ runtime) than this machine's.
LOADER_REASON = r"unknown \(cannot load it on this machine: [^()]*version `(GLIBC|CXXABI)_[0-9.]+' not found\)"


def shipped_items(folder):
    return sorted(path.name for path in (SHIPPED / folder).iterdir())


def shipped_tree(folder, items):
    """Every file and folder of the shipped items: archive entry name -> (mode as archived, bytes or None)."""
    found = {}
    for item in items:
        top = SHIPPED / folder / item
        for path in [top, *sorted(top.rglob("*"))]:
            name = str(path.relative_to(SHIPPED / folder))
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


if __name__ == "__main__":
    unittest.main()
