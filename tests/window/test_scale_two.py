"""The installer on a desktop at scale 2: an X11 screen whose XSETTINGS publish Gdk/WindowScalingFactor 2, as
GNOME and others do on HiDPI monitors. (A Wayland session: test_wayland.py.)"""

import unittest

from harness import (DARK1, FORMATS, HOST_LINES_AFTER_SELECT_ALL, LIGHT2, TOP_BAR, YELLOW, Display, Screen,
                     WindowTestCase, blend, close_to, item_path, publish_scale, result_place, wait_until)
from test_window import change_wm_state, configure_events


def assert_main_screen_at(test, image, screen, origin=(0, 0)):
    """The first frame's worked places, at `screen`'s side, with the screen's top-left corner at `origin`."""
    ox, oy = origin
    u = screen.u

    def at(x, y):
        return image.getpixel((int(ox + x), int(oy + y)))

    # The top bar, one unit high, and the background under it.
    test.assertColour(at(screen.side / 2, 0.5 * u), TOP_BAR, msg="top bar")
    test.assertColour(at(screen.side - 2, u - 1.5), TOP_BAR, msg="top bar's last row")
    test.assertColour(at(screen.side / 2, u + 1.5), DARK1, msg="under the top bar")
    # Each row at its place: filled just inside its left edge, background just outside it.
    for name in FORMATS:
        left, top, right, bottom = screen.box(name)
        middle = (top + bottom) / 2
        test.assertColour(at(left + 2, middle), blend(LIGHT2, 0.35), msg=f"{name} row inside its left edge")
        test.assertColour(at(left - 2, middle), DARK1, msg=f"{name} row outside its left edge")
        test.assertColour(at(right - 2, middle), blend(LIGHT2, 0.35), msg=f"{name} row inside its right edge")
        test.assertColour(at(right + 2, middle), DARK1, msg=f"{name} row outside its right edge")
    # The extras pills and SELECT ALL where the layout puts them.
    for name in ("EULA", "SETTINGS", "CHANGES"):
        x, y = screen.pill_point(name)
        test.assertColour(at(x, y), blend(LIGHT2, 0.5), msg=f"{name} pill")
        left, top, _, _ = screen.box(name)
        test.assertColour(at(left - 2, y), DARK1, msg=f"left of the {name} pill")
    test.assertColour(at(*screen.pill_point("SELECT_ALL")), blend(LIGHT2, 0.1), msg="SELECT ALL pill")


class ScaleTwo(WindowTestCase):
    """Openbox publishes _NET_WORKAREA, which the framework reads before it looks at the outputs; xsettingsd
    publishes the scale. The window's 600 x 600 are 1200 x 1200 device pixels."""

    window_manager = "openbox"

    @classmethod
    def setUpClass(cls):
        cls.display = Display(size=(2560, 1600), window_manager=cls.window_manager)
        cls.addClassCleanup(cls.display.close)
        cls.addClassCleanup(publish_scale(cls.display, 2))

    def test_first_frame_is_the_main_screen_at_twice_its_pixels(self):
        app = self.session.start()
        wait_until(lambda: app.geometry()[2:] == (1200, 1200), what="the window at 1200 x 1200")
        app.move_to(1190, 1100)  # off every control
        image = app.settled_screenshot()
        app.screenshot("desktops-scale2-first-frame")
        assert_main_screen_at(self, image, Screen(1200))
        # Text is drawn for the device pixels, not blown up: the title's strokes have sharp edges, many of
        # them fully lit, as at scale 1.
        left, top, right, bottom = Screen(1200).box("TITLE")
        title = image.crop((int(left), int(top), int(right), int(bottom)))
        self.assertGreater(sum(1 for p in title.getdata() if close_to(p, LIGHT2, 8)), 2000, "the title's solid ink")

    def test_select_all_and_install_at_twice_the_coordinates_installs_every_format(self):
        app = self.session.start()
        wait_until(lambda: app.geometry()[2:] == (1200, 1200), what="the window at 1200 x 1200")
        screen = Screen(1200)
        app.click(*screen.pill_point("SELECT_ALL"))
        app.click(*screen.pill_point("INSTALL"))
        wait_until(lambda: screen.shows_run_result(app.screenshot()), timeout=60, what="the success view")
        for name in FORMATS:
            self.assertTrue((self.session.home / item_path(name)).exists(), name)
        image = app.screenshot("desktops-scale2-installed")
        self.assertText(image, screen.box(result_place("SUCCESS_LINE", HOST_LINES_AFTER_SELECT_ALL)), "SUCCESS!")

    def test_the_smallest_window_and_maximised_at_scale_two(self):
        app = self.session.start()
        wait_until(lambda: app.geometry()[2:] == (1200, 1200), what="the window at 1200 x 1200")
        # The smallest side, 300, is 600 device pixels, and the window manager is told so.
        hints = app.size_hints()
        self.assertEqual((hints.min_width, hints.min_height), (600, 600))
        app.resize(200, 200)
        wait_until(lambda: app.geometry()[2:] == (600, 600), what="the window at its smallest, 600 x 600")
        image = app.settled_screenshot()
        app.screenshot("desktops-scale2-smallest")
        assert_main_screen_at(self, image, Screen(600))

        change_wm_state(self.display.name, app.window, True, "_NET_WM_STATE_MAXIMIZED_VERT",
                        "_NET_WM_STATE_MAXIMIZED_HORZ")
        wait_until(lambda: app.geometry()[2] > 2000, what="the maximised window")
        self.assertEqual(configure_events(self.display.name, app.window, 2.0), 0, "the window was resized again")
        app.move_to(5, 700)  # in the margin
        image = app.settled_screenshot()
        app.screenshot("desktops-scale2-maximised")
        width, height = image.size
        side = min(width, height)
        left = (width - side) // 2
        # The centred square at its largest, laid out for it; the top bar runs across the whole window.
        assert_main_screen_at(self, image, Screen(side), (left, 0))
        for x in (0, left // 2, width - 1):
            self.assertColour(image.getpixel((x, 2)), TOP_BAR, msg=f"top bar at x {x}")
            self.assertColour(image.getpixel((x, side // 100 + 3)), DARK1, msg=f"under the top bar at x {x}")
        # And it still answers there.
        row_x, row_y = Screen(side).row_fill_point("LV2")
        app.click(left + row_x, row_y)
        edge_x, edge_y, _, _ = Screen(side).row_edge_points("LV2")
        wait_until(lambda: close_to(app.pixel(left + edge_x, edge_y), YELLOW, 40),
                   what="the LV2 row's outline after a click")


if __name__ == "__main__":
    unittest.main()
