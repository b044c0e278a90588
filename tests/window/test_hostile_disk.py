"""What a user's disk may hold, met through the real window: files that crashed or hung the start, an
earlier copy that cannot be deleted completely, a run killed half-way, and the reason of a failure."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (BLUE, GREEN, INSTALL, LIGHT2, ORANGE, ROWS, START, WindowTestCase, blend, centre, count_colour,
                     read_line, wait_until)

RESULT_ICON = START.box("RESULT_ICON")
HELP_INK = blend(LIGHT2, 0.5)
NOBODY = 65534

MANIFEST = "Splintwood3.vst3/Contents/Resources/moduleinfo.json"


def readings(image, box):
    """The line read at three scales: OCR misreads a glyph now and then at one of them."""
    return [read_line(image, box, scale) for scale in (5, 6, 4)]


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
        self.assertColour(shot.getpixel(START.row_fill_point("VST3")), blend(BLUE, 0.9))
        self.assertText(shot, START.row_state_box("VST3"), "INSTALLED")
        self.assertText(shot, START.row_state_box("CLAP"), "NOT INSTALLED")

        # Hovering repaints the rows, and with them reads the manifest again.
        app.move_to(*centre(ROWS["VST3"]))
        app.move_to(*centre(ROWS["CLAP"]))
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
        app.click(*centre(ROWS["CLAP"]))          # VST3 is already selected: its item is present
        app.click(*centre(INSTALL))
        shot = app.screenshot_when(lambda image: count_colour(image, RESULT_ICON, ORANGE) > 500, "the failure view")
        app.screenshot("hostile-failure-view")

        # VST3 succeeded; CLAP failed, and the view says why under the list of failed formats.
        self.assertIn('"3.3.0"', (home / ".vst3" / MANIFEST).read_text(), "the new VST3 bundle")
        self.assertText(shot, START.box("FAILED_FORMATS_LINE"), "Could not install: CLAP")
        # The middle of the long temporary path gives way to an ellipsis; what went wrong stays readable.
        reasons = readings(shot, START.box("FAILED_REASON_LINE"))
        self.assertTrue(any(r.startswith(f"{tempfile.gettempdir()}/bk-test") and r.endswith("clap is not a folder") for r in reasons),
                        reasons)
        self.assertGreater(count_colour(shot, START.box("FAILED_REASON_LINE"), HELP_INK, tolerance=12), 30,
                           "the reason is drawn in the help line's colour")
        leftover = home / ".vst3/.Splintwood3.vst3.bk-removed-1"
        errors = app.stderr_after_kill()
        self.assertIn(f"bk_installer: VST3: left behind: {leftover}", errors)
        self.assertIn(f"bk_installer: CLAP: {home}/.clap is not a folder", errors)
        self.assertTrue(leftover.exists())

        # The leftover blocks neither the rows nor an uninstall.
        app = self.session.start(user=user)
        shot = app.screenshot("hostile-leftover-restart")
        self.assertColour(shot.getpixel(START.row_fill_point("VST3")), blend(BLUE, 0.9),
                          msg="the VST3 row shows the new bundle as current")
        app.move_to(*centre(INSTALL))
        app.key_down("shift")
        app.click(*centre(INSTALL))
        app.key_up("shift")
        app.screenshot_when(lambda image: count_colour(image, RESULT_ICON, GREEN) > 500, "the success view")
        app.screenshot("hostile-leftover-uninstalled")
        self.assertFalse((home / ".vst3/Splintwood3.vst3").exists(), "the VST3 bundle is gone")
        self.assertIn(f"bk_installer: VST3: left behind: {leftover}", app.stderr_after_kill())

    def test_a_run_killed_between_its_two_renames_is_undone_before_the_rows_show(self):
        home = self.session.home
        folder = home / ".vst3"
        write_bundle(folder, "3.2.0", ".Splintwood3.vst3.bk-backup")
        write_bundle(folder, "3.3.0", ".Splintwood3.vst3.bk-staging")

        app = self.session.start()
        shot = app.screenshot("hostile-killed-run-recovered")
        self.assertColour(shot.getpixel(START.row_fill_point("VST3")), blend(ORANGE, 0.9))
        states = readings(shot, START.row_state_box("VST3"))
        self.assertTrue(any(s.startswith("v3.2") and s.endswith("NEEDS UPDATE") for s in states), states)
        # The complete new copy was only set aside before the first frame; it is deleted while the window shows.
        wait_until(lambda: sorted(p.name for p in folder.iterdir()) == ["Splintwood3.vst3"],
                   what="the set-aside copy deleted")
        self.assertIn('"3.2.0"', (folder / MANIFEST).read_text())

    def test_a_reason_thousands_of_characters_long_shows_at_once_and_hovers_follow_the_pointer(self):
        home = self.session.home
        clap = str(home) + "".join("/" + chr(ord("a") + i) * 250 for i in range(16))
        settings = home / "Music/Brannock/PluginManagerSettings.txt"
        settings.parent.mkdir(parents=True)
        settings.write_text(f'<Plugin_Manager_Settings CLAP_Path="{clap}" VST3_Path="{home}/.vst3" '
                            f'VST2_Path="{home}/.vst" LV2_Path="{home}/.lv2"/>')

        app = self.session.start()
        app.click(*centre(ROWS["CLAP"]))
        app.click(*centre(INSTALL))
        shot = app.screenshot_when(lambda image: count_colour(image, RESULT_ICON, ORANGE) > 500, "the failure view")
        app.screenshot("hostile-long-reason")
        reasons = readings(shot, START.box("FAILED_REASON_LINE"))
        self.assertTrue(any(r.startswith(f"cannot create {home}"[:20]) and r.endswith("File name too long")
                            for r in reasons), reasons)

        # Every hover repaints the screen, failure view included: the pill lights up under the pointer.
        pill = START.pill_point("EULA")
        resting = shot.getpixel(pill)
        app.move_to(*centre(START.rect("EULA")))
        app.screenshot_when(lambda image: image.getpixel(pill) != resting, "the hovered EULA pill")

    def test_a_home_whose_path_is_not_utf8_fails_each_format_with_its_reason_and_makes_nothing(self):
        home = Path(os.fsdecode(os.fsencode(self.session.root) + b"/h\xff"))
        home.mkdir()
        self.session.home = home
        before = sorted(os.listdir(os.fsencode(self.session.root)))

        app = self.session.start()
        app.click(*centre(START.rect("SELECT_ALL")))
        app.click(*centre(INSTALL))
        shot = app.screenshot_when(lambda image: count_colour(image, RESULT_ICON, ORANGE) > 500, "the failure view")
        app.screenshot("hostile-non-utf8-home")
        # OCR reads a comma of this size as a full stop now and then.
        lines = [r.replace(".", ",") for r in readings(shot, START.box("FAILED_FORMATS_LINE"))]
        self.assertIn("Could not install: VST3, VST2, CLAP, LV2", lines)
        # What is wrong stays readable at the end of the reason line.
        self.assertTrue(any(r.endswith("is not valid UTF-8") for r in readings(shot, START.box("FAILED_REASON_LINE"))))
        errors = app.stderr_after_kill()
        shown_home = os.fsencode(home).decode("ascii", errors="backslashreplace").replace("\\xff", "\\xFF")
        for name in ("VST3", "VST2", "CLAP", "LV2"):
            self.assertIn(f"bk_installer: {name}: no destination folder: the home folder's path {shown_home} "
                          "is not valid UTF-8", errors)
        # The framework asks the desktop for its theme through gsettings at start-up, which keeps its own cache in
        # ~/.cache; nothing else may appear.
        self.assertEqual([name for name in os.listdir(home) if name != ".cache"], [], "nothing made in the home")
        self.assertEqual(sorted(os.listdir(os.fsencode(self.session.root))), before, "nor beside it")


if __name__ == "__main__":
    unittest.main()
