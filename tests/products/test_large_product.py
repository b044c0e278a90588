"""A product larger than 4 GiB unpacked, from an archive of a few megabytes: the default plug-in's VST3 bundle with
4.5 GiB of silence in one entry, deflated, with zip64 sizes (tests/products/make_large_product.py --archive). Its
installer builds (products.build_large-silence) and, through the real window, installs the file with its size and
every byte, showing its progress while it writes. On a 1 GiB disk the same install fails at once with a reason
about space that names the destination folder and no hidden name, and leaves that disk as it was.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import sys

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "window"))

from harness import (INSTALL_CENTRE, LIGHT2, SELECT_ALL_CENTRE, START, ScreenReader, WindowTestCase,  # noqa: E402
                     blend, read_line, wait_until)

BUILD = Path(os.environ.get("BK_LARGE_BUILD", HERE.parents[1] / "build" / "products" / "large-silence"))
INSTALLER = BUILD / "bk_installer"
SILENCE_BYTES = int(os.environ.get("BK_LARGE_SILENCE_BYTES", str(4608 << 20)))
ITEM = "Splintwood3.vst3"
SILENCE = Path(ITEM, "Contents/Resources/samples/silence.bin")
CHUNK = 8 << 20
# The trailer after the appended archive (zip_reader/PayloadTrailer.h): one 80-byte record, whose last 8 bytes
# are the archive's size, before the 24-byte footer.
RECORD_SIZE_FIELD_FROM_END = 24 + 8
# The rows' area, where the run's progress shows once it has taken a moment.
ROWS_AREA = START.box((4, 28, 92, 38))


def is_all_zeros(path, size):
    """Whether `path` holds exactly `size` zero bytes, read in pieces."""
    zeros = bytes(CHUNK)
    with open(path, "rb") as file:
        left = size
        while left > 0:
            piece = file.read(min(CHUNK, left))
            if len(piece) == 0 or piece != zeros[:len(piece)]:
                return False
            left -= len(piece)
        return file.read(1) == b""


def readings(image, box):
    return [read_line(image, box, scale) for scale in (5, 6, 4)]


screen_reader = None


def setUpModule():
    global screen_reader
    screen_reader = ScreenReader()


def tearDownModule():
    if screen_reader is not None:
        screen_reader.close()


class LargeProduct(WindowTestCase):

    def test_more_than_4_gib_in_one_entry_installs_whole_with_progress(self):
        app = self.session.start(installer=INSTALLER)
        app.click(*SELECT_ALL_CENTRE)
        rows_before = app.settled_screenshot().crop(ROWS_AREA)
        app.click(*INSTALL_CENTRE)

        # While it writes, the rows' area changes from frame to frame: the progress shows.
        item = self.session.home / ".vst3" / "Splintwood3.vst3"
        frames = []
        while not item.exists() and len(frames) < 400:
            frames.append(app.screenshot().crop(ROWS_AREA).tobytes())
            time.sleep(0.1)
        wait_until(item.exists, timeout=120, what="the installed item")
        app.move_to(300, 560)
        self.assertText(app.settled_screenshot(), START.box("SUCCESS_LINE"), "SUCCESS!")
        app.screenshot("large-silence-installed")
        distinct = set(frames) - {rows_before.tobytes()}
        self.assertGreaterEqual(len(distinct), 2, "progress frames painted while the item was written")

        installed = self.session.home / ".vst3" / SILENCE
        self.assertEqual(installed.stat().st_size, SILENCE_BYTES)
        self.assertTrue(is_all_zeros(installed, SILENCE_BYTES), "every byte of the silence")
        self.assertEqual([p.name for p in (self.session.home / ".vst3").iterdir()], ["Splintwood3.vst3"])
        app.kill()

    def test_sigterm_while_the_item_is_written_leaves_no_hidden_copy_and_no_half_item(self):
        # A logout during the long write: the run stops as a close does, the half-written copy is removed.
        app = self.session.start(installer=INSTALLER)
        app.click(*SELECT_ALL_CENTRE)
        app.click(*INSTALL_CENTRE)
        folder = self.session.home / ".vst3"

        def silence_being_written():
            if not folder.is_dir():
                return False
            staged = [path / SILENCE.relative_to(ITEM) for path in folder.glob(f".{ITEM}.bk-staging*")]
            return any(path.exists() and path.stat().st_size > 0 for path in staged)

        wait_until(silence_being_written, timeout=30, interval=0.02, what="the silence half written")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(timeout=10), 128 + signal.SIGTERM)
        # The run takes away the folder that it made, when nothing else is in it.
        left = sorted(path.name for path in folder.iterdir()) if folder.exists() else []
        self.assertIn(left, ([], [ITEM]), "nothing hidden beside the item")
        if left:
            installed = folder / SILENCE
            self.assertEqual(installed.stat().st_size, SILENCE_BYTES, "an item stays only whole")

    def spoiled_copy(self, name, spoil):
        folder = Path(tempfile.mkdtemp(prefix=f"bk-{name}-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        copy = folder / "bk_installer"
        shutil.copy2(INSTALLER, copy)
        spoil(copy)
        return copy

    def assertTellsAtStartAndStartsNothing(self, app, headline, line):
        app.move_to(300, 560)
        shot = app.settled_screenshot()
        self.assertText(shot, START.box("FAILED_LINE"), headline)
        self.assertText(shot, START.box("FAILED_FORMATS_LINE"), line)
        # The install control dimmed, as during a run.
        self.assertColour(shot.getpixel(START.pill_point("INSTALL")), blend(blend(LIGHT2, 0.5), 0.4))
        # Neither SELECT ALL nor INSTALL starts anything: the view stays and nothing is written.
        app.click(*SELECT_ALL_CENTRE)
        app.click(*INSTALL_CENTRE)
        app.move_to(300, 560)
        self.assertText(app.settled_screenshot(), START.box("FAILED_LINE"), headline)
        self.assertFalse((self.session.home / ".vst3" / ITEM).exists())

    def test_a_copy_cut_short_stripped_or_with_a_changed_list_says_it_is_damaged_when_its_window_opens(self):
        size = INSTALLER.stat().st_size

        def changed_list(copy):
            with open(copy, "r+b") as file:
                file.seek(size - RECORD_SIZE_FIELD_FROM_END)
                recorded = int.from_bytes(file.read(8), "little")
                file.seek(size - RECORD_SIZE_FIELD_FROM_END)
                file.write((recorded + 1).to_bytes(8, "little"))

        cases = {
            "cut-short": lambda copy: os.truncate(copy, size - (1 << 20)),
            "stripped": lambda copy: subprocess.run(["strip", str(copy)], check=True),
            "changed-list": changed_list,
        }
        for name, spoil in cases.items():
            with self.subTest(name):
                copy = self.spoiled_copy(name, spoil)
                app = self.session.start(installer=copy)
                self.assertTellsAtStartAndStartsNothing(app, "DAMAGED", "This installer is damaged: download it again")
                app.screenshot(f"large-silence-damaged-{name}")
                self.assertIn(str(copy), app.stderr_after_kill())

        # The whole installer starts as usual.
        app = self.session.start(installer=INSTALLER)
        app.click(*SELECT_ALL_CENTRE)
        self.assertNotIn("DAMAGED", " ".join(readings(app.settled_screenshot(), START.box("FAILED_LINE"))).upper())
        app.kill()

    def test_without_proc_it_says_it_cannot_read_itself_rather_than_damaged(self):
        if os.geteuid() != 0:
            self.skipTest("hiding /proc in a mount namespace of its own needs root")
        # A sandbox without /proc: the installer's own file is whole, but it cannot be read through /proc/self/exe.
        app = self.session.start(["--mount", "--propagation", "private", "sh", "-c",
                                  'mount -t tmpfs bk-no-proc /proc && exec "$0"', INSTALLER], installer="unshare")
        self.assertTellsAtStartAndStartsNothing(app, "CANNOT START", "This installer cannot read its own file")
        app.screenshot("large-silence-no-proc")
        self.assertIn("/proc is not mounted", app.stderr_after_kill())

    def test_on_a_1_gib_disk_it_fails_at_once_naming_the_space_and_leaves_the_disk_as_it_was(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a 1 GiB file system needs root")
        disk = Path(tempfile.mkdtemp(prefix="bk-small-disk-"))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1g,mode=0755", "bk-small-disk", str(disk)], check=True)
        self.addCleanup(lambda: (subprocess.run(["umount", str(disk)]), disk.rmdir()))
        home = self.session.home
        settings = home / "Music/Brannock/PluginManagerSettings.txt"
        settings.parent.mkdir(parents=True)
        settings.write_text(f'<Plugin_Manager_Settings VST3_Path="{disk}/vst3" VST2_Path="{home}/.vst" '
                            f'CLAP_Path="{home}/.clap" LV2_Path="{home}/.lv2"/>')

        screen_reader.listen_in(self.session)
        app = self.session.start(installer=INSTALLER)
        app.click(*SELECT_ALL_CENTRE)
        app.move_to(300, 560)
        app.settled_screenshot()
        # The start creates the folders the settings name (an empty vst3/ here); the run must add nothing.
        before = sorted(disk.rglob("*"))
        started = time.monotonic()
        app.click(*INSTALL_CENTRE)

        def failed_shown():
            shot = app.screenshot()
            return shot if "FAILED" in " ".join(readings(shot, START.box("FAILED_LINE"))).upper() else None

        wait_until(failed_shown, timeout=30, interval=0.1, what="the failure view")
        print(f"FAILED shown {time.monotonic() - started:.1f} s after the click")
        app.screenshot("large-silence-small-disk")
        # The reason's words, exact, as a screen reader reads them out: sizes in powers of 1000, as file managers
        # show them; the folder is the one chosen, on the small disk.
        lines = screen_reader.names_when(app, lambda names: "FAILED" in names, "the failure in the tree")
        folder = re.escape(f"{disk}/vst3")
        reason = re.compile(rf"^needs {SILENCE_BYTES / 1e9:.1f} GB, \d+(\.\d+)? [kMG]B free in {folder}$")
        self.assertTrue(any(reason.match(line) for line in lines), lines)
        self.assertFalse(any(".bk-" in line for line in lines), lines)
        self.assertEqual(sorted(disk.rglob("*")), before, "nothing written on the small disk")
        self.assertEqual(before, [disk / "vst3"])
        app.kill()


if __name__ == "__main__":
    unittest.main()
