"""The overlay panels as a user meets them: licence, changelog, support and settings."""

import difflib
import re
import time
import unittest
from urllib.parse import parse_qs

from PIL import ImageChops

from harness import (
    CHANGES,
    DISCORD_INVITE,
    EULA,
    MANUAL,
    PANEL,
    PANEL_CLOSE as CLOSE,
    SETTINGS,
    START,
    SUPPORT,
    SUPPORT_MAIL,
    TIMEOUT_SCALE,
    TOP_BAR,
    WEBSITE,
    Screen,
    ScreenReader,
    WindowTestCase,
    blend,
    cache_value,
    centre,
    close_to,
    corners,
    is_makers_file,
    settings_row_place,
    wait_until,
    DARK1,
    DARK2,
    LIGHT2,
    GREEN as HIGHLIGHT1,
    BLUE as HIGHLIGHT2,
)

MAIL_INK = (29, 29, 27)
TILE_AT_REST = blend(LIGHT2, 0.5)
TILE_UNDER_POINTER = blend(LIGHT2, 0.75)


def changed_pixels(before, after):
    """The places where two screenshots of one size differ."""
    difference = ImageChops.difference(before.convert("RGB"), after.convert("RGB")).convert("L")
    width = difference.width
    return [(i % width, i // width) for i, value in enumerate(difference.getdata()) if value > 0]


def inset(rect, by):
    x, y, w, h = rect
    return x + by, y + by, w - 2 * by, h - 2 * by


CLOSE_RING = inset(CLOSE, 10)
# The settings panel's path boxes, top to bottom, as the accessibility tree names them.
PATH_BOXES = ("VST3 folder", "VST2 folder", "CLAP folder", "LV2 folder")
screen_reader = None


def setUpModule():
    global screen_reader
    screen_reader = ScreenReader()


def tearDownModule():
    if screen_reader is not None:
        screen_reader.close()
TITLE = START.rect(PANEL["TITLE"])
DISCORD_TILE = START.rect(PANEL["DISCORD"])
MAIL_TILE = START.rect(PANEL["MAIL"])
# The icons are drawn within their tiles reduced by 2 units.
DISCORD_ICON, MAIL_ICON = inset(DISCORD_TILE, 12), inset(MAIL_TILE, 12)

PANEL_TITLES = {"EULA": "LICENSE AGREEMENT", "SUPPORT": "DISCORD", "SETTINGS": "SETTINGS",
                "CHANGES": "CHANGELOG - SPLINTWOOD3"}
COMMANDS = {"EULA": EULA, "SUPPORT": SUPPORT, "SETTINGS": SETTINGS, "CHANGES": CHANGES}


def scaled(rect, scale):
    return tuple(round(v * scale) for v in rect)


def words(text):
    return " ".join(text.split())


def count_pixels(image, rect, colour, tolerance):
    x, y, w, h = rect
    return sum(1 for px in range(x, x + w) for py in range(y, y + h)
               if close_to(image.getpixel((px, py)), colour, tolerance))


def brightest(image, rect):
    x, y, w, h = rect
    return max(max(image.getpixel((px, py))) for px in range(x, x + w) for py in range(y, y + h))


def attributes(settings_text):
    """The attributes of the settings element, in file order."""
    return re.findall(r'(\S+?)="([^"]*)"', settings_text.split("<Plugin_Manager_Settings", 1)[1])


def ocr_form(text):
    """Text with the letters that OCR confuses in this typeface made the same."""
    return text.lower().translate(str.maketrans("|i1058", "llIosb", " ")).replace("I", "l")


def best_reading(seen, candidates):
    """Which of the `candidates` the OCR text `seen` is closest to: the random part of a temporary path
    may come out with a few letters wrong, but it stays closer to its own path than to any other."""
    return max(candidates, key=lambda c: difflib.SequenceMatcher(None, ocr_form(seen), ocr_form(c)).ratio())


class PanelTestCase(WindowTestCase):
    def setUp(self):
        # A short HOME, so that its paths fit into the settings panel's boxes.
        self.session = self.open_session("p")

    def assertSamePicture(self, image, reference, rect):
        """Equal but for the antialiasing noise of a partial repaint."""
        difference = ImageChops.difference(image.crop(corners(rect)), reference.crop(corners(rect)))
        self.assertLessEqual(max(high for _, high in difference.getextrema()), 4, f"pictures differ in {rect}")

    def start(self):
        self.app = self.session.start()
        return self.app

    def open_panel(self, command, scale=1.0):
        self.app.click(*centre(COMMANDS[command], scale))
        wait_until(lambda: PANEL_TITLES[command] in self.title_text(scale), timeout=20,
                   what=f"the {command} panel's title")
        self.app.settled_screenshot()

    def title_text(self, scale=1.0):
        # Down to just above the support panel's first line of body text: with that line's top in the picture,
        # the recogniser reads the whole area as noise.
        return words(self.app.read_text(scaled((12, 6, 560, 84), scale)))

    def close_panel(self, scale=1.0):
        self.app.click(*centre(CLOSE, scale))
        wait_until(lambda: close_to(self.app.pixel(300 * scale, 2), TOP_BAR), what="the main screen again")

    def assert_main_screen_reachable(self, scale=1.0):
        before = len(self.session.recorded("xdg-open"))
        self.app.click(*centre(WEBSITE, scale))
        wait_until(lambda: len(self.session.recorded("xdg-open")) == before + 1, what="WEBSITE to reach the desktop")


class PanelHostingTests(PanelTestCase):
    def test_licence_panel_covers_the_screen_and_a_second_opening_is_fresh(self):
        self.start()
        self.open_panel("EULA")
        first = self.app.screenshot("panels-eula")
        self.assertEqual(words(self.app.read_text(TITLE, first)), "LICENSE AGREEMENT")
        licence = words(self.app.read_text((24, 72, 552, 120), first))
        self.assertIn("IMPORTANT", licence)
        for x, y in [(2, 2), (597, 597), (10, 300), (300, 570)]:
            self.assertColour(first.getpixel((x, y)), DARK1, msg=f"panel background at {(x, y)}")

        # The close ring is dim until the pointer is over its square, and dim again after it leaves.
        self.assertLess(brightest(first, CLOSE_RING), 120)
        self.app.move_to(531, 12)
        wait_until(lambda: brightest(self.app.screenshot(), CLOSE_RING) > 160, what="the ring under the pointer")
        self.app.move_to(300, 30)
        wait_until(lambda: brightest(self.app.screenshot(), CLOSE_RING) < 120, what="the ring dim again")

        # The long licence scrolls inside its box; the title and the close control stay.
        self.app.move_to(300, 300)
        for _ in range(6):
            self.app.display.xdotool("click", 5)
        wait_until(lambda: "IMPORTANT" not in self.app.read_text((24, 72, 552, 120)), what="the licence to scroll")
        scrolled = self.app.screenshot()
        self.assertEqual(words(self.app.read_text(TITLE, scrolled)), "LICENSE AGREEMENT")
        self.assertEqual(brightest(scrolled, CLOSE_RING), brightest(first, CLOSE_RING))

        # Clicks beside the text box, and inside it over the main screen's WEBSITE, reach nothing below.
        for x, y in [(10, 456), (300, 570), (300, 40), centre(WEBSITE)]:
            self.app.click(x, y)
        time.sleep(0.5)  # time for a launch that must not come
        self.assertEqual(self.session.recorded("xdg-open"), [])

        # What is typed into the box is lost with the panel: the next opening shows the licence as it was.
        self.app.click(300, 300)
        self.app.type_text("typed by the test")
        # Each reading waits for two agreeing pictures, which the box's blinking caret can put off, and then
        # for the recogniser: on a loaded machine a reading takes several seconds.
        wait_until(lambda: "typed" in self.app.read_text((24, 72, 552, 480)), timeout=30,
                   what="the typed text in the box")
        self.close_panel()
        self.assert_main_screen_reachable()

        self.open_panel("EULA")
        again = self.app.screenshot()
        self.assertNotIn("typed", self.app.read_text((24, 72, 552, 480), again))
        self.assertEqual(words(self.app.read_text((24, 72, 552, 120), again)), licence)

    def settled_but_for_the_caret(self, scale):
        """A screenshot once the window has stopped changing but for a blinking caret: two pictures in a row
        that differ at most in one caret-sized rectangle. (A caret that blinks every few hundred ms keeps a
        whole window from settling when the machine is slow to take the pictures.)"""
        previous = self.app.screenshot()
        deadline = time.monotonic() + 5 * TIMEOUT_SCALE
        while True:
            time.sleep(0.1)
            current = self.app.screenshot()
            changed = ImageChops.difference(current, previous).getbbox()
            if changed is None:
                return current
            left, top, right, bottom = changed
            if right - left <= 4 * scale + 2 and bottom - top <= 16 * scale + 2:
                return current
            if time.monotonic() > deadline:
                raise AssertionError(f"the window kept changing beyond a caret for {5 * TIMEOUT_SCALE}s")
            previous = current

    def test_a_click_into_the_licence_changes_nothing_but_the_caret(self):
        # The licence first shows from the glyphs the framework's text box draws, recorded; the box itself
        # takes over at the first click into the text. Both must wrap and place the text alike, or the click
        # reflows the licence or moves a line.
        self.start()
        for side, scrolled in [(600, False), (600, True), (700, False), (900, False)]:
            with self.subTest(side=side, scrolled=scrolled):
                if self.app.geometry()[2] != side:
                    self.app.resize(side, side)
                    wait_until(lambda: self.app.geometry()[2:] == (side, side), what=f"a {side} x {side} window")
                scale = side / 600
                self.open_panel("EULA", scale)
                if scrolled:
                    self.app.move_to(300 * scale, 300 * scale)
                    for _ in range(4):
                        self.app.display.xdotool("click", 5)
                    wait_until(lambda: "IMPORTANT" not in self.app.read_text((24, 72, 552, 120)),
                               what="the licence to scroll")
                before = self.app.settled_screenshot()
                for x, y in [(300, 200), (150, 380)]:
                    click = (round(x * scale), round(y * scale))
                    self.app.click(*click)
                    time.sleep(0.5)
                    after = self.settled_but_for_the_caret(scale)
                    box = 20 * scale
                    changed = [(px, py) for px, py in changed_pixels(before, after)
                               if abs(px - click[0]) > box or abs(py - click[1]) > box]
                    # The framework's caret blinks: a budget of 60 pixels at 600 x 600 (in proportion to the
                    # area at other sizes) beside the box around the click.
                    self.assertLessEqual(len(changed), 60 * scale * scale,
                                         f"click at {click}: {len(changed)} pixels changed outside the box, "
                                         f"first {changed[:5]}")
                    before = after
                self.close_panel(scale)

    def test_no_click_on_any_panel_reaches_the_main_screen_and_x_closes_each(self):
        self.start()
        for command in COMMANDS:
            with self.subTest(command):
                self.open_panel(command)
                for spot in (WEBSITE, MANUAL, EULA, SUPPORT, SETTINGS, CHANGES):
                    self.app.click(*centre(spot))
                time.sleep(0.4)  # time for a launch that must not come
                self.assertEqual(self.session.recorded("xdg-open"), [], command)
                wait_until(lambda: PANEL_TITLES[command] in self.title_text(), what=f"the {command} panel still shown")
                self.close_panel()
                self.assert_main_screen_reachable()
                self.session.logs.joinpath("xdg-open").unlink()

    def test_resizing_keeps_the_open_panel_covering_the_window_in_proportion(self):
        self.start()
        self.open_panel("SUPPORT")
        self.app.resize(700, 500)
        wait_until(lambda: self.app.geometry()[2:] == (700, 700), what="a square 700 x 700 window")
        scale = 7 / 6
        x, y, w, h = scaled(MAIL_TILE, scale)
        wait_until(lambda: close_to(self.app.pixel(x + 2, y + h // 2), TILE_AT_REST), what="the panel laid out anew")
        image = self.app.screenshot("panels-support-700")

        for x, y in [(2, 2), (697, 697), (2, 697), (697, 2)]:
            self.assertColour(image.getpixel((x, y)), DARK1, msg=f"panel background at {(x, y)}")
        # The tiles moved and grew with the unit: 70 x 70 at (70, 105) and (70, 245).
        for tile in (DISCORD_TILE, MAIL_TILE):
            x, y, w, h = scaled(tile, scale)
            self.assertColour(image.getpixel((x + 2, y + h // 2)), TILE_AT_REST)
            self.assertColour(image.getpixel((x - 3, y + h // 2)), DARK1)
            self.assertColour(image.getpixel((x + w + 1, y + h // 2)), DARK1)
        self.assertIn("DISCORD", words(self.app.read_text(scaled((56, 50, 480, 38), scale), image)))

        # WEBSITE's new place is still covered; the close control moved to its new place.
        self.app.click(*centre(WEBSITE, scale))
        self.app.click(*centre(CLOSE))  # the old place of X: now just panel
        time.sleep(0.4)  # time for a launch or a closing that must not come
        self.assertEqual(self.session.recorded("xdg-open"), [])
        self.assertIn("DISCORD", words(self.app.read_text(scaled((56, 50, 480, 38), scale))))
        self.close_panel(scale)
        self.assert_main_screen_reachable(scale)

        # A panel opened at the new size is laid out for it as well.
        self.open_panel("SETTINGS", scale)
        image = self.app.screenshot("panels-settings-700")
        x, y, w, h = Screen(700).rect(settings_row_place(2, "BROWSE"))
        self.assertColour(image.getpixel((x + w // 2, y + 2)), TILE_AT_REST)
        self.assertEqual(words(self.app.read_text((x, y, w, h), image)), "BROWSE")
        self.assertEqual(words(self.app.read_text(Screen(700).rect(settings_row_place(2, "NAME")), image)), "CLAP")


def ink_rows(image, rect, level=0x70):
    """The rows of `rect` (x, y, width, height) that hold text: some pixel brighter than `level`."""
    x, y, w, h = rect
    grey = image.convert("L").crop((x, y, x + w, y + h))
    return [row for row in range(h) if max(grey.getpixel((col, row)) for col in range(w)) > level]


def line_pitch(rows):
    """The distance from one line of text to the next, as the median of the gaps between line tops."""
    tops = [row for i, row in enumerate(rows) if i == 0 or row - rows[i - 1] > 1]
    gaps = sorted(b - a for a, b in zip(tops, tops[1:]))
    return gaps[len(gaps) // 2]


class TextBoxScaleTests(PanelTestCase):
    def test_the_text_boxes_text_grows_with_the_window_and_stays_as_it_was_at_600(self):
        """The licence and the settings panel's paths in the framework's 14 px at 600 x 600, and in
        14/6 units at any other size: at 1000 x 1000 5/3 as high."""
        (self.session.home / "Music" / "Brannock").mkdir(parents=True)
        self.start()
        measured = {}
        for side in (600, 1000):
            with self.subTest(side=side):
                if side != 600:
                    self.app.resize(side, side)
                    wait_until(lambda: self.app.geometry()[2:] == (side, side), what=f"the window at {side}")
                screen, scale = Screen(side), side / 600
                self.open_panel("EULA", scale)
                image = self.app.screenshot(f"panels-eula-{side}")
                box = screen.rect((4, 12, 92, 80))
                licence = line_pitch(ink_rows(image, box))
                self.close_panel(scale)
                self.open_panel("SETTINGS", scale)
                image = self.app.screenshot(f"panels-settings-{side}")
                x, y, w, h = screen.rect(settings_row_place(0, "PATH"))
                rows = ink_rows(image, (x + 3, y + 2, w - 6, h - 4))
                path = rows[-1] - rows[0] + 1
                self.close_panel(scale)
                measured[side] = (licence, path)
        # At 600 the licence's lines are the framework's 14 px apart, as they always were.
        self.assertEqual(measured[600][0], 14, measured)
        for what, index in (("licence lines", 0), ("path text", 1)):
            ratio = measured[1000][index] / measured[600][index]
            self.assertGreaterEqual(ratio, 1.4, f"{what}: {measured}")
            self.assertLessEqual(ratio, 1.8, f"{what}: {measured}")


class ChangelogPanelTests(PanelTestCase):
    def test_changes_shows_the_title_and_only_escape_closes_it(self):
        self.start()
        self.open_panel("CHANGES")
        self.assertEqual(words(self.app.read_text(TITLE)), "CHANGELOG - SPLINTWOOD3")
        self.app.display.xdotool("key", "Return", "space", "x")
        time.sleep(0.4)  # time for a closing that must not come
        self.assertEqual(words(self.app.read_text(TITLE)), "CHANGELOG - SPLINTWOOD3")
        self.app.display.xdotool("key", "Escape")
        wait_until(lambda: close_to(self.app.pixel(300, 2), TOP_BAR), what="the main screen after Escape")

    def test_the_default_release_notes_under_the_title(self):
        if is_makers_file("CHANGELOG.md"):
            self.skipTest("the build embeds the maker's CHANGELOG.md (BK_RESOURCE_OVERRIDE_DIR)")
        self.start()
        self.open_panel("CHANGES")
        image = self.app.screenshot("panels-changelog")
        # The heading at 12 pixels into the content (72 + 12), the bullet's text from 4 units in.
        self.assertEqual(words(self.app.read_text((24, 80, 552, 34), image)), "v3.3.0")
        self.assertEqual(words(self.app.read_text((46, 114, 530, 28), image)),
                         "Modernized build system and preset manager.")
        glyph = count_pixels(image, (24, 114, 21, 24), LIGHT2, 40)
        self.assertGreater(glyph, 4, "the bullet glyph left of the text")
        self.assertEqual(count_pixels(image, (24, 150, 552, 400), LIGHT2, 60), 0, "nothing below the notes")


class SupportPanelTests(PanelTestCase):
    def test_discord_and_mail_go_to_the_desktop(self):
        self.start()
        self.open_panel("SUPPORT")
        image = self.app.screenshot("panels-support")
        self.assertEqual(words(self.app.read_text((56, 50, 480, 38), image)), "DISCORD")
        self.assertEqual(words(self.app.read_text((56, 170, 480, 38), image)), "E-MAIL")
        self.assertIn("Brannock Discord is a vibrant community", words(self.app.read_text((132, 90, 420, 90), image)))
        self.assertIn("feel free to email us", words(self.app.read_text((132, 210, 420, 90), image)))
        about = words(self.app.read_text((60, 342, 480, 200), image))
        version = cache_value("CMAKE_PROJECT_VERSION")  # the one in the top-level project()
        for expected in ("ABOUT BRANNOCK PLUGIN MANAGER", f"Plugin Manager v{version} cross-platform installater.",
                         "Brannock, Inc. All rights reserved."):
            self.assertIn(expected, about)

        # The glyphs: Discord's recoloured to the dark ink, the mail glyph's own near-black left as it is.
        self.assertGreater(count_pixels(image, DISCORD_ICON, DARK2, 1), 20)
        self.assertGreater(count_pixels(image, MAIL_ICON, MAIL_INK, 1), 20)
        self.assertEqual(count_pixels(image, MAIL_ICON, DARK2, 1), 0)

        self.app.click(*centre(DISCORD_TILE))
        wait_until(lambda: self.session.recorded("xdg-open") == [DISCORD_INVITE], what="the Discord link")

        self.app.click(*centre(MAIL_TILE))
        wait_until(lambda: len(self.session.recorded("xdg-open")) == 2, what="the mail link")
        link = self.session.recorded("xdg-open")[1]
        self.assertTrue(link.startswith(f"mailto:{SUPPORT_MAIL}?subject="), link)
        query = parse_qs(link.split("?", 1)[1], keep_blank_values=True)
        self.assertEqual(sorted(query), ["body", "subject"])
        self.assertEqual(query["subject"], ["Splintwood3 help"])
        body = query["body"][0]
        self.assertTrue(body.startswith("Product: Splintwood3 3.3.0\nOperating System: "), body)
        lines = body.split("\n")
        self.assertEqual([line.split(":")[0] for line in lines[:4]], ["Product", "Operating System", "Device", "CPU"])
        self.assertEqual(lines[4:], ["", "Your problem, and the steps to recreate it, if possible:", ""])
        # Nothing in the recorded argument was left for the shell: it arrived as one escaped word.
        self.assertRegex(link.split("?", 1)[1], r"^[A-Za-z0-9_.~()%=&-]+$")

        # Both leave the panel open and work again.
        self.assertIn("DISCORD", words(self.app.read_text((56, 50, 480, 38))))
        self.app.click(*centre(MAIL_TILE))
        self.app.click(*centre(DISCORD_TILE))
        wait_until(lambda: self.session.recorded("xdg-open")[2:] == [link, DISCORD_INVITE], what="the links a second time")

    def test_tiles_show_hover_and_press_and_a_release_outside_launches_nothing(self):
        self.start()
        self.open_panel("SUPPORT")
        x, y, w, h = DISCORD_TILE
        edge = (x + 2, y + h // 2)
        self.assertColour(self.app.pixel(*edge), TILE_AT_REST)

        self.app.move_to(*centre(DISCORD_TILE))
        wait_until(lambda: close_to(self.app.pixel(*edge), TILE_UNDER_POINTER), what="the tile under the pointer")
        self.app.press(*centre(DISCORD_TILE))
        wait_until(lambda: close_to(self.app.pixel(*edge), HIGHLIGHT1), what="the pressed tile")
        # Dragged off the tile the press no longer counts, and the tile shows it.
        self.app.move_to(300, 330)
        wait_until(lambda: close_to(self.app.pixel(*edge), TILE_AT_REST), what="the tile after leaving it")
        self.app.release()
        wait_until(lambda: close_to(self.app.pixel(*edge), TILE_AT_REST), what="the tile at rest")
        time.sleep(0.4)  # time for a launch that must not come
        self.assertEqual(self.session.recorded("xdg-open"), [])


class SettingsPanelTests(PanelTestCase):
    def setUp(self):
        super().setUp()
        home = self.session.home
        self.settings = home / "Music" / "Brannock" / "PluginManagerSettings.txt"
        self.settings.parent.mkdir(parents=True)
        self.settings.write_bytes(
            ('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'
             '<Plugin_Manager_Settings Important_Note:="These are the paths." '
             f'CLAP_Path="{home}/.clap"\r\n    VST3_Path="{home}/.vst3" VST2_Path="{home}/.vst" '
             f'LV2_Path="{home}/.lv2" Other_Maker_Key="kept"/>\r\n').encode())
        self.original = self.settings.read_text()
        # The folder the user picks, holding an installed CLAP plug-in.
        self.chosen = home / "Audio Plugins" / "CLAP"
        self.chosen.mkdir(parents=True)
        (self.chosen / "Splintwood3.clap").write_bytes(b"\x7fELF")
        (home / ".clap").mkdir()
        # What a path box can show: each row's folder, or the chosen one.
        self.folders = [f"{home}/{name}" for name in (".vst3", ".vst", ".clap", ".lv2")] + [str(self.chosen)]
        # The boxes' words are read from the accessibility tree, exact.
        screen_reader.listen_in(self.session)

    def path_shown(self, row):
        return screen_reader.text_of(self.app, PATH_BOXES[row])

    def path_box(self, row):
        return START.rect(settings_row_place(row, "PATH"))

    def browse(self, row):
        return START.rect(settings_row_place(row, "BROWSE"))

    def clap_row_state(self):
        image = self.app.screenshot()
        left, top, right, bottom = START.row_state_box("CLAP")
        state = words(self.app.read_text((left, top, right - left, bottom - top), image))
        return state, image.getpixel(START.row_fill_point("CLAP"))

    def test_browse_for_clap_shows_writes_only_clap_and_the_clap_row_follows(self):
        self.start()
        wait_until(lambda: self.clap_row_state()[0] == "NOT INSTALLED", what="the CLAP row not installed")
        self.open_panel("SETTINGS")
        before = self.app.screenshot("panels-settings")
        for row, folder in enumerate(self.folders[:4]):
            self.assertEqual(self.path_shown(row), folder, f"row {row}")
        # And painted, as far as OCR reads a path.
        seen = words(self.app.read_text(self.path_box(3), before))
        self.assertEqual(best_reading(seen, self.folders), self.folders[3], f"the LV2 box shows {seen!r}")

        self.session.answer_zenity(self.chosen)
        self.app.click(*centre(self.browse(2)))
        wait_until(lambda: str(self.chosen) in self.settings.read_text(), what="the settings file to change")

        calls = self.session.recorded("zenity")
        self.assertEqual(len(calls), 1)
        self.assertIn("--title=Choose the CLAP install folder", calls[0])
        self.assertIn("--directory", calls[0])
        # The chooser opens at the parent of the folder the box showed, with that folder selected: zenity is
        # given its full path without a trailing separator.
        self.assertTrue(calls[0].endswith(f" --filename={self.folders[2]}"), calls[0])

        after = dict(attributes(self.settings.read_text()))
        expected = dict(attributes(self.original))
        expected["CLAP_Path"] = str(self.chosen)
        self.assertEqual([name for name, _ in attributes(self.settings.read_text())],
                         [name for name, _ in attributes(self.original)])
        self.assertEqual(after, expected)

        wait_until(lambda: self.path_shown(2) == str(self.chosen), what="the chosen folder in the CLAP box")
        self.assertEqual(best_reading(self.app.read_text(self.path_box(2)), self.folders), str(self.chosen))
        self.app.screenshot("panels-settings-chosen")

        # Back on the main screen, the CLAP row shows what the new folder holds.
        self.close_panel()
        wait_until(lambda: self.clap_row_state()[0] == "INSTALLED", what="the CLAP row installed")
        self.assertColour(self.clap_row_state()[1], blend(HIGHLIGHT2, 0.9))
        self.app.screenshot("panels-settings-main-after")

        # Opening again reads the file afresh.
        self.open_panel("SETTINGS")
        self.assertEqual(self.path_shown(2), str(self.chosen))

        # A second BROWSE for the same row selects the chosen folder.
        self.session.answer_zenity(None)
        self.app.click(*centre(self.browse(2)))
        wait_until(lambda: len(self.session.recorded("zenity")) == 2, what="the second chooser")
        self.assertTrue(self.session.recorded("zenity")[1].endswith(f" --filename={self.chosen}"))

    def test_cancelling_the_chooser_changes_nothing(self):
        # The VST3 box names a file, not a folder.
        (self.session.home / "not a folder").write_text("x")
        self.settings.write_text(self.original.replace(f"{self.session.home}/.vst3",
                                                       f"{self.session.home}/not a folder"))
        self.original = self.settings.read_text()
        self.start()
        self.open_panel("SETTINGS")
        before = self.app.screenshot()
        self.session.answer_zenity(None)
        self.app.click(*centre(self.browse(2)))
        wait_until(lambda: len(self.session.recorded("zenity")) == 1, what="the chooser")
        self.app.move_to(*centre(SETTINGS))  # where the pointer was for the first picture
        time.sleep(0.6)  # time for a write or a repaint that must not come
        self.assertEqual(self.settings.read_text(), self.original)
        self.assertSamePicture(self.app.screenshot(), before, (0, 60, 600, 480))

        # A box that names no folder opens the chooser in the home folder, with nothing selected.
        self.app.click(*centre(self.browse(0)))
        wait_until(lambda: len(self.session.recorded("zenity")) == 2, what="the chooser for VST3")
        self.assertTrue(self.session.recorded("zenity")[1].endswith(f" --filename={self.session.home}/"),
                        self.session.recorded("zenity")[1])
        time.sleep(0.4)  # time for a write that must not come
        self.assertEqual(self.settings.read_text(), self.original)

    def test_the_boxes_cannot_be_typed_into(self):
        self.start()
        self.open_panel("SETTINGS")
        before = self.app.screenshot()
        self.app.click(*centre(self.path_box(1)))
        self.app.type_text("xyz")
        self.app.display.xdotool("key", "BackSpace", "BackSpace")
        time.sleep(0.4)  # time for typed text that must not show
        # Inside the outline, which shows the focus the click gave the box.
        x, y, w, h = self.path_box(1)
        self.assertSamePicture(self.app.screenshot(), before, (x + 3, y + 3, w - 6, h - 6))
        self.assertEqual(self.path_shown(1), self.folders[1])
        self.assertEqual(self.settings.read_text(), self.original)


if __name__ == "__main__":
    unittest.main()
