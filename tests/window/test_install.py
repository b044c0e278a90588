"""INSTALL and UNINSTALL as a user meets them: rows clicked, the install control clicked, Shift held."""

import stat
import time
import unittest
import zipfile
from pathlib import Path

from harness import WindowTestCase, close_to, embedded_file, wait_until

VST3_ROW = (24, 180, 270, 60)
CLAP_ROW = (306, 180, 270, 60)
LV2_ROW = (24, 252, 270, 60)
SELECT_ALL = (462, 132, 114, 30)
RESULT_ICON = (200, 200, 400, 330)  # left, top, right, bottom of the run result's icon
SELECTION_OUTLINE = (0xD3, 0xC5, 0x5F)
SUCCESS_GREEN = (0x86, 0xCF, 0x7A)
WARNING_ORANGE = (0xE0, 0x8A, 0x2A)
INSTALL = (516, 441, 60, 60)


def centre(rect):
    x, y, w, h = rect
    return x + w / 2, y + h / 2


def top_edge(rect):
    x, y, w, _ = rect
    return x + w / 2, y


def count_colour(image, box, colour, tolerance=30):
    return sum(1 for p in image.crop(box).getdata() if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))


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
        app.click(*centre(VST3_ROW))
        app.click(*centre(CLAP_ROW))
        app.click(*centre(INSTALL))

        wait_until(lambda: (home / ".vst3/Splintwood3.vst3").exists() and (home / ".clap/Splintwood3.clap").exists(),
                   what="the VST3 bundle and the CLAP file")
        time.sleep(0.3)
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
        self.assertColour(shot.getpixel(top_edge(VST3_ROW)), SELECTION_OUTLINE)
        self.assertColour(shot.getpixel(top_edge(CLAP_ROW)), SELECTION_OUTLINE)
        self.assertFalse(close_to(shot.getpixel(top_edge(LV2_ROW)), SELECTION_OUTLINE, 40))
        app.move_to(*centre(INSTALL))
        app.key_down("shift")
        app.click(*centre(INSTALL))
        app.key_up("shift")

        wait_until(lambda: not (home / ".vst3/Splintwood3.vst3").exists()
                   and not (home / ".clap/Splintwood3.clap").exists(), what="both items to be removed")
        self.assertEqual(list((home / ".vst3").iterdir()), [])
        self.assertEqual(list((home / ".clap").iterdir()), [])
        self.assertFalse((home / ".lv2").exists())
        time.sleep(0.3)
        self.assertGreater(count_colour(app.screenshot("uninstall-done"), RESULT_ICON, SUCCESS_GREEN), 500)

    def test_a_format_that_fails_shows_the_failure_view_and_the_others_install(self):
        home = self.session.home
        (home / ".clap").write_text("a file where the CLAP folder belongs")
        app = self.session.start()
        app.click(*centre(VST3_ROW))
        app.click(*centre(CLAP_ROW))
        app.click(*centre(INSTALL))

        wait_until(lambda: (home / ".vst3/Splintwood3.vst3").exists(), what="the VST3 bundle")
        time.sleep(0.3)
        shot = app.screenshot("install-failed-clap")
        self.assertInstalledAsArchived(home / ".vst3", "vst3.zip")
        self.assertEqual((home / ".clap").read_text(), "a file where the CLAP folder belongs")
        self.assertGreater(count_colour(shot, RESULT_ICON, WARNING_ORANGE), 500)
        self.assertEqual(count_colour(shot, RESULT_ICON, SUCCESS_GREEN), 0)

    def test_select_all_and_shift_released_before_the_click_installs_every_format(self):
        home = self.session.home
        app = self.session.start()
        app.click(*centre(SELECT_ALL))
        app.move_to(*centre(INSTALL))
        app.key_down("shift")
        app.key_up("shift")
        app.click(*centre(INSTALL))

        # Each item appears under its own name only once it is complete.
        items = {".vst3/Splintwood3.vst3": "vst3.zip", ".vst/Splintwood3.so": "vst.zip",
                 ".clap/Splintwood3.clap": "clap.zip", ".lv2/Splintwood3.lv2": "lv2.zip"}
        wait_until(lambda: all((home / item).exists() for item in items), what="the item of each format")
        for item, archive in items.items():
            self.assertInstalledAsArchived((home / item).parent, archive)


if __name__ == "__main__":
    unittest.main()
