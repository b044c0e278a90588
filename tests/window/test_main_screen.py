"""The main screen as a user sees it: the real window under Xvfb, checked at pixels worked out from the
layout unit (one hundredth of the window's width) at the start size and once more at 900 x 900."""

import json
import time
import unittest

from PIL import ImageChops

from harness import (
    FORMATS,
    Screen,
    WindowTestCase,
    blend,
    close_to,
    item_path,
    wait_until,
    DARK1,
    DARK2,
    LIGHT1,
    LIGHT2,
    GREEN,
    BLUE,
    YELLOW,
    ORANGE,
)


SIZES = (600, 900)


def install_vst3(home, version):
    """A VST3 bundle whose module information gives `version`, with the trailing commas the SDK writes."""
    resources = home / item_path("VST3") / "Contents/Resources"
    resources.mkdir(parents=True)
    (resources / "moduleinfo.json").write_text(
        '{\n  "Name": "Splintwood3",\n  "Version": ' + json.dumps(version) + ',\n  "Classes": [\n'
        '    { "Name": "Splintwood3", "Version": "9.9.9", },\n  ],\n}\n')


class MainScreenTestCase(WindowTestCase):
    def start(self):
        app = self.session.start()
        app.move_to(*Screen(600).empty_spot())
        return app

    def at_size(self, app, side):
        if app.geometry()[2] != side:
            app.display.xdotool("windowmove", app.window, 0, 0)  # room for the larger window on the screen
            app.resize(side, side)
            wait_until(lambda: app.geometry()[2:] == (side, side), what=f"a {side} x {side} window")
        screen = Screen(side)
        app.move_to(*screen.empty_spot())
        # The painting follows the size: wait for the corner dot at its new place.
        self.waitColour(app, (side - 1.5 * screen.u, side - 1.5 * screen.u), blend(LIGHT2, 0.5), what="corner dot")
        return screen

    def assertRow(self, image, screen, name, fill, outlined, state_text):
        self.assertColour(image.getpixel(screen.row_fill_point(name)), fill, msg=None)
        edge_x, edge_y, above_x, above_y = screen.row_edge_points(name)
        if outlined:
            self.assertColour(image.getpixel((edge_x, edge_y)), YELLOW)
            self.assertColour(image.getpixel((above_x, above_y)), YELLOW)
        else:
            self.assertColour(image.getpixel((edge_x, edge_y)), fill)
            self.assertColour(image.getpixel((above_x, above_y)), DARK1)
        self.assertText(image, screen.row_state_box(name), state_text, f"{name} at {screen.side}")


class Rows(MainScreenTestCase):
    def test_nothing_installed(self):
        app = self.start()
        for side in SIZES:
            with self.subTest(side=side):
                screen = self.at_size(app, side)
                image = app.screenshot(f"main-nothing-installed-{side}")
                u = screen.u

                self.assertColour(image.getpixel(screen.at(50, 0.5)), BLUE, msg="top bar")
                self.assertColour(image.getpixel(screen.at(99.5, 0.9)), BLUE, msg="top bar's right end")
                self.assertColour(image.getpixel(screen.at(50, 1.3)), DARK1, msg="under the top bar")
                for centre in ((side - 1.5 * u, side - 1.5 * u), (side - 1.5 * u, side - 3.5 * u),
                               (side - 3.5 * u, side - 1.5 * u)):
                    self.assertColour(image.getpixel(centre), blend(LIGHT2, 0.5), msg=f"corner dot at {centre}")
                self.assertColour(image.getpixel(screen.at(98.5 - 2, 98.5 - 2)), DARK1, msg="inside the L of dots")
                self.assertColour(image.getpixel(screen.at(50, 27.625)), LIGHT2, msg="rule under FORMATS")
                self.assertColour(image.getpixel(screen.at(50, 71.625)), LIGHT2, msg="rule under EXTRAS")
                self.assertText(image, screen.box("TITLE"), "SPLINTWOOD3")
                self.assertText(image, screen.box("VERSION"), "Version 3.3.0 for Linux")

                for name in FORMATS:
                    self.assertRow(image, screen, name, blend(LIGHT2, 0.35), False, "NOT INSTALLED")
                self.assertColour(image.getpixel(screen.pill_point("SELECT_ALL")), blend(LIGHT2, 0.1), msg="SELECT ALL")
                self.assertColour(image.getpixel(screen.pill_point("EULA")), blend(LIGHT2, 0.5), msg="EULA at rest")
                self.assertColour(image.getpixel(screen.pill_point("INSTALL")), blend(LIGHT2, 0.5), msg="install pill")
                self.assertText(image, screen.caption_box(), "INSTALL")

    def test_vst3_installed_and_current(self):
        install_vst3(self.session.home, "3.3.0")
        app = self.start()
        for side in SIZES:
            with self.subTest(side=side):
                screen = self.at_size(app, side)
                image = app.screenshot(f"main-vst3-current-{side}")
                # Installed at start, so selected at start.
                self.assertRow(image, screen, "VST3", blend(BLUE, 0.9), True, "v3.3.0 INSTALLED")
                for name in ("VST2", "CLAP", "LV2"):
                    self.assertRow(image, screen, name, blend(LIGHT2, 0.35), False, "NOT INSTALLED")

                # Under the pointer the row is drawn at full strength.
                app.move_to(*screen.row_fill_point("VST3"))
                self.waitColour(app, screen.row_fill_point("VST3"), BLUE, what="hovered VST3 row")
                app.screenshot(f"main-vst3-current-hovered-{side}")

    def test_vst3_older_than_ours_needs_an_update(self):
        install_vst3(self.session.home, "3.2.9")
        app = self.start()
        for side in SIZES:
            with self.subTest(side=side):
                screen = self.at_size(app, side)
                image = app.screenshot(f"main-vst3-older-{side}")
                self.assertRow(image, screen, "VST3", blend(ORANGE, 0.9), True, "v3.2.9 NEEDS UPDATE")
                app.move_to(*screen.row_fill_point("VST3"))
                self.waitColour(app, screen.row_fill_point("VST3"), ORANGE, what="hovered VST3 row")

    def test_other_formats_show_presence_only(self):
        home = self.session.home
        (home / ".vst").mkdir()
        (home / item_path("VST2")).write_bytes(b"\x7fELF")
        (home / item_path("CLAP")).mkdir(parents=True)  # a folder counts as present as well
        app = self.start()
        screen = self.at_size(app, 600)
        image = app.screenshot("main-vst2-clap-present")
        for name in ("VST2", "CLAP"):
            self.assertRow(image, screen, name, blend(BLUE, 0.9), True, "INSTALLED")
        for name in ("VST3", "LV2"):
            self.assertRow(image, screen, name, blend(LIGHT2, 0.35), False, "NOT INSTALLED")

        # Clicking a row toggles its outline; the fill stays what the disk says.
        app.click(*screen.row_fill_point("CLAP"))
        app.click(*screen.row_fill_point("LV2"))
        app.move_to(*screen.empty_spot())
        self.waitColour(app, screen.row_edge_points("LV2")[2:], YELLOW, what="LV2 outline")
        image = app.screenshot("main-toggled")
        self.assertRow(image, screen, "CLAP", blend(BLUE, 0.9), False, "INSTALLED")
        self.assertRow(image, screen, "LV2", blend(LIGHT2, 0.35), True, "NOT INSTALLED")

        # Whatever changes on disk shows at the next paint.
        (home / item_path("VST2")).unlink()
        app.move_to(*screen.row_fill_point("VST2"))
        self.waitColour(app, screen.row_fill_point("VST2"), blend(LIGHT2, 0.5), what="VST2 after its item went")


class Controls(MainScreenTestCase):
    def test_pills_at_rest_hovered_and_pressed(self):
        app = self.start()
        for side in SIZES:
            with self.subTest(side=side):
                screen = self.at_size(app, side)
                for name, what in (("EULA", "EULA"), ("INSTALL", "install pill")):
                    point = screen.pill_point(name)
                    self.assertColour(app.pixel(*point), blend(LIGHT2, 0.5), msg=f"{what} at rest")
                    app.move_to(*point)
                    self.waitColour(app, point, blend(LIGHT2, 0.75), what=f"hovered {what}")
                app.screenshot(f"main-install-hovered-{side}")

                # A row that is not installed brightens from 0.35 to 0.5 under the pointer.
                app.move_to(*screen.row_fill_point("LV2"))
                self.waitColour(app, screen.row_fill_point("LV2"), blend(LIGHT2, 0.5), what="hovered LV2 row")

                point = screen.pill_point("WEBSITE")
                app.press(*point)
                self.waitColour(app, point, GREEN, what="pressed WEBSITE")
                app.screenshot(f"main-website-pressed-{side}")
                app.release()
                self.waitColour(app, point, blend(LIGHT2, 0.75), what="WEBSITE released under the pointer")

                # SELECT ALL has no hover look, only a pressed one.
                point = screen.pill_point("SELECT_ALL")
                app.move_to(*point)
                time.sleep(0.3)  # time for a hover look that must not come
                self.assertColour(app.pixel(*point), blend(LIGHT2, 0.1), msg="hovered SELECT ALL")
                app.press(*point)
                self.waitColour(app, point, GREEN, what="pressed SELECT ALL")
                app.release()
                self.waitColour(app, point, blend(LIGHT2, 0.1), what="released SELECT ALL")

    def test_a_press_dragged_off_a_pill_leaves_it_at_rest(self):
        app = self.start()
        screen = self.at_size(app, 600)
        point = screen.pill_point("WEBSITE")
        app.press(*point)
        self.waitColour(app, point, GREEN, what="pressed WEBSITE")
        app.move_to(*screen.at(50, 62))  # empty space above the extras, button still held
        app.release()
        self.waitColour(app, point, blend(LIGHT2, 0.5), what="WEBSITE after the press left it")
        self.assertEqual(self.session.recorded("xdg-open"), [], "a press released elsewhere opens nothing")

    def test_shift_changes_only_the_install_caption(self):
        app = self.start()
        for side in SIZES:
            with self.subTest(side=side):
                screen = self.at_size(app, side)
                before = app.screenshot(f"main-before-shift-{side}")
                app.key_down("shift")
                try:
                    wait_until(lambda: ImageChops.difference(app.screenshot(), before).getbbox(),
                               what="a repaint after Shift")
                    held = app.screenshot(f"main-shift-held-{side}")
                finally:
                    app.key_up("shift")

                changed = ImageChops.difference(held, before).getbbox()
                left, top, right, bottom = screen.caption_box()
                self.assertTrue(left <= changed[0] and top <= changed[1] and changed[2] <= right
                                and changed[3] <= bottom, f"changed {changed} outside the caption {screen.caption_box()}")
                self.assertText(held, screen.caption_box(), "UNINSTALL")

                wait_until(lambda: ImageChops.difference(app.screenshot(), before).getbbox() is None,
                           what="the screen as before once Shift is up")


def body_height(image, box):
    """The height in rows of a line's small letters: the rows whose ink is at least half that of the fullest row
    (capitals, ascenders and descenders add only a few pixels to the rows above and below)."""
    grey = image.convert("L").crop(tuple(round(v) for v in box))
    ink = [sum(1 for x in range(grey.width) if grey.getpixel((x, y)) > 0x30) for y in range(grey.height)]
    return sum(1 for count in ink if count >= max(ink) / 2)


SUCCESS_LINES = [("SUCCESS_LINE", "SUCCESS!")]
# "FAILED" stands higher, to make room for the line that names the formats.
# Under them the first reason, in the help line's font (tests/window/test_hostile_disk.py reads it).
FAILED_CLAP_LINES = [("FAILED_LINE", "FAILED"), ("FAILED_FORMATS_LINE", "Could not install: CLAP")]


class RunResult(MainScreenTestCase):
    def assertResultView(self, app, screen, name, icon_colour, lines):
        """`lines` are (place, text): the texts under the icon, at the bottom of the rows' area, the headline first."""
        image = app.screenshot(name)
        # The rows and SELECT ALL are gone.
        for row in FORMATS:
            self.assertColour(image.getpixel(screen.row_fill_point(row)), DARK1, msg=f"where {row} was")
        self.assertColour(image.getpixel(screen.pill_point("SELECT_ALL")), DARK1, msg="where SELECT ALL was")
        # The install pill keeps its idle look (its button is hidden) and its own dark icon.
        self.assertColour(image.getpixel(screen.pill_point("INSTALL")), blend(LIGHT2, 0.5), msg="install pill")
        install_icon = image.crop(screen.box("INSTALL")).getcolors(1 << 20)
        self.assertTrue(any(close_to(c, DARK2) for _, c in install_icon), "install icon no longer dark")

        # The big icon: fitted into the area reduced by 12u, in its one colour.
        icon_box = image.crop(screen.box("RESULT_ICON"))
        inked = sum(n for n, c in icon_box.getcolors(1 << 20) if close_to(c, icon_colour))
        self.assertGreater(inked, 0.02 * icon_box.width * icon_box.height, "the result icon is missing")
        for place, text in lines:
            self.assertText(image, screen.box(place), text, f"result view at {screen.side}")
        headline = image.crop(screen.box(lines[0][0])).getcolors(1 << 20)
        self.assertTrue(any(close_to(c, LIGHT1) for _, c in headline), "the headline is not in the light ink")

    def click_install(self, app, screen):
        app.click(*screen.pill_point("INSTALL"))
        wait_until(lambda: screen.shows_run_result(app.screenshot()), timeout=60,
                   what="the rows to give way to the result")

    def test_success_view(self):
        app = self.start()
        screen = self.at_size(app, 600)
        app.click(*screen.row_fill_point("CLAP"))
        self.click_install(app, screen)
        self.assertTrue((self.session.home / item_path("CLAP")).is_file())
        self.assertResultView(app, screen, "main-success-600", GREEN, SUCCESS_LINES)
        screen = self.at_size(app, 900)
        self.assertResultView(app, screen, "main-success-900", GREEN, SUCCESS_LINES)

    def test_failure_view_names_the_formats_that_failed(self):
        home = self.session.home
        (home / ".clap").write_text("a file where the CLAP folder should be")
        app = self.start()
        screen = self.at_size(app, 600)
        app.click(*screen.row_fill_point("VST3"))
        app.click(*screen.row_fill_point("CLAP"))
        self.click_install(app, screen)
        self.assertTrue((home / item_path("VST3")).is_dir())  # the other format still went in
        self.assertResultView(app, screen, "main-failed-600", ORANGE, FAILED_CLAP_LINES)
        screen = self.at_size(app, 900)
        self.assertResultView(app, screen, "main-failed-900", ORANGE, FAILED_CLAP_LINES)

        # The summary is the headline: its letters are no smaller than those of the reason under it.
        image = app.screenshot()
        summary = body_height(image, screen.box("FAILED_FORMATS_LINE"))
        reason = body_height(image, screen.box("FAILED_REASON_LINE"))
        self.assertGreaterEqual(summary, reason, "the height of the summary's small letters against the reason's")


if __name__ == "__main__":
    unittest.main()
