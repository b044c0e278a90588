"""What the installer installs is a plug-in that real hosts load and play.

The real window installs every format into a temporary home (SELECT ALL, INSTALL); then Debian's hosts load each
installed format and, where they can, play a tone through it at the level the plug-in's gain gives. Every check
also runs on a broken copy (text where the binary belongs) and must fail there. After Shift+UNINSTALL the hosts
find nothing. An older build of the same plug-in shows NEEDS UPDATE, and Ardour reports the version the
installer read, before and after the update.
"""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "window"))

from harness import (BUILD_DIR, FORMATS, HOST_LINES_AFTER_SELECT_ALL, INSTALL_CENTRE as INSTALL,  # noqa: E402
                     SELECT_ALL_CENTRE as SELECT_ALL, START, WindowTestCase, item_path, result_place, wait_until)

import hosts  # noqa: E402

# The plug-in this build installs, and the same plug-in built as 3.2.9 by the build (tests/hosts/CMakeLists.txt).
PLUGIN = hosts.Plugin.of_build(BUILD_DIR)
OLDER_PLUGIN = Path(os.environ.get("BK_OLDER_PLUGIN_DIR", BUILD_DIR / "tests" / "hosts" / "older-plugin"))

VST3_STATE = START.row_state_box("VST3")
SUCCESS_BOX = START.box("SUCCESS_LINE")
# After SELECT ALL and INSTALL, the line about Ardour and ~/.vst stands under it.
SUCCESS_BOX_AFTER_SELECT_ALL = START.box(result_place("SUCCESS_LINE", HOST_LINES_AFTER_SELECT_ALL))
ITEMS = {name: item_path(name) for name in FORMATS}


def moduleinfo_version(home, plugin=PLUGIN):
    path = home / ".vst3" / f"{plugin.name}.vst3" / "Contents" / "Resources" / "moduleinfo.json"
    # The SDK's layout has a comma after the last member, which Python's reader does not take.
    return json.loads(re.sub(r",(\s*[}\]])", r"\1", path.read_text()))


class HostsPlayWhatIsInstalled(WindowTestCase):

    def setUp(self):
        super().setUp()
        self.home = self.session.home
        work = tempfile.TemporaryDirectory(prefix="bk-hosts-", ignore_cleanup_errors=True)
        self.addCleanup(work.cleanup)
        self.work = Path(work.name)

    def install_all(self):
        app = self.session.start()
        app.click(*SELECT_ALL)
        app.click(*INSTALL)
        wait_until(lambda: all((self.home / item).exists() for item in ITEMS.values()), what="the four items")
        app.move_to(300, 560)
        self.assertText(app.settled_screenshot(), SUCCESS_BOX_AFTER_SELECT_ALL, "SUCCESS!")
        app.kill()

    def uninstall_all(self):
        app = self.session.start()  # the installed rows start selected
        app.shift_click_uninstall()
        # Gone, and the run done with the copies it set aside under hidden names, which lilv would still load.
        wait_until(lambda: not any((self.home / item).exists() for item in ITEMS.values())
                   and not any(list((self.home / item).parent.glob(".*.bk-*")) for item in ITEMS.values()),
                   what="the items gone")
        app.screenshot_when(START.shows_run_result, "the result view", timeout=60)
        app.kill()

    def broken_home(self):
        """A copy of the installed items with text where each binary belongs."""
        broken = self.work / "broken-home"
        for item in ITEMS.values():
            source, target = self.home / item, broken / item
            target.parent.mkdir(parents=True, exist_ok=True)
            if source.is_dir():
                shutil.copytree(source, target)
            else:
                shutil.copy2(source, target)
        for binary in PLUGIN.binaries():
            (broken / binary).write_text("not a plug-in: text where the binary belongs\n")
        return broken

    def test_every_installed_format_loads_and_plays_and_uninstall_leaves_nothing(self):
        self.install_all()

        checks = [
            ("VST3 Ardour scanner", lambda home, work: hosts.ardour_vst3_scan(home, PLUGIN)),
            ("VST3 Ardour render", lambda home, work: hosts.ardour_render(home, work, "VST3", PLUGIN)),
            ("VST2 Ardour scanner", lambda home, work: hosts.ardour_vst2_scan(home, PLUGIN)),
            ("VST2 qtractor scanner", lambda home, work: hosts.qtractor_scan(home, "VST", PLUGIN)),
            ("VST2 Ardour render", lambda home, work: hosts.ardour_render(home, work, "LXVST", PLUGIN)),
            ("LV2 lv2file render", lambda home, work: hosts.lv2file_render(home, work, PLUGIN)),
            ("LV2 Ardour render", lambda home, work: hosts.ardour_render(home, work, "LV2", PLUGIN)),
            ("CLAP qtractor scanner", lambda home, work: hosts.qtractor_scan(home, "CLAP", PLUGIN)),
        ]
        broken = self.broken_home()
        for name, check in checks:
            with self.subTest(name):
                work = self.work / name.replace(" ", "-")
                work.mkdir()
                result = check(self.home, work)
                print(f"{name}: {result}", flush=True)
                (work / "broken").mkdir()
                with self.assertRaises(hosts.HostCheckFailed, msg=f"{name} passed on a broken bundle") as failure:
                    check(broken, work / "broken")
                said = " | ".join(line.strip() for line in str(failure.exception).splitlines() if line.strip())
                print(f"{name}, broken bundle: failed as it must: {said[:400]}", flush=True)

        # The VST3 version the installer reads is the one the host reports, and so is the class ID.
        scanned = hosts.ardour_vst3_scan(self.home, PLUGIN)
        info = moduleinfo_version(self.home)
        self.assertEqual(scanned["version"], info["Version"])
        self.assertEqual(scanned["uid"], info["Classes"][0]["CID"])
        self.assertEqual(scanned["io"], ("2", "2"))

        # Ardour's list before and after the uninstall: the listing itself can find what is there.
        listed = hosts.ardour_lists(self.home, self.work / "before", PLUGIN)
        self.assertEqual(sorted(line.split()[1] for line in listed),
                         sorted([scanned["uid"], PLUGIN.vst2_unique_id, PLUGIN.lv2_uri]), listed)
        self.uninstall_all()
        self.assertEqual(hosts.ardour_lists(self.home, self.work / "after", PLUGIN), [])
        for kind in ("CLAP", "VST"):
            with self.assertRaises(hosts.HostCheckFailed):
                hosts.qtractor_scan(self.home, kind, PLUGIN)
        with self.assertRaises(hosts.HostCheckFailed):
            hosts.lv2file_render(self.home, self.work, PLUGIN)

    def test_an_older_build_needs_an_update_and_the_host_reports_the_new_version(self):
        older = OLDER_PLUGIN / "vst3" / f"{PLUGIN.name}.vst3"
        self.assertTrue(older.is_dir(), f"{older}: the older build is made by the build")
        shutil.copytree(older, self.home / ".vst3" / f"{PLUGIN.name}.vst3")

        before = hosts.ardour_vst3_scan(self.home, PLUGIN)
        self.assertEqual(before["version"], "3.2.9")
        self.assertEqual(moduleinfo_version(self.home)["Version"], before["version"])

        app = self.session.start()  # the present VST3 bundle starts selected
        self.assertText(app.settled_screenshot(), VST3_STATE, "v3.2.9 NEEDS UPDATE")
        app.click(*INSTALL)
        app.move_to(300, 560)
        # The screen does not change for the first half second of a run: a settled picture may still be the rows.
        wait_until(lambda: START.shows_run_result(app.screenshot()), timeout=60, what="the run's result")
        self.assertText(app.settled_screenshot(), SUCCESS_BOX, "SUCCESS!")
        app.kill()

        after = hosts.ardour_vst3_scan(self.home, PLUGIN)
        print(f"VST3 before the update: {before}\nVST3 after the update: {after}", flush=True)
        self.assertEqual(after["version"], PLUGIN.version)
        self.assertEqual(moduleinfo_version(self.home)["Version"], after["version"])
        self.assertEqual(after["uid"], before["uid"], "the same plug-in, a newer build")

        app = self.session.start()
        self.assertText(app.settled_screenshot(), VST3_STATE, f"v{PLUGIN.version} INSTALLED")
        app.kill()


if __name__ == "__main__":
    unittest.main()
