"""Where plug-in hosts will not look, as a user reads it: the lines under the result of an install and the line
under each folder of the settings panel, with the host variables of the installer's environment."""

import unittest

from harness import (DARK1, FORMATS, INSTALL_CENTRE, PANEL_CLOSE, ROWS, SELECT_ALL_CENTRE, SETTINGS, START,
                     ScreenReader, WindowTestCase, centre, close_to, host_line_place, item_path, read_line,
                     result_place, settings_row_place, wait_until)

ARDOUR_LINE = "Ardour does not look in ~/.vst: add it in Ardour's plug-in settings"


def grey(pixel):
    """Text in the help line's grey, antialiased letters' edges included: no hue, brighter than the background."""
    return max(pixel[:3]) - min(pixel[:3]) < 10 and max(pixel[:3]) > 45


def bluish(pixel):
    """Text in the top bar's blue, edges included."""
    return pixel[2] - pixel[0] > 40


def as_read(text):
    """What OCR reads of these small lines: a tilde comes out as a hyphen, and the q of qtractor now and then as a g."""
    return text.replace("~/", "-/").replace("qtractor", "gtractor")


screen_reader = None


def setUpModule():
    global screen_reader
    screen_reader = ScreenReader()


def tearDownModule():
    if screen_reader is not None:
        screen_reader.close()


class HostFolderLines(WindowTestCase):
    window_manager = "openbox"

    def setUp(self):
        super().setUp()
        screen_reader.listen_in(self.session)

    def result_lines(self, app, first):
        """The result view's lines, top to bottom, word for word as a screen reader has them."""
        return screen_reader.names_when(app, lambda names: first in names, f"{first} in the tree")

    def assertLinesInk(self, image, count):
        """Where each of `count` host lines stands, letters in the top bar's blue."""
        for index in range(count):
            pixels = list(image.crop(tuple(round(v) for v in START.box(host_line_place(index, count)))).getdata())
            self.assertGreater(sum(map(bluish, pixels)), 30, f"host line {index} of {count} in its place")

    def install(self, app, names):
        for name in names:
            app.click(*centre(ROWS[name]))
        app.click(*INSTALL_CENTRE)
        wait_until(lambda: all((self.session.home / item_path(name)).exists() for name in names), timeout=60,
                   what="the installed items")
        app.move_to(300, 560)
        return app.settled_screenshot()

    def assertNoInk(self, image, place, what):
        left, top, right, bottom = START.box(place)
        band = image.crop((int(left), int(top), int(right), int(bottom)))
        inked = sum(1 for pixel in band.getdata() if not close_to(pixel, DARK1, 6))
        self.assertEqual(inked, 0, what)

    def test_lv2_path_set_elsewhere_is_named_after_the_ardour_line(self):
        self.session.extra_env["LV2_PATH"] = str(self.session.root / "lv2-elsewhere")
        app = self.session.start()
        app.click(*SELECT_ALL_CENTRE)
        app.click(*INSTALL_CENTRE)
        wait_until(lambda: all((self.session.home / item_path(name)).exists() for name in FORMATS), timeout=60,
                   what="the four items")
        app.move_to(300, 560)
        image = app.screenshot("host-lines-lv2-path")
        self.assertText(image, START.box(result_place("SUCCESS_LINE", 2)), "SUCCESS!")
        self.assertLinesInk(image, 2)
        lines = self.result_lines(app, "SUCCESS!")
        first = lines.index("SUCCESS!")
        self.assertEqual(lines[first:first + 3], ["SUCCESS!", ARDOUR_LINE, "LV2_PATH is set and leaves out ~/.lv2"])

    def test_vst3_alone_in_its_default_folder_leaves_the_success_view_as_it_was(self):
        app = self.session.start()
        image = self.install(app, ["VST3"])
        app.screenshot("host-lines-none")
        self.assertText(image, START.box("SUCCESS_LINE"), "SUCCESS!")
        # Between the foot of "SUCCESS!" and the extras' caption, where a line's letters would stand, nothing is drawn.
        self.assertNoInk(image, (4, 65, 92, 1.8), "a line under SUCCESS!")

    def test_under_a_failure_the_lines_stand_under_its_reason(self):
        (self.session.home / ".clap").write_text("a file where the CLAP folder belongs")
        app = self.session.start()
        app.click(*centre(ROWS["VST2"]))
        app.click(*centre(ROWS["CLAP"]))
        app.click(*INSTALL_CENTRE)
        wait_until(lambda: (self.session.home / item_path("VST2")).exists(), timeout=60, what="the VST2 item")
        app.move_to(300, 560)
        image = app.screenshot("host-lines-failure")
        self.assertText(image, START.box(result_place("FAILED_LINE", 1)), "FAILED")
        self.assertText(image, START.box(result_place("FAILED_FORMATS_LINE", 1)), "Could not install: CLAP")
        self.assertLinesInk(image, 1)
        lines = self.result_lines(app, "FAILED")
        # The headline, the failed formats, the reason, then the hosts' line.
        first = lines.index("FAILED")
        self.assertEqual(lines[first:first + 2], ["FAILED", "Could not install: CLAP"])
        self.assertIn("/.clap", lines[first + 2])
        self.assertEqual(lines[first + 3], ARDOUR_LINE)
        # Each in its own ink: the reason in the help line's grey, the advice about hosts in the top bar's blue.
        reason, host_line = START.box(result_place("FAILED_REASON_LINE", 1)), START.box(host_line_place(0, 1))
        for box, ink, other, what in [(reason, grey, bluish, "the reason"), (host_line, bluish, grey, "the host line")]:
            pixels = list(image.crop(tuple(round(v) for v in box)).getdata())
            self.assertGreater(sum(map(ink, pixels)), 30, f"{what} in its ink")
            self.assertEqual(sum(map(other, pixels)), 0, f"{what} in the other's ink")

    def test_the_settings_panel_names_the_hosts_that_will_not_look_in_each_folder(self):
        app = self.session.start()
        app.click(*centre(SETTINGS))
        # The panel covers the main screen's top bar.
        wait_until(lambda: close_to(app.pixel(300, 2), DARK1), what="the settings panel")
        image = app.settled_screenshot()
        app.screenshot("host-lines-settings")
        expected = {"VST3": "Every host we know of looks here", "VST2": "Ardour does not look here",
                    "CLAP": "Every host we know of looks here", "LV2": "Every host we know of looks here"}
        for row, name in enumerate(FORMATS):
            self.assertReadsAs(image, START.box(settings_row_place(row, "HOSTS")), expected[name], name)

        # A folder below ~/.lv2: lilv, which the LV2 hosts load plug-ins through, does not look inside.
        chosen = self.session.home / ".lv2" / "Brannock"
        chosen.mkdir(parents=True)
        self.session.answer_zenity(chosen)
        app.click(*centre(START.rect(settings_row_place(3, "BROWSE"))))
        lv2_line = START.box(settings_row_place(3, "HOSTS"))
        wait_until(lambda: self.readsAs(app, lv2_line, "Ardour, JUCE-based hosts and qtractor do not look here"),
                   what="the LV2 row's new line")
        app.screenshot("host-lines-settings-chosen")
        app.click(*centre(PANEL_CLOSE))

    def assertReadsAs(self, image, box, expected, msg=None):
        readings = [as_read(read_line(image, box, scale)) for scale in (5, 6, 4)]
        self.assertIn(as_read(expected), readings, msg)

    def readsAs(self, app, box, expected):
        try:
            self.assertReadsAs(app.screenshot(), box, expected)
            return True
        except AssertionError:
            return False

if __name__ == "__main__":
    unittest.main()
