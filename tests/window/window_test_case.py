"""The base of the window tests: a display per class, a session per test, and colour and text checks."""

import time
import unittest

from desktop import Session
from ocr import read_line
from pixels import close_to
from waiting import TIMEOUT_SCALE
from x_server import Display


class WindowTestCase(unittest.TestCase):
    """One display per test class; one temporary HOME per test."""

    window_manager = None

    @classmethod
    def setUpClass(cls):
        cls.display = Display(window_manager=cls.window_manager)
        cls.addClassCleanup(cls.display.close)

    def setUp(self):
        self.session = self.open_session(self.id().split(".")[-1])

    def open_session(self, name):
        """A session that is closed when the test ends, also when a later step of setUp fails."""
        session = Session(self.display, name)
        self.addCleanup(session.close)
        return session

    def assertColour(self, actual, expected, tolerance=3, msg=None):
        if not close_to(actual, expected, tolerance):
            self.fail(msg or f"colour {actual[:3]} is not {expected[:3]} (+-{tolerance})")

    def assertText(self, image, box, expected, msg=None):
        """OCR misreads a glyph now and then at one scale; the text passes when one of three scales reads it."""
        readings = []
        for scale in (5, 6, 4):
            readings.append(read_line(image, box, scale))
            if readings[-1] == expected:
                return
        self.fail(f"{msg + ': ' if msg else ''}read {readings}, expected {expected!r}")

    def waitColour(self, app, point, expected, tolerance=3, what=None, timeout=5.0):
        """Waits for a repaint to bring the expected colour to `point`; fails with the last colour seen."""
        deadline = time.monotonic() + timeout * TIMEOUT_SCALE
        while True:
            actual = app.pixel(*point)
            if close_to(actual, expected, tolerance):
                return
            if time.monotonic() > deadline:
                self.fail(f"{what or 'pixel'} at {point}: colour {actual[:3]} is not {tuple(expected[:3])} "
                          f"(+-{tolerance})")
            time.sleep(0.05)
