"""The window as different window managers and the keyboard meet it: sizes a window manager imposes
(maximised, fullscreen, a manager that ignores size hints), the smallest size, and keys that must do nothing."""

import time
import unittest

from Xlib import X, display as xdisplay, protocol

from harness import (CHANGES, DARK1, EMPTY_SPOT, EULA, LIGHT2, PANEL_CLOSE, PRODUCT_PAGE, SETTINGS, START, SUPPORT,
                     TOP_BAR, WEBSITE, WindowTestCase, blend, centre, close_to, settings_row_place, wait_until)

PANELS = {
    # command: the areas of the panel whose look may follow the keyboard focus (its text boxes)
    "EULA": [(24, 72, 552, 480)],
    "SUPPORT": [],
    "SETTINGS": [START.rect(settings_row_place(row, "PATH")) for row in range(4)],
    "CHANGES": [],
}


def content_square(width, height):
    """Where the square screen sits in a window of this size: left, top, side."""
    side = min(width, height)
    return (width - side) // 2, (height - side) // 2, side


def change_wm_state(display_name, window, add, *states):
    """What a title-bar double-click or a tiling layout does: a _NET_WM_STATE request to the window manager."""
    connection = xdisplay.Display(display_name)
    try:
        root = connection.screen().root
        client = connection.create_resource_object("window", int(window))
        atoms = [connection.intern_atom(state) for state in states] + [0]
        event = protocol.event.ClientMessage(window=client, client_type=connection.intern_atom("_NET_WM_STATE"),
                                             data=(32, [1 if add else 0, atoms[0], atoms[1], 1, 0]))
        root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        connection.sync()
    finally:
        connection.close()


def configure_events(display_name, window, seconds):
    """How often the window was moved or resized during `seconds` of quiet: a window that fights its
    window manager is resized over and over. The window manager's own reports of where it put the window
    (synthetic events, which openbox sends just after a maximise's real one, later under load) are no
    resize and are not counted."""
    connection = xdisplay.Display(display_name)
    try:
        client = connection.create_resource_object("window", int(window))
        client.change_attributes(event_mask=X.StructureNotifyMask)
        connection.sync()
        count = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while connection.pending_events():
                event = connection.next_event()
                if event.type == X.ConfigureNotify and not event.send_event:
                    count += 1
            time.sleep(0.02)
        return count
    finally:
        connection.close()


class ImposedSizes:
    """Shared by the window managers that hold the window at a size of their own."""

    def assertLetterboxed(self, app, image):
        width, height = image.size
        left, top, side = content_square(width, height)
        self.assertNotEqual(width, height, "the window keeps the size it was given")
        # The top bar runs across the whole window, through the margins to both edges; it stays as high as
        # the square's (a unit); under it and beside the square, the screen's background.
        bar_height = side / 100
        for x in (0, left // 2, left + 3, left + side // 2, left + side - 3, width - 1 - left // 2, width - 1):
            self.assertColour(image.getpixel((x, top + 1)), TOP_BAR, msg=f"top bar at x {x}")
            self.assertColour(image.getpixel((x, top + int(bar_height) - 1)), TOP_BAR, msg=f"top bar at x {x}")
            self.assertColour(image.getpixel((x, top + int(bar_height) + 2)), DARK1, msg=f"under the top bar at x {x}")
        if width > height:
            margins = [(left // 2, height // 2), (width - 1 - left // 2, height - 3), (0, height - 1)]
        else:
            margins = [(2, top // 2), (width // 2, top // 2), (width - 3, height - 1 - top // 2)]
        for x, y in margins:
            self.assertColour(image.getpixel((x, y)), DARK1, msg=f"margin at {(x, y)}")
        # The screen is laid out for its square: the WEBSITE pill grew and moved with it, and answers there.
        scale = side / 600
        pill_edge = (left + (WEBSITE[0] + 2) * scale, top + (WEBSITE[1] + WEBSITE[3] / 2) * scale)
        self.assertColour(image.getpixel((int(pill_edge[0]), int(pill_edge[1]))), blend(LIGHT2, 0.5),
                          msg="WEBSITE pill at its scaled place")
        app.click(*centre(WEBSITE, scale, (left, top)))
        wait_until(lambda: self.session.recorded("xdg-open") == [PRODUCT_PAGE], what="WEBSITE in the square")

    def assertQuiet(self, app):
        """No more resizing once the window manager has had its way."""
        size = app.geometry()[2:]
        self.assertEqual(configure_events(self.display.name, app.window, 2.0), 0, "the window was resized again")
        self.assertEqual(app.geometry()[2:], size)


class UnderOpenbox(ImposedSizes, WindowTestCase):
    window_manager = "openbox"

    def test_maximised_or_fullscreen_the_square_screen_is_centred_and_afterwards_the_window_is_square(self):
        cases = {"maximised": ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"),
                 "fullscreen": ("_NET_WM_STATE_FULLSCREEN",)}
        app = self.session.start()
        for name, states in cases.items():
            with self.subTest(name):
                change_wm_state(self.display.name, app.window, True, *states)
                wait_until(lambda: app.geometry()[2] > 1000, what=f"the {name} window")
                self.assertQuiet(app)
                app.move_to(10, 300)  # off every control, in the margin
                image = app.settled_screenshot()
                app.screenshot(f"window-openbox-{name}")
                self.assertLetterboxed(app, image)

                change_wm_state(self.display.name, app.window, False, *states)
                wait_until(lambda: app.geometry()[2:] == (600, 600), what="the square window back at 600 x 600")
                image = app.settled_screenshot()
                self.assertColour(image.getpixel((2, 2)), TOP_BAR, msg="the screen fills the window again")
                self.assertColour(image.getpixel((597, 2)), TOP_BAR, msg="the screen fills the window again")
                self.session.logs.joinpath("xdg-open").unlink()

        # Resized from outside afterwards, it is square again at its new size.
        app.resize(700, 500)

        def square_and_resized():
            width, height = app.geometry()[2:]
            return width == height and width != 600

        wait_until(square_and_resized, what="a square window of a new size")

    def test_the_window_manager_is_told_the_smallest_size_and_keeps_to_it(self):
        app = self.session.start()
        hints = app.size_hints()
        self.assertEqual((hints.min_width, hints.min_height), (300, 300))
        app.resize(100, 100)
        wait_until(lambda: app.geometry()[2:] == (300, 300), what="the window at 300 x 300")


class UnderAManagerThatIgnoresSizeHints(ImposedSizes, WindowTestCase):
    # It gives every application window the whole screen below its title bar, whatever the window asks.
    window_manager = "matchbox-window-manager"

    def test_the_given_size_is_kept_and_the_square_screen_centred(self):
        app = self.session.start()
        wait_until(lambda: app.geometry()[2] > 1200, what="the window across the whole screen")
        self.assertQuiet(app)
        app.move_to(2, 300)  # off every control, in the margin
        image = app.settled_screenshot()
        app.screenshot("window-matchbox")
        self.assertLetterboxed(app, image)


class WithoutWindowManager(WindowTestCase):
    def test_an_outside_request_below_300_ends_at_300(self):
        app = self.session.start()
        for size in [(100, 100), (120, 200), (40, 1)]:
            with self.subTest(size=size):
                app.resize(640, 640)
                wait_until(lambda: app.geometry()[2:] == (640, 640), what="the window at 640 x 640")
                app.resize(*size)
                wait_until(lambda: app.geometry()[2:] == (300, 300), what="the window at 300 x 300")
        image = app.settled_screenshot()
        app.screenshot("window-smallest")
        self.assertColour(image.getpixel((150, 2)), TOP_BAR)

    def test_an_open_panel_covers_the_window_after_a_request_that_it_squares(self):
        # For a moment the window has the size asked for and the screen sits centred in it; then the window
        # squares itself to the side that changed, and the screen fills it again at the same size.
        cases = [("SETTINGS", SETTINGS, (333, 600), 333), ("EULA", EULA, (600, 400), 400)]
        app = self.session.start()
        for command, control, request, side in cases:
            with self.subTest(command, request=request):
                if app.geometry()[2:] != (600, 600):
                    app.resize(600, 600)
                    wait_until(lambda: app.geometry()[2:] == (600, 600), what="the window at 600 x 600")
                app.click(*centre(control))
                wait_until(lambda: not close_to(app.pixel(300, 2), TOP_BAR), what=f"the {command} panel")
                app.resize(*request)
                wait_until(lambda: app.geometry()[2:] == (side, side), what=f"the window at {side} x {side}")
                image = app.settled_screenshot()
                app.screenshot(f"window-{command.lower()}-squared-{side}")
                # No strip of the main screen (its blue top bar) beside or above the panel: the panel's own
                # background in every corner and along the top.
                for x, y in [(1, 1), (side // 2, 2), (side - 2, 1), (1, side - 2), (side - 2, side - 2)]:
                    self.assertColour(image.getpixel((x, y)), DARK1, msg=f"{command}: panel at {(x, y)}")
                # Its close control stands in its place for this side, and closes it.
                app.click(*centre(PANEL_CLOSE, side / 600))
                wait_until(lambda: close_to(app.pixel(side // 2, 2), TOP_BAR), what="the main screen again")


class Keyboard(WindowTestCase):
    # The window manager gives the window the keyboard focus, as a desktop does.
    window_manager = "openbox"

    # Tab shows a focus and moves it (test_keyboard); without a visible focus these must do nothing.
    KEYS = ["Return", "space", "KP_Enter", "Return", "space", "Return", "space"]

    def disk(self):
        """Everything under HOME: path, size and change time."""
        return sorted((str(p), p.lstat().st_size, p.lstat().st_mtime_ns) for p in self.session.home.rglob("*"))

    @staticmethod
    def masked(image, masked):
        """The picture with the text boxes blanked: a text box may take the focus, and then its caret blinks."""
        for x, y, w, h in masked:
            image.paste(DARK1, (x, y, x + w, y + h))
        return image

    def assertKeysChangeNothing(self, app, where, masked=()):
        app.move_to(*EMPTY_SPOT)
        before = self.masked(app.settled_screenshot(), masked)
        disk = self.disk()
        for key in self.KEYS:
            self.display.xdotool("key", key)
            time.sleep(0.1)
        time.sleep(0.6)  # time for a change that must not come
        after = self.masked(app.screenshot(), masked)
        difference = [(x, y) for x in range(0, 600, 3) for y in range(0, 600, 3)
                      if not close_to(before.getpixel((x, y)), after.getpixel((x, y)), 4)]
        self.assertEqual(difference[:5], [], f"{where}: the keys changed the screen")
        self.assertEqual(self.disk(), disk, f"{where}: the keys changed files")
        self.assertEqual(self.session.recorded("xdg-open"), [], where)
        self.assertEqual(self.session.recorded("zenity"), [], where)

    def test_return_and_space_do_nothing_without_a_visible_focus_on_the_main_screen_and_in_the_panels(self):
        # One format installed, and the maker's settings file: a key that reached a control would show or write.
        home = self.session.home
        (home / ".clap").mkdir()
        (home / ".clap" / "Splintwood3.clap").write_bytes(b"\x7fELF")
        (home / "Music" / "Brannock").mkdir(parents=True)
        app = self.session.start()
        wait_until(lambda: (home / "Music/Brannock/PluginManagerSettings.txt").exists(), what="the settings file")
        wait_until(lambda: self.display.xdotool("getwindowfocus", check=False) == str(app.window)
                   or self.display.xdotool("getactivewindow", check=False) == str(app.window),
                   what="the window to have the keyboard focus")

        self.assertKeysChangeNothing(app, "main screen")
        # A click on empty space hands the focus to no control either, nor does a click on a control: the CLAP
        # row clicked twice is as it was, and the keys still reach nothing.
        app.click(*EMPTY_SPOT)
        self.assertKeysChangeNothing(app, "main screen after a click on empty space")
        for _ in range(2):
            app.click(*START.row_fill_point("CLAP"))
        self.assertKeysChangeNothing(app, "main screen after clicks on a row")

        for command, rect in (("EULA", EULA), ("SUPPORT", SUPPORT), ("SETTINGS", SETTINGS), ("CHANGES", CHANGES)):
            with self.subTest(command):
                app.click(*centre(rect))
                wait_until(lambda: not close_to(app.pixel(300, 2), TOP_BAR), what=f"the {command} panel")
                self.assertKeysChangeNothing(app, command, PANELS[command])
                app.click(*EMPTY_SPOT)
                self.assertKeysChangeNothing(app, f"{command} after a click on the panel", PANELS[command])
                app.click(*centre(PANEL_CLOSE))
                wait_until(lambda: close_to(app.pixel(300, 2), TOP_BAR), what="the main screen again")


if __name__ == "__main__":
    unittest.main()
