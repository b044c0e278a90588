"""Ends that come from outside the window: a signal (a logout, a closed terminal, Ctrl+C), another program that
destroys the window, an X server that goes away. At rest the installer exits at once; during a run it stops the
run as a close does, with whole items only and nothing hidden left beside them, then exits."""

import signal
import unittest

from harness import Display, Session, WindowTestCase, item_path, wait_until
from test_run_progress import SlowRuns, hidden_names, shows_progress

SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


class EndedFromOutside(SlowRuns, WindowTestCase):

    def start_stalled_run(self, session):
        """A run that has installed VST3 and waits for the VST2 folder, whose lock the test holds."""
        self.session = session
        app, lock = self.start_run_with_locked(".vst")
        app.screenshot_when(shows_progress, "the progress bar", timeout=3)
        wait_until(lambda: (session.home / item_path("VST3")).exists(), what="the VST3 item")
        return app, lock

    def assertStoppedWithWholeItems(self, app, lock, status):
        self.assertEqual(app.wait_exit(timeout=5), status)
        lock.release()
        self.assertInstalledAsArchived("VST3")
        for name in ("VST2", "CLAP", "LV2"):
            self.assertFalse((self.session.home / item_path(name)).exists(), name)
        self.assertEqual(hidden_names(self.session.home), [])

    def test_a_signal_at_rest_ends_the_installer_at_once(self):
        for number in SIGNALS:
            with self.subTest(number.name):
                app = self.session.start()
                app.process.send_signal(number)
                self.assertEqual(app.wait_exit(timeout=3), 128 + number)

    def test_a_signal_during_a_run_stops_it_after_its_current_item(self):
        for number in SIGNALS:
            with self.subTest(number.name):
                app, lock = self.start_stalled_run(self.open_session(f"signal-{number.name}"))
                app.process.send_signal(number)
                self.assertStoppedWithWholeItems(app, lock, 128 + number)

    def test_a_window_destroyed_by_another_program_ends_the_installer(self):
        app = self.session.start()
        self.display.xdotool("windowclose", app.window)
        self.assertEqual(app.wait_exit(timeout=3), 0)

        app, lock = self.start_stalled_run(self.open_session("destroyed-during-run"))
        self.display.xdotool("windowclose", app.window)
        self.assertStoppedWithWholeItems(app, lock, 0)


class DisplayGone(SlowRuns, unittest.TestCase):
    """The X server ends under the installer: a display of its own, closed during a run."""

    def test_a_display_that_goes_away_during_a_run_stops_it_and_ends_the_installer(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.session = Session(self.display, "display-gone")
        self.addCleanup(self.session.close)
        app, lock = self.start_run_with_locked(".vst")
        app.screenshot_when(shows_progress, "the progress bar", timeout=3)
        wait_until(lambda: (self.session.home / item_path("VST3")).exists(), what="the VST3 item")

        self.display.xvfb.kill()
        self.display.xvfb.wait()
        self.assertEqual(app.wait_exit(timeout=5), 1)
        lock.release()
        self.assertInstalledAsArchived("VST3")
        for name in ("VST2", "CLAP", "LV2"):
            self.assertFalse((self.session.home / item_path(name)).exists(), name)
        self.assertEqual(hidden_names(self.session.home), [])
        self.assertIn("connection to the X11 display was lost", app.process.stderr.read().decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
