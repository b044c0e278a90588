"""A run that takes a while keeps the window alive: it shows how far it is, takes no clicks, and closing the window
stops it cleanly. The run is slowed without a big product: the test holds a destination folder's lock (the lock
the installers take on the folder itself) for a few seconds, as another installer writing there would."""

import fcntl
import os
import re
import unittest
import zipfile

from harness import (FORMATS, GREEN, HOST_LINES_AFTER_SELECT_ALL, ITEMS, LIGHT2, ROWS, START, TOP_BAR, DARK1,
                     EMPTY_SPOT, INSTALL_CENTRE, SELECT_ALL_CENTRE, WindowTestCase, blend, centre, close_to,
                     count_colour, embedded_file, item_path, product_identity, read_line, result_place, wait_until)

# Where the progress shows at 600 x 600, in place of the rows: its line, the thin bar under it (1 unit high,
# the rows' width) and the line under the bar.
PROGRESS_LINE = START.box((4, 42, 92, 3.5))
PROGRESS_BAR = START.box((4, 46.5, 92, 1))
PROGRESS_COUNT_LINE = START.box((4, 49, 92, 3))
BAR_TRACK = blend(LIGHT2, 0.1)
# The help line under the extras.
HELP_LINE = START.box((4, 90, 92, 3))
# During a run the controls are dimmed as a format the product does not include: at 40 % over the background.
DIMMED_TILE = blend(blend(LIGHT2, 0.5), 0.4)
DIMMED_SELECT_ALL = blend(blend(LIGHT2, 0.1), 0.4)
RESULT_ICON = START.box(result_place("RESULT_ICON", HOST_LINES_AFTER_SELECT_ALL))
PRODUCT = product_identity()["BK_PRODUCT_SHOWN_NAME"]


class FolderLock:
    """The lock an installer takes on a destination folder while it writes there, held by the test."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(self.descriptor, fcntl.LOCK_EX)

    def release(self):
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None


def hidden_names(home):
    """What a run leaves beside an item while it works (staging copy, backup, copies on their way out)."""
    return sorted(str(path.relative_to(home)) for name in FORMATS for path in (home / ITEMS[name][0]).glob(".*")
                  if path.name.startswith(f".{PRODUCT}"))


def bar_pixels(image):
    """The filled part of the progress bar, as the pixels of each column that are green."""
    left, top, right, bottom = (round(v) for v in PROGRESS_BAR)
    return tuple(sum(close_to(image.getpixel((x, y)), GREEN, 30) for y in range(top, bottom))
                 for x in range(left, right))


def shows_progress(image):
    """The bar: its filled part and its track (where the result view's icon has no such colour)."""
    return sum(bar_pixels(image)) > 50 and count_colour(image, PROGRESS_BAR, BAR_TRACK, tolerance=4) > 200


def shows_success(image):
    """The success view's green icon, and not a full bar, as green where the icon stands: the bar alone reaches
    the rows' left end, and while it shows SELECT ALL is still drawn (dimmed); the result view has none."""
    left, top, _, bottom = PROGRESS_BAR
    bar_end = (round(left) + 2, round((top + bottom) / 2))
    return (count_colour(image, RESULT_ICON, GREEN) > 500 and not close_to(image.getpixel(bar_end), GREEN, 30)
            and START.shows_run_result(image))


class SlowRuns:
    """A run slowed by a folder lock that the test holds, and what it leaves in the folders."""

    def lock(self, folder):
        lock = FolderLock(self.session.home / folder)
        self.addCleanup(lock.release)
        return lock

    def start_run_with_locked(self, folder):
        """Holds `folder`'s lock, then SELECT ALL and INSTALL; returns the app and the lock."""
        lock = self.lock(folder)
        app = self.session.start()
        app.click(*SELECT_ALL_CENTRE)
        app.click(*INSTALL_CENTRE)
        return app, lock

    def assertInstalledAsArchived(self, name):
        folder = (self.session.home / item_path(name)).parent
        with zipfile.ZipFile(embedded_file(ITEMS[name][2])) as archive:
            for info in archive.infolist():
                path = folder / info.filename.rstrip("/")
                if info.is_dir():
                    self.assertTrue(path.is_dir(), path)
                else:
                    self.assertEqual(path.read_bytes(), archive.read(info), path)


class RunProgress(SlowRuns, WindowTestCase):

    def test_a_run_that_waits_shows_its_progress_takes_no_clicks_and_ends_in_the_result(self):
        # Every folder is held, and let go one at a time once the test has seen what it wants during that folder's
        # wait: the run waits at most 10 s for each, and the checks of one wait fit in that also on a busy machine.
        home = self.session.home
        held = {name: self.lock(ITEMS[name][0]) for name in FORMATS[1:]}
        app, held["VST3"] = self.start_run_with_locked(ITEMS["VST3"][0])

        def let_go(name):
            held[name].release()
            wait_until(lambda: (home / item_path(name)).exists(), what=f"the {name} item")

        first = app.screenshot_when(shows_progress, "the progress bar")
        app.screenshot("progress-waiting")
        # The bar sweeps while the run waits, so an input's wait for a still window would spend a second of the
        # run's wait for the folder on every input: a few tenths give a click the time to show what it would do.
        app.settle_limit = 0.3
        # The rows have given way to the progress; the header and the extras stay.
        self.assertColour(first.getpixel(START.row_fill_point("VST3")), DARK1)
        self.assertColour(first.getpixel((300, 2)), TOP_BAR)

        # Clicks on a row, SELECT ALL, an extra that opens a panel, one that opens the browser and INSTALL change
        # nothing while the run goes on.
        app.click(*centre(ROWS["VST3"]))
        app.click(*SELECT_ALL_CENTRE)
        app.move_to(*EMPTY_SPOT)
        during_vst3 = app.screenshot("progress-after-clicks")
        self.assertTrue(shows_progress(during_vst3), "the progress went away after the clicks")
        self.assertColour(during_vst3.getpixel(START.pill_point("SELECT_ALL")), DIMMED_SELECT_ALL,
                          msg="SELECT ALL dimmed")
        self.assertFalse((home / item_path("VST3")).exists())
        let_go("VST3")

        for extra in ("EULA", "WEBSITE"):
            app.click(*centre(START.rect(extra)))
        app.click(*INSTALL_CENTRE)
        app.move_to(*EMPTY_SPOT)
        during_vst2 = app.screenshot("progress-after-extras")
        self.assertTrue(shows_progress(during_vst2), "the progress went away after the clicks on the extras")
        for control in ("EULA", "WEBSITE", "CHANGES", "INSTALL"):
            self.assertColour(during_vst2.getpixel(START.pill_point(control)), DIMMED_TILE, msg=f"{control} dimmed")
        self.assertColour(during_vst2.getpixel(START.pill_point("SELECT_ALL")), DIMMED_SELECT_ALL,
                          msg="SELECT ALL dimmed")
        self.assertColour(during_vst2.getpixel((300, 2)), TOP_BAR, msg="a panel opened during the run")
        self.assertEqual(app.session.recorded("xdg-open"), [])
        let_go("VST2")

        # Under the pointer, and held down, a tile stays at rest.
        app.move_to(*centre(START.rect("WEBSITE")))
        self.assertColour(app.screenshot().getpixel(START.pill_point("WEBSITE")), DIMMED_TILE, msg="hovered")
        app.press(*centre(START.rect("EULA")))
        self.assertColour(app.screenshot().getpixel(START.pill_point("EULA")), DIMMED_TILE, msg="pressed")
        app.release()
        app.move_to(*EMPTY_SPOT)
        let_go("CLAP")

        # The wait moves: frames taken one after another show the bar in different places.
        frames = set()

        def moving():
            frames.add(bar_pixels(app.screenshot()))
            return len(frames) >= 4

        wait_until(moving, timeout=5, what="the bar to move while the run waits")
        held["LV2"].release()
        app.screenshot_when(shows_success, "the success view", timeout=60)
        shot = app.settled_screenshot()
        app.screenshot("progress-done")
        # What the lines said during the run, read only now: a reading takes a while on a busy machine, and the run's
        # wait for a folder is short. Under the bar, which format and for how long; the help line says what the run
        # does, whatever control the pointer passed over.
        self.assertRegex(read_line(first, PROGRESS_COUNT_LINE), r"^Format [1lI|] of 4, \d+ s so far$")
        for image, folder in ((during_vst3, r"\.vst3"), (during_vst2, r"\.vst")):
            self.assertRegex(read_line(image, HELP_LINE), re.compile(
                rf"^Another installer is writing in [-~]/{folder}: this run goes on once it is done$", re.IGNORECASE))
        # At rest again: the controls at their own brightness.
        self.assertColour(shot.getpixel(START.pill_point("EULA")), blend(LIGHT2, 0.5), msg="EULA after the run")
        self.assertText(shot, START.box(result_place("SUCCESS_LINE", HOST_LINES_AFTER_SELECT_ALL)), "SUCCESS!")
        for name in FORMATS:
            self.assertInstalledAsArchived(name)
        self.assertEqual(hidden_names(home), [])
        # No click made during the run came through afterwards.
        self.assertEqual(app.session.recorded("xdg-open"), [])
        self.assertColour(shot.getpixel((300, 2)), TOP_BAR)

    def test_a_run_waiting_for_another_installer_says_where(self):
        app, lock = self.start_run_with_locked(".vst3")
        # Frames of the wait, kept while the folder is held and read once it is let go: a reading takes a while on
        # a busy machine, and the run waits for the folder 10 s at most.
        frames = [app.screenshot_when(shows_progress, "the progress bar")]
        for _ in range(4):
            frames.append(app.screenshot())
        app.screenshot("progress-waiting-line")
        lock.release()
        app.screenshot_when(shows_success, "the success view", timeout=60)
        # The tilde reads as a hyphen at this size, and OCR capitalises a word now and then.
        waiting = re.compile(r"^Waiting for another installer to finish in [-~]/\.vst3$", re.IGNORECASE)
        lines = []
        for frame in reversed(frames):  # the latest first: the line the wait settled on
            lines.append(read_line(frame, PROGRESS_LINE))
            if waiting.match(lines[-1]):
                break
        else:
            self.fail(f"no frame of the wait read as the waiting line: {lines}")

class ClosingDuringARun(SlowRuns, WindowTestCase):
    # A bare X server has no WM_DELETE_WINDOW protocol to speak.
    window_manager = "openbox"

    def test_closing_during_a_run_ends_it_promptly_with_whole_items_only(self):
        # VST3 goes in at once; the run then waits for the VST2 folder, which the test holds through the close.
        home = self.session.home
        app, lock = self.start_run_with_locked(".vst")
        app.screenshot_when(shows_progress, "the progress bar", timeout=3)
        wait_until(lambda: (home / item_path("VST3")).exists(), what="the VST3 item")

        app.request_close()
        # The window goes at once, while the run stops.
        wait_until(lambda: not app.display.xdotool("search", "--onlyvisible", "--pid", app.process.pid,
                                                   check=False), timeout=1, what="the window to go")
        self.assertEqual(app.wait_exit(timeout=3), 0)
        lock.release()

        self.assertInstalledAsArchived("VST3")
        for name in ("VST2", "CLAP", "LV2"):
            self.assertFalse((home / item_path(name)).exists(), name)
        self.assertEqual(hidden_names(home), [])


if __name__ == "__main__":
    unittest.main()
