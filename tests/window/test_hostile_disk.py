"""What a user's disk may hold, met through the real window: files that crashed or hung the start, an
earlier copy that cannot be deleted completely, a run killed half-way, and the reason of a failure."""

import os
import subprocess
import time
import unittest
from pathlib import Path

from harness import GREEN, LIGHT2, WindowTestCase, blend, read_line, wait_until

VST3_ROW = (24, 180, 270, 60)
CLAP_ROW = (306, 180, 270, 60)
INSTALL = (516, 441, 60, 60)
VST3_STATE = (93, 212, 200, 22)       # the second line of the VST3 row's text box
CLAP_STATE = (375, 212, 200, 22)
RESULT_ICON = (200, 200, 400, 330)
FAILED_FORMATS = (24, 360, 552, 19)   # 'Could not install: ...'
FAILED_REASON = (24, 378, 552, 19)    # the first reason, under it
BLUE_ROW = blend((0x00, 0x94, 0xD8), 0.9)
ORANGE_ROW = blend((0xE0, 0x8A, 0x2A), 0.9)
HELP_INK = blend(LIGHT2, 0.5)
NOBODY = 65534

MANIFEST = "Splintwood3.vst3/Contents/Resources/moduleinfo.json"


def centre(rect):
    x, y, w, h = rect
    return x + w / 2, y + h / 2


def count_colour(image, box, colour, tolerance=30):
    return sum(1 for p in image.crop(box).getdata() if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))


def box(rect):
    x, y, w, h = rect
    return x, y, x + w, y + h


def readings(image, rect):
    """The line read at three scales: OCR misreads a glyph now and then at one of them."""
    return [read_line(image, box(rect), scale) for scale in (5, 6, 4)]


def write_bundle(folder: Path, version: str, name="Splintwood3.vst3"):
    manifest = folder / name / "Contents/Resources/moduleinfo.json"
    manifest.parent.mkdir(parents=True, exist_ok=True)
    manifest.write_text('{ "Name": "Splintwood3", "Version": "%s", }' % version)
    binary = folder / name / "Contents/x86_64-linux/Splintwood3.so"
    binary.parent.mkdir(parents=True, exist_ok=True)
    binary.write_bytes(b"\x7fELF old")


class HostileDisk(WindowTestCase):

    def test_a_deep_manifest_and_a_deep_settings_file_start_the_window_with_its_rows(self):
        home = self.session.home
        manifest = home / ".vst3" / MANIFEST
        manifest.parent.mkdir(parents=True)
        manifest.write_text("[" * 100000)
        settings = home / "Music/Brannock/PluginManagerSettings.txt"
        settings.parent.mkdir(parents=True)
        # Used, it would be repaired (no VST2_Path) and send CLAP elsewhere.
        settings.write_text(f'<Plugin_Manager_Settings CLAP_Path="{home}/stored-clap">' + "<a>" * 35000 +
                            "</a>" * 35000 + "</Plugin_Manager_Settings>")
        before = settings.read_bytes()

        app = self.session.start()
        shot = app.screenshot("hostile-deep-files")
        self.assertTrue(app.is_running())
        self.assertColour(shot.getpixel((285, 185)), BLUE_ROW)
        self.assertText(shot, box(VST3_STATE), "INSTALLED")
        self.assertText(shot, box(CLAP_STATE), "NOT INSTALLED")

        # Hovering repaints the rows, and with them reads the manifest again.
        app.move_to(*centre(VST3_ROW))
        app.move_to(*centre(CLAP_ROW))
        self.assertTrue(app.is_running())
        self.assertEqual(settings.read_bytes(), before, "the settings file is neither rewritten nor touched")
        self.assertFalse((home / "stored-clap").exists())
        self.assertFalse((home / ".vst").exists())

    def test_an_earlier_copy_that_cannot_be_deleted_never_blocks_it_and_a_failure_says_why(self):
        home = self.session.home
        write_bundle(home / ".vst3", "3.2.0")
        stuck = home / ".vst3/Splintwood3.vst3/Contents/x86_64-linux"
        (home / ".clap").write_text("a file where the CLAP folder belongs")
        user = None
        if os.geteuid() == 0:
            # As a user meets it: the bundle is the user's, one folder in it was written with sudo.
            os.chmod(self.session.root, 0o755)
            subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", str(self.session.root)], check=True)
            os.chown(stuck, 0, 0)
            user = NOBODY
        stuck.chmod(0o555)

        app = self.session.start(user=user)
        app.click(*centre(CLAP_ROW))          # VST3 is already selected: its item is present
        app.click(*centre(INSTALL))
        wait_until(lambda: '"3.3.0"' in (home / ".vst3" / MANIFEST).read_text(), what="the new VST3 bundle")
        time.sleep(0.3)
        shot = app.screenshot("hostile-failure-view")

        # VST3 succeeded; CLAP failed, and the view says why under the list of failed formats.
        self.assertGreater(count_colour(shot, RESULT_ICON, (0xE0, 0x8A, 0x2A)), 500)
        self.assertText(shot, box(FAILED_FORMATS), "Could not install: CLAP")
        # The middle of the long temporary path gives way to an ellipsis; what went wrong stays readable.
        reasons = readings(shot, FAILED_REASON)
        self.assertTrue(any(r.startswith("/tmp/bk-test") and r.endswith("clap is not a folder") for r in reasons),
                        reasons)
        self.assertGreater(count_colour(shot, box(FAILED_REASON), HELP_INK, tolerance=12), 30,
                           "the reason is drawn in the help line's colour")
        leftover = home / ".vst3/.Splintwood3.vst3.bk-removed-1"
        errors = app.stderr_after_kill()
        self.assertIn(f"bk_installer: VST3: left behind: {leftover}", errors)
        self.assertIn(f"bk_installer: CLAP: {home}/.clap is not a folder", errors)
        self.assertTrue(leftover.exists())

        # The leftover blocks neither the rows nor an uninstall.
        app = self.session.start(user=user)
        shot = app.screenshot("hostile-leftover-restart")
        self.assertColour(shot.getpixel((285, 185)), BLUE_ROW, msg="the VST3 row shows the new bundle as current")
        app.move_to(*centre(INSTALL))
        app.key_down("shift")
        app.click(*centre(INSTALL))
        app.key_up("shift")
        wait_until(lambda: not (home / ".vst3/Splintwood3.vst3").exists(), what="the VST3 bundle to go")
        time.sleep(0.3)
        self.assertGreater(count_colour(app.screenshot("hostile-leftover-uninstalled"), RESULT_ICON, GREEN), 500)
        self.assertIn(f"bk_installer: VST3: left behind: {leftover}", app.stderr_after_kill())

    def test_a_run_killed_between_its_two_renames_is_undone_before_the_rows_show(self):
        home = self.session.home
        folder = home / ".vst3"
        write_bundle(folder, "3.2.0", ".Splintwood3.vst3.bk-backup")
        write_bundle(folder, "3.3.0", ".Splintwood3.vst3.bk-staging")

        app = self.session.start()
        shot = app.screenshot("hostile-killed-run-recovered")
        self.assertColour(shot.getpixel((285, 185)), ORANGE_ROW)
        states = readings(shot, VST3_STATE)
        self.assertTrue(any(s.startswith("v3.2") and s.endswith("NEEDS UPDATE") for s in states), states)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["Splintwood3.vst3"])
        self.assertIn('"3.2.0"', (folder / MANIFEST).read_text())


if __name__ == "__main__":
    unittest.main()
