"""Two products' plug-ins side by side in one home, as real hosts find them.

This build's installer and another maker's (Fernhill's Oakleaf2 1.0.0, built from this same tree by
tests/products/) install every format into one home through their real windows. Ardour's and qtractor's scanners
and lv2file then find each product under its own name and IDs, none shared, and Ardour plays Oakleaf2's VST3.
Each check on the other product also runs on a copy of the home where that product's binaries are text and this
build's are whole, and must fail there: a check that took the wrong product's plug-in would pass. After
Shift+UNINSTALL in this build's installer, Ardour still finds the other product, and only that one.
"""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "window"))

from harness import (BUILD_DIR, FORMATS, HOST_LINES_AFTER_SELECT_ALL, INSTALL_CENTRE as INSTALL, INSTALLER,  # noqa: E402
                     SELECT_ALL_CENTRE as SELECT_ALL, START, WindowTestCase, result_place, wait_until)

import hosts  # noqa: E402
from test_hosts import moduleinfo_version  # noqa: E402

OTHER_BUILD = BUILD_DIR / "products" / "fernhill-oakleaf2"
THIS = hosts.Plugin.of_build(BUILD_DIR)
OTHER = hosts.Plugin.of_build(OTHER_BUILD)
SUCCESS_BOX = START.box(result_place("SUCCESS_LINE", HOST_LINES_AFTER_SELECT_ALL))


def checks(plugin):
    """Each host's check of one product's installed plug-in: (name, check(home, work))."""
    return [
        ("VST3 Ardour scanner", lambda home, work: hosts.ardour_vst3_scan(home, plugin)),
        ("VST2 Ardour scanner", lambda home, work: hosts.ardour_vst2_scan(home, plugin)),
        ("VST2 qtractor scanner", lambda home, work: hosts.qtractor_scan(home, "VST", plugin)),
        ("CLAP qtractor scanner", lambda home, work: hosts.qtractor_scan(home, "CLAP", plugin)),
        ("LV2 lv2file render", lambda home, work: hosts.lv2file_render(home, work, plugin)),
    ]


class TwoProductsInHosts(WindowTestCase):

    def setUp(self):
        super().setUp()
        self.home = self.session.home
        work = tempfile.TemporaryDirectory(prefix="bk-two-products-", ignore_cleanup_errors=True)
        self.addCleanup(work.cleanup)
        self.work = Path(work.name)

    def install_all(self, installer, plugin):
        app = self.session.start(installer=installer)
        app.click(*SELECT_ALL)
        app.click(*INSTALL)
        items = plugin.items().values()
        wait_until(lambda: all((self.home / item).exists() for item in items), what=f"{plugin.name}'s four items")
        app.move_to(300, 560)
        self.assertText(app.settled_screenshot(), SUCCESS_BOX, "SUCCESS!")
        app.kill()

    def uninstall_all(self, installer, plugin):
        app = self.session.start(installer=installer)  # the installed rows start selected
        app.shift_click_uninstall()
        # Gone, and the run done with the copies it set aside under hidden names, which lilv would still load.
        wait_until(lambda: not any((self.home / item).exists() for item in plugin.items().values())
                   and not any(list((self.home / item).parent.glob(f".{Path(item).name}.bk-*"))
                               for item in plugin.items().values()),
                   what=f"{plugin.name}'s items gone")
        # An item leaves its name before it is deleted: killed before its run is over, the installer would leave
        # a hidden copy behind that a host may still find (lilv reads its manifest).
        wait_until(lambda: START.shows_run_result(app.screenshot()), timeout=60, what="the run's result")
        app.kill()

    def home_with_broken(self, plugin):
        """A copy of the home in which `plugin`'s binaries are text and every other item is whole."""
        broken = self.work / f"broken-{plugin.label}"
        for folder in (".vst3", ".vst", ".clap", ".lv2"):
            shutil.copytree(self.home / folder, broken / folder, symlinks=True)
        for binary in plugin.binaries():
            (broken / binary).write_text("not a plug-in: text where the binary belongs\n")
        return broken

    def run_checks(self, plugin, broken_home=None):
        """Every check of `plugin` on the home; each also fails on `broken_home` when one is given."""
        results = {}
        for name, check in checks(plugin):
            with self.subTest(f"{plugin.name}: {name}"):
                work = self.work / plugin.label / name.replace(" ", "-")
                work.mkdir(parents=True)
                results[name] = check(self.home, work)
                print(f"{plugin.name}, {name}: {results[name]}", flush=True)
                if broken_home is not None:
                    (work / "broken").mkdir()
                    with self.assertRaises(hosts.HostCheckFailed, msg=f"{name} passed on a broken {plugin.name}") \
                            as failure:
                        check(broken_home, work / "broken")
                    said = " | ".join(line.strip() for line in str(failure.exception).splitlines() if line.strip())
                    print(f"{plugin.name}, {name}, broken bundle: failed as it must: {said[:300]}", flush=True)
        return results

    def test_both_products_are_found_under_their_own_names_and_ids(self):
        self.assertNotEqual(THIS.name, OTHER.name)
        self.install_all(INSTALLER, THIS)
        self.install_all(OTHER_BUILD / "bk_installer", OTHER)
        for name in FORMATS:
            folder = (self.home / THIS.items()[name]).parent
            self.assertEqual(sorted(p.name for p in folder.iterdir()),
                             sorted(Path(plugin.items()[name]).name for plugin in (THIS, OTHER)), name)

        broken = self.home_with_broken(OTHER)
        found = {THIS: self.run_checks(THIS), OTHER: self.run_checks(OTHER, broken)}

        # Each scanner reports each product's own version and IDs, the ones its build was configured with.
        for plugin, results in found.items():
            with self.subTest(f"{plugin.name}: IDs"):
                vst3 = results["VST3 Ardour scanner"]
                info = moduleinfo_version(self.home, plugin)
                self.assertEqual(vst3["version"], plugin.version)
                self.assertEqual(vst3["version"], info["Version"])
                self.assertEqual(vst3["uid"], info["Classes"][0]["CID"])
                self.assertEqual(str(int(results["VST2 qtractor scanner"]["id"], 16)), plugin.vst2_unique_id)
        self.assertEqual(found[OTHER]["VST3 Ardour scanner"]["version"], "1.0.0")
        for name in ("VST3 Ardour scanner", "VST2 qtractor scanner", "CLAP qtractor scanner"):
            key = "uid" if name.startswith("VST3") else "id"
            self.assertNotEqual(found[THIS][name][key], found[OTHER][name][key], name)
        self.assertNotEqual(THIS.lv2_uri, OTHER.lv2_uri)

        # Ardour lists each product's three plug-ins under its IDs, and plays the other maker's VST3.
        listed = {plugin: hosts.ardour_lists(self.home, self.work / "before", plugin) for plugin in (THIS, OTHER)}
        for plugin in (THIS, OTHER):
            self.assertEqual(sorted(line.split()[1] for line in listed[plugin]),
                             sorted([found[plugin]["VST3 Ardour scanner"]["uid"], plugin.vst2_unique_id,
                                     plugin.lv2_uri]), listed[plugin])
        render = hosts.ardour_render(self.home, self.work, "VST3", OTHER)
        print(f"{OTHER.name}, VST3 Ardour render: {render}", flush=True)
        self.assertIn(found[OTHER]["VST3 Ardour scanner"]["uid"], render["line"])
        with self.assertRaises(hosts.HostCheckFailed, msg="Ardour played a broken VST3"):
            (self.work / "broken-render").mkdir()
            hosts.ardour_render(broken, self.work / "broken-render", "VST3", OTHER)

        # Shift+UNINSTALL in this build's installer: Ardour still finds the other product's three, and no more.
        self.uninstall_all(INSTALLER, THIS)
        self.assertEqual(hosts.ardour_lists(self.home, self.work / "after", THIS), [])
        self.assertEqual(sorted(hosts.ardour_lists(self.home, self.work / "after", OTHER)), sorted(listed[OTHER]))


if __name__ == "__main__":
    unittest.main()
