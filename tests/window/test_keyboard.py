"""The keyboard as a user who cannot use a pointer meets it: Tab and Shift+Tab move a focus ring through the
controls, Space and Return click the control it is on, Escape closes a panel and the focus goes back to the
control that opened it. And a pointer user never sees any of it."""

import unittest

from PIL import ImageChops

from harness import (
    FORMATS,
    PANEL,
    START,
    TOP_BAR,
    EMPTY_SPOT,
    Screen,
    WindowTestCase,
    centre,
    close_to,
    corners,
    item_path,
    settings_row_place,
    wait_until,
    YELLOW,
)

U = START.u
# The keyboard's order: the rows as they read (VST3 and CLAP, then LV2 and VST2), SELECT ALL, INSTALL, the extras.
ORDER = ("VST3", "CLAP", "LV2", "VST2", "SELECT_ALL", "INSTALL", "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS",
         "CHANGES")
HELP_LINE = (4, 90, 92, 3)
# The ring stands 0.6 units outside the drawn control, 0.3 units thick.
RING_GAP = 0.6


def ring_strip(rect):
    """Pixel rows just above a control where its focus ring's top edge lies and nothing else is drawn, across the
    middle half of the control."""
    x, y, w, _ = rect
    top = round(y - RING_GAP * U)
    return round(x + w / 4), top - 1, round(x + 3 * w / 4), top + 1


def close_ring_top():
    """The top of the close control's round ring: the button reduced by 2 units, less the gap."""
    x, y, w, _ = START.rect(PANEL["CLOSE"])
    top = round(y + (2 - RING_GAP) * U)
    return round(x + w / 2) - 3, top - 1, round(x + w / 2) + 3, top + 1


def yellow_share(image, box):
    left, top, right, bottom = box
    points = [(px, py) for px in range(left, right) for py in range(top, bottom)]
    return sum(1 for p in points if close_to(image.getpixel(p), YELLOW, 40)) / len(points)


class Keyboard(WindowTestCase):
    # The window manager gives the window the keyboard focus, as a desktop does.
    window_manager = "openbox"

    def start(self):
        app = self.session.start()
        wait_until(lambda: self.display.xdotool("getwindowfocus", check=False) == str(app.window)
                   or self.display.xdotool("getactivewindow", check=False) == str(app.window),
                   what="the window to have the keyboard focus")
        app.move_to(*EMPTY_SPOT)
        return app

    def key(self, *keys):
        self.display.xdotool("key", "--delay", 60, *keys)

    def rings(self, image):
        """The controls of the main screen that show a focus ring."""
        return [name for name in ORDER if yellow_share(image, ring_strip(START.rect(name))) > 0.3]

    def wait_for_ring(self, app, name):
        return app.screenshot_when(lambda image: self.rings(image) == [name], what=f"the focus ring on {name} alone")

    def test_a_keyboard_alone_installs_the_vst3_row(self):
        app = self.start()
        self.assertEqual(self.rings(app.settled_screenshot()), [], "a ring before any key")

        self.key("Tab")
        self.wait_for_ring(app, "VST3")
        # Round and round, both ways.
        self.key("shift+Tab")
        self.wait_for_ring(app, "CHANGES")
        self.key("Tab")
        self.wait_for_ring(app, "VST3")

        self.key("space")
        edge = START.row_edge_points("VST3")[:2]
        wait_until(lambda: close_to(app.pixel(*edge), YELLOW), what="the VST3 row selected")
        for name in ORDER[1:ORDER.index("INSTALL") + 1]:
            self.key("Tab")
            self.wait_for_ring(app, name)
        app.screenshot("keyboard-install-focused")

        self.key("Return")
        wait_until(lambda: START.shows_run_result(app.screenshot()), timeout=60, what="the run's result")
        image = app.settled_screenshot()
        app.screenshot("keyboard-install-done")
        self.assertText(image, START.box("SUCCESS_LINE"), "SUCCESS!")
        home = self.session.home
        self.assertEqual([name for name in FORMATS if (home / item_path(name)).exists()], ["VST3"])

    def test_space_and_return_click_only_the_focused_control(self):
        app = self.start()
        edges = {name: START.row_edge_points(name)[:2] for name in FORMATS}
        self.key("Tab", "Tab")
        self.wait_for_ring(app, "CLAP")
        self.key("Return")
        wait_until(lambda: close_to(app.pixel(*edges["CLAP"]), YELLOW), what="the CLAP row selected")
        self.key("space")
        wait_until(lambda: not close_to(app.pixel(*edges["CLAP"]), YELLOW), what="the CLAP row unselected")
        image = app.settled_screenshot()
        for name in FORMATS:
            self.assertFalse(close_to(image.getpixel(edges[name]), YELLOW), f"{name} selected")
        self.assertEqual(self.session.recorded("xdg-open"), [])

    def test_escape_closes_a_panel_and_the_focus_goes_back_to_its_opener(self):
        # The maker's folder is there, so that the settings file is written.
        (self.session.home / "Music/Brannock").mkdir(parents=True)
        app = self.start()
        for _ in range(ORDER.index("EULA") + 1):
            self.key("Tab")
        self.wait_for_ring(app, "EULA")
        self.key("Return")
        # The focus enters the panel: its close control, the licence's only one, shows the ring.
        image = app.screenshot_when(lambda image: not close_to(image.getpixel((300, 2)), TOP_BAR)
                                    and yellow_share(image, close_ring_top()) > 0.3, what="the licence, focused")
        app.screenshot("keyboard-licence-focused")
        # Tab stays inside the panel, and the screen under it is not reached.
        self.key("Tab", "Tab")
        self.assertGreater(yellow_share(app.settled_screenshot(), close_ring_top()), 0.3)
        self.key("Escape")
        wait_until(lambda: close_to(app.pixel(300, 2), TOP_BAR), what="the main screen after Escape")
        self.wait_for_ring(app, "EULA")

        # In the settings panel the first BROWSE takes the focus, Space chooses a folder, Escape closes.
        chosen = self.session.home / "chosen-vst3"
        chosen.mkdir()
        self.session.answer_zenity(chosen)
        for name in ORDER[ORDER.index("EULA") + 1:ORDER.index("SETTINGS") + 1]:
            self.key("Tab")
            self.wait_for_ring(app, name)
        self.key("Return")
        browse = START.rect(settings_row_place(0, "BROWSE"))
        app.screenshot_when(lambda image: yellow_share(image, ring_strip(browse)) > 0.3,
                            what="the focus ring on the VST3 row's BROWSE")
        self.key("space")
        settings = self.session.home / "Music/Brannock/PluginManagerSettings.txt"
        wait_until(lambda: str(chosen) in settings.read_text(), what="the chosen folder in the settings file")
        self.assertEqual(len(self.session.recorded("zenity")), 1)
        self.key("Escape")
        wait_until(lambda: close_to(app.pixel(300, 2), TOP_BAR), what="the main screen after Escape")
        self.wait_for_ring(app, "SETTINGS")

    def test_a_pointer_user_sees_the_screen_as_it_always_was(self):
        app = self.start()
        first = app.settled_screenshot()
        app.screenshot("keyboard-pointer-first-frame")
        self.assertEqual(self.rings(first), [])

        # Clicks on a row, on panels and their boxes, a panel closed with the pointer, another with Escape: no
        # control takes the focus, and nothing is drawn that was not drawn before.
        for _ in range(2):
            app.click(*START.row_fill_point("CLAP"))
        for command in ("EULA", "SETTINGS"):
            app.click(*centre(START.rect(command)))
            wait_until(lambda: not close_to(app.pixel(300, 2), TOP_BAR), what=f"the {command} panel")
            app.click(*centre(START.rect(settings_row_place(0, "PATH"))))
            self.assertLess(yellow_share(app.settled_screenshot(), close_ring_top()), 0.1, command)
            if command == "EULA":
                app.click(*centre(START.rect(PANEL["CLOSE"])))
            else:
                self.key("Escape")
            wait_until(lambda: close_to(app.pixel(300, 2), TOP_BAR), what="the main screen again")
        app.move_to(*EMPTY_SPOT)
        after = app.settled_screenshot()
        app.screenshot("keyboard-pointer-after")
        # The help line showed the version until the pointer first met a control; it never comes back.
        for image in (first, after):
            image.paste((0, 0, 0), corners(START.rect(HELP_LINE)))
        difference = ImageChops.difference(first.convert("RGB"), after.convert("RGB"))
        self.assertLessEqual(max(high for _, high in difference.getextrema()), 4,
                             f"the screen changed in {difference.getbbox()}")


if __name__ == "__main__":
    unittest.main()
