"""INSTALL and UNINSTALL as a user meets them: rows clicked, the install control clicked, Shift held."""

import stat
import unittest
import zipfile
from pathlib import Path

from harness import (FORMATS, GREEN, INSTALL, ITEMS, ORANGE, ROWS, SELECT_ALL, START, YELLOW, WindowTestCase, centre,
                     close_to, count_colour, embedded_file, item_path, wait_until)

RESULT_ICON = START.box("RESULT_ICON")


def top_edge(rect):
    x, y, w, _ = rect
    return x + w / 2, y


def tree(root: Path):
    """Every path below `root` (the root itself as "."), with its kind and permission bits."""
    result = {}
    for path in [root, *root.rglob("*")]:
        info = path.lstat()
        kind = "folder" if stat.S_ISDIR(info.st_mode) else "file"
        result[str(path.relative_to(root.parent))] = (kind, stat.S_IMODE(info.st_mode))
    return result


class InstallRun(WindowTestCase):

    def assertInstalledAsArchived(self, folder: Path, archive_name: str):
        """The item in `folder` holds exactly the archive's entries, with their bytes and modes."""
        with zipfile.ZipFile(embedded_file(archive_name)) as archive:
            expected = {}
            for info in archive.infolist():
                name = info.filename.rstrip("/")
                expected[name] = ("folder" if info.is_dir() else "file", (info.external_attr >> 16) & 0o777)
                if not info.is_dir():
                    self.assertEqual((folder / name).read_bytes(), archive.read(info), name)
        item = folder / sorted(expected)[0]
        self.assertEqual(tree(item), expected)

    def test_install_then_restart_and_uninstall_with_shift(self):
        home = self.session.home
        app = self.session.start()
        app.click(*centre(ROWS["VST3"]))
        app.click(*centre(ROWS["CLAP"]))
        app.click(*centre(INSTALL))

        wait_until(lambda: count_colour(app.screenshot(), RESULT_ICON, GREEN) > 500, what="the success view")
        app.screenshot("install-done")
        self.assertInstalledAsArchived(home / ".vst3", "vst3.zip")
        self.assertInstalledAsArchived(home / ".clap", "clap.zip")
        self.assertEqual(sorted(p.name for p in (home / ".vst3").iterdir()), ["Splintwood3.vst3"])
        self.assertFalse((home / ".vst").exists())
        self.assertFalse((home / ".lv2").exists())
        app.kill()

        # The installed rows start selected: Shift and INSTALL alone remove both items.
        app = self.session.start()
        app.move_to(300, 560)
        shot = app.screenshot("install-restart-preselected")
        self.assertColour(shot.getpixel(top_edge(ROWS["VST3"])), YELLOW)
        self.assertColour(shot.getpixel(top_edge(ROWS["CLAP"])), YELLOW)
        self.assertFalse(close_to(shot.getpixel(top_edge(ROWS["LV2"])), YELLOW, 40))
        app.move_to(*centre(INSTALL))
        app.key_down("shift")
        app.click(*centre(INSTALL))
        app.key_up("shift")

        # The view tells of the run's end: everything is in place by then.
        wait_until(lambda: count_colour(app.screenshot(), RESULT_ICON, GREEN) > 500, what="the success view")
        app.screenshot("uninstall-done")
        self.assertEqual(list((home / ".vst3").iterdir()), [])
        self.assertEqual(list((home / ".clap").iterdir()), [])
        self.assertFalse((home / ".lv2").exists())

    def test_a_format_that_fails_shows_the_failure_view_and_the_others_install(self):
        home = self.session.home
        (home / ".clap").write_text("a file where the CLAP folder belongs")
        app = self.session.start()
        app.click(*centre(ROWS["VST3"]))
        app.click(*centre(ROWS["CLAP"]))
        app.click(*centre(INSTALL))

        shot = app.screenshot_when(lambda image: count_colour(image, RESULT_ICON, ORANGE) > 500, "the failure view")
        app.screenshot("install-failed-clap")
        self.assertInstalledAsArchived(home / ".vst3", "vst3.zip")
        self.assertEqual((home / ".clap").read_text(), "a file where the CLAP folder belongs")
        self.assertEqual(count_colour(shot, RESULT_ICON, GREEN), 0)

    def test_select_all_and_shift_released_before_the_click_installs_every_format(self):
        home = self.session.home
        app = self.session.start()
        app.click(*centre(SELECT_ALL))
        app.move_to(*centre(INSTALL))
        app.key_down("shift")
        app.key_up("shift")
        app.click(*centre(INSTALL))

        # Each item appears under its own name only once it is complete.
        wait_until(lambda: all((home / item_path(name)).exists() for name in FORMATS), what="the item of each format")
        for name in FORMATS:
            self.assertInstalledAsArchived((home / item_path(name)).parent, ITEMS[name][2])


if __name__ == "__main__":
    unittest.main()
