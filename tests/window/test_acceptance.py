"""A new user's whole walk through the installer, from a fresh home folder to an uninstall, with real pointer and
key events, the stand-in desktop scripts, and the files and plug-in hosts as they find the result."""

import json
import os
import stat
import subprocess
import unittest
import zipfile

from harness import (
    FORMATS,
    HOST_LINES_AFTER_SELECT_ALL,
    ITEMS,
    PANEL_CLOSE,
    SETTINGS,
    START,
    INSTALL_CENTRE as INSTALL,
    SELECT_ALL_CENTRE as SELECT_ALL,
    embedded_file,
    WindowTestCase,
    blend,
    centre,
    close_to,
    count_colour,
    read_line,
    settings_row_place,
    host_line_place,
    result_place,
    wait_until,
    LIGHT2,
    GREEN,
    BLUE,
    YELLOW,
    ORANGE,
)

LV2_URI = "urn:brannock:splintwood3"
SUCCESS_BOX = START.box("SUCCESS_LINE")
# As OCR reads it: the tilde at this size comes out as a hyphen.
ARDOUR_AND_VST2_FOLDER = "Ardour does not look in -/.vst: add it in Ardour's plug-in settings"
BROWSE_VST3 = START.rect(settings_row_place(0, "BROWSE"))


class Acceptance(WindowTestCase):
    window_manager = "openbox"

    def setUp(self):
        super().setUp()
        self.home = self.session.home
        self.step = 0

    def shot(self, app, name):
        self.step += 1
        return app.screenshot(f"acceptance-{self.step:02d}-{name}")

    def result_shot(self, app, name):
        """The result view once the run has ended: a run takes longer than a click on a busy machine."""
        app.screenshot_when(START.shows_run_result, "the result view", timeout=60)
        app.settled_screenshot()
        return self.shot(app, name)

    def restart(self, app):
        app.request_close()
        self.assertEqual(app.wait_exit(), 0)
        return self.session.start()

    def assertRows(self, image, fill, selected, states=None):
        for name in FORMATS:
            self.assertColour(image.getpixel(START.row_fill_point(name)), fill[name], msg=f"{name} row fill")
            outline = image.getpixel(START.row_edge_points(name)[:2])
            self.assertEqual(close_to(outline, YELLOW, 8), name in selected, f"{name} outline {outline[:3]}")
            if states and name in states:
                self.assertText(image, START.row_state_box(name), states[name], msg=f"{name} state")

    def assertInstalledAsArchived(self, folder, name):
        """The item holds exactly the archive's entries, with their bytes and Unix modes."""
        with zipfile.ZipFile(embedded_file(ITEMS[name][2])) as archive:
            names = set()
            for entry in archive.infolist():
                path = folder / entry.filename.rstrip("/")
                names.add(str(path))
                mode = stat.S_IMODE(os.lstat(path).st_mode)
                self.assertEqual(mode, (entry.external_attr >> 16) & 0o777, f"mode of {path}")
                if entry.is_dir():
                    self.assertTrue(path.is_dir(), path)
                else:
                    self.assertEqual(path.read_bytes(), archive.read(entry), f"bytes of {path}")
        item = folder / ITEMS[name][1]
        found = {str(p) for p in item.rglob("*")} | {str(item)}
        self.assertEqual(found, names, f"{name}: files beyond the archive's")

    def test_first_start_install_update_move_and_uninstall(self):
        not_installed = {name: blend(LIGHT2, 0.35) for name in FORMATS}

        # First start without the maker's settings folder: nothing is written anywhere.
        app = self.session.start()
        self.assertFalse((self.home / "Music").exists())
        self.assertRows(self.shot(app, "first-start"), not_installed, selected=(),
                        states={name: "NOT INSTALLED" for name in FORMATS})

        # With the folder present, the next start writes the shared settings file with the default folders.
        settings = self.home / "Music" / "Brannock" / "PluginManagerSettings.txt"
        settings.parent.mkdir(parents=True)
        app = self.restart(app)
        text = settings.read_text()
        for key, folder in (("CLAP_Path", ".clap"), ("VST3_Path", ".vst3"), ("VST2_Path", ".vst"),
                            ("LV2_Path", ".lv2")):
            self.assertIn(f'{key}="{self.home / folder}"', text)
        self.assertFalse(any((self.home / ITEMS[name][0]).exists() for name in FORMATS))

        # SELECT ALL, INSTALL: the success view, and all four items as their archives hold them.
        app.click(*SELECT_ALL)
        self.assertRows(self.shot(app, "all-selected"), not_installed, selected=FORMATS)
        app.click(*INSTALL)
        app.move_to(300, 560)
        image = self.result_shot(app, "installed")
        # Ardour does not search the VST2 folder: the line under "SUCCESS!" says so and what to do.
        self.assertText(image, START.box(result_place("SUCCESS_LINE", HOST_LINES_AFTER_SELECT_ALL)), "SUCCESS!")
        self.assertText(image, START.box(host_line_place(0, 1)), ARDOUR_AND_VST2_FOLDER)
        self.assertGreater(count_colour(image, START.box(result_place("RESULT_ICON", HOST_LINES_AFTER_SELECT_ALL)),
                                        GREEN, 6), 0, "the green install icon")
        for name in FORMATS:
            self.assertInstalledAsArchived(self.home / ITEMS[name][0], name)

        # Restart: every row is pre-selected, current and blue; the record beside the settings gives the formats
        # without a readable version theirs.
        app = self.restart(app)
        installed = {name: blend(BLUE, 0.9) for name in FORMATS}
        self.assertRows(self.shot(app, "restarted"), installed, selected=FORMATS,
                        states={"VST3": "v3.3.0 INSTALLED", "CLAP": "v3.3.0 INSTALLED"})

        # A real LV2 host library finds the plug-in in the installed bundle.
        hosts = dict(os.environ, LV2_PATH=str(self.home / ".lv2"))
        listed = subprocess.run(["lv2ls"], env=hosts, capture_output=True, text=True, check=True).stdout
        self.assertIn(LV2_URI, listed.split())
        described = subprocess.run(["lv2info", LV2_URI], env=hosts, capture_output=True, text=True, check=True).stdout
        self.assertIn(str(self.home / ".lv2" / "Splintwood3.lv2"), described)

        # An older bundle in place: the VST3 row turns orange at its next repaint (the pointer entering it).
        manifest = self.home / ".vst3" / "Splintwood3.vst3" / "Contents" / "Resources" / "moduleinfo.json"
        manifest.write_text(manifest.read_text().replace('"Version": "3.3.0"', '"Version": "3.2.9"', 1))
        app.move_to(*START.row_fill_point("VST3"))
        self.waitColour(app, START.row_fill_point("VST3"), ORANGE, what="VST3 row, hovered")
        app.move_to(300, 560)
        self.waitColour(app, START.row_fill_point("VST3"), blend(ORANGE, 0.9), what="VST3 row")
        self.assertText(self.shot(app, "needs-update"), START.row_state_box("VST3"), "v3.2.9 NEEDS UPDATE")

        # The record beside the settings says an earlier version put the LV2 bundle there: that row needs an update
        # too, though the bundle carries no version of its own.
        record = settings.parent / "Splintwood3.installed.json"
        installed_record = json.loads(record.read_text())
        self.assertEqual(installed_record["formats"]["LV2"],
                         {"folder": str(self.home / ".lv2"), "version": "3.3.0", "items": ["Splintwood3.lv2"]})
        installed_record["formats"]["LV2"]["version"] = "3.2.9"
        record.write_text(json.dumps(installed_record))
        app.move_to(*START.row_fill_point("LV2"))
        self.waitColour(app, START.row_fill_point("LV2"), ORANGE, what="LV2 row, hovered")
        app.move_to(300, 560)
        self.waitColour(app, START.row_fill_point("LV2"), blend(ORANGE, 0.9), what="LV2 row")
        self.assertText(self.shot(app, "needs-update-recorded"), START.row_state_box("LV2"), "v3.2.9 NEEDS UPDATE")

        # SETTINGS, BROWSE a new VST3 folder, close the panel, INSTALL again: the bundle lands there.
        new_vst3 = self.home / "Studio Plug-ins" / "VST3"
        new_vst3.mkdir(parents=True)
        self.session.answer_zenity(new_vst3)
        app.click(*centre(SETTINGS))
        app.click(*centre(BROWSE_VST3))
        wait_until(lambda: f'VST3_Path="{new_vst3}"' in settings.read_text(), what="the new VST3 folder stored")
        self.shot(app, "settings-chosen")
        app.click(*centre(PANEL_CLOSE))
        self.waitColour(app, START.row_fill_point("VST3"), not_installed["VST3"], what="VST3 row in the new folder")
        app.click(*INSTALL)
        app.move_to(300, 560)
        # The new VST3 folder is one that no host searches, named before the VST2 folder.
        image = self.result_shot(app, "installed-again")
        self.assertText(image, START.box(result_place("SUCCESS_LINE", 2)), "SUCCESS!")
        self.assertText(image, START.box(host_line_place(0, 2)),
                        "Ardour, JUCE-based hosts and qtractor do not look in -/Studio Plug-ins/VST3: add it in "
                        "their settings")
        self.assertText(image, START.box(host_line_place(1, 2)), ARDOUR_AND_VST2_FOLDER)
        self.assertInstalledAsArchived(new_vst3, "VST3")

        # Restart with Shift held over the window: INSTALL becomes UNINSTALL and the selected items go.
        app = self.restart(app)
        self.assertRows(self.shot(app, "restarted-again"), installed, selected=FORMATS)
        app.move_to(300, 560)
        app.key_down("shift")
        try:
            # The label follows the modifier on the next repaint, which a slow (sanitized) build takes a while to do.
            wait_until(lambda: read_line(app.screenshot(), START.caption_box()) == "UNINSTALL", what="UNINSTALL")
            self.assertText(self.shot(app, "shift-held"), START.caption_box(), "UNINSTALL")
            app.click(*INSTALL)
        finally:
            app.key_up("shift")
        app.move_to(300, 560)
        self.assertText(self.result_shot(app, "uninstalled"), SUCCESS_BOX, "SUCCESS!")
        self.assertFalse((new_vst3 / "Splintwood3.vst3").exists())
        for name in ("VST2", "CLAP", "LV2"):
            self.assertFalse((self.home / ITEMS[name][0] / ITEMS[name][1]).exists(), name)
        self.assertEqual(sorted(p.name for p in new_vst3.iterdir()), [], "nothing left beside the items")
        self.assertFalse(record.exists(), "with nothing installed, no record")


if __name__ == "__main__":
    unittest.main()
