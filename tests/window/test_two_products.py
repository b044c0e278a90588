"""Installers of several products, built from this one source tree with nothing but cache variables, in one home.

Besides this build's product the tests run two more installers that tests/products/ builds: another maker's
(Fernhill's Oakleaf2 1.0.0, with a licence and addresses of its own) and a second product of this build's maker
whose name holds an underscore (Oak_leaf). Each shows its own product, keeps its maker's settings file, and
leaves the other products' items alone.
"""

import hashlib
import re
import stat
import unittest
from pathlib import Path
from urllib.parse import parse_qs

from harness import (BUILD_DIR, EULA, FORMATS, HOST_LINES_AFTER_SELECT_ALL, INSTALL_CENTRE, INSTALLER, PANEL,
                     PANEL_CLOSE, SELECT_ALL_CENTRE, SETTINGS, START, SUPPORT, TOP_BAR, WindowTestCase, centre,
                     close_to, item_path, items_of, product_identity, read_line, result_place, settings_row_place,
                     wait_until)
import build_config  # noqa: E402  (on the path through harness)
from test_panels import attributes, best_reading, words

PRODUCTS_DIR = BUILD_DIR / "products"
LICENCE_BOX = (24, 72, 552, 120)
PANEL_TITLE_BOX = (12, 6, 560, 84)
DISCORD_TILE, MAIL_TILE = START.rect(PANEL["DISCORD"]), START.rect(PANEL["MAIL"])
VST3_SETTINGS_ROW = 0
SETTINGS_NOTE_BOX = START.rect((4, 50, 92, 10))


class Product:
    """One installer and what its build was configured with."""

    def __init__(self, build_dir, installer=None):
        self.build_dir = Path(build_dir)
        self.installer = installer or self.build_dir / "bk_installer"
        identity = product_identity(self.build_dir)
        self.maker = identity["BK_MAKER_NAME"]
        self.shown_name = identity["BK_PRODUCT_SHOWN_NAME"]
        self.version = identity["BK_PRODUCT_VERSION"]
        self.items = items_of(self.shown_name)
        self.cache = build_config.cache_values(self.build_dir)
        self.licence = Path(self.cache["BK_LICENCE_FILE"]).read_text(encoding="utf-8")

    def item(self, home, name, folders=None):
        """Where format `name`'s item lies: in the home's folder for it, or in `folders`[name] when given."""
        if folders and name in folders:
            return folders[name] / self.items[name][1]
        return home / item_path(name, self.items)

    def settings_file(self, home):
        return home / "Music" / self.maker / "PluginManagerSettings.txt"

    def licence_opening(self):
        """The licence's first three words, as the panel's first line shows them."""
        return " ".join(self.licence.split()[:3])


THIS = Product(BUILD_DIR, INSTALLER)
FERNHILL = Product(PRODUCTS_DIR / "fernhill-oakleaf2")
SAME_MAKER = Product(PRODUCTS_DIR / "same-maker-oak_leaf")


def tree(root):
    """Every path below `root`: its kind, permission bits, modification time and, for files, a digest of the bytes."""
    result = {}
    for path in sorted([root, *root.rglob("*")]):
        info = path.lstat()
        digest = hashlib.sha256(path.read_bytes()).hexdigest() if stat.S_ISREG(info.st_mode) else None
        result[str(path.relative_to(root))] = (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode),
                                               info.st_mtime_ns, digest)
    return result


class ProductsTestCase(WindowTestCase):
    def setUp(self):
        # A short HOME, so that its paths fit into the settings panel's boxes.
        self.session = self.open_session("tp")
        self.home = self.session.home

    def start(self, product):
        app = self.session.start(installer=product.installer)
        image = app.screenshot(f"two-products-{product.shown_name}-start")
        self.assertTitle(image, product.shown_name.upper())
        self.assertText(image, START.box("VERSION"), f"Version {product.version} for Linux", "version line")
        return app

    def assertReads(self, image, box, expected, what, normalise=lambda text: text):
        """Small text on a coloured row (a version of narrow digits: "v1.0.0") can need a larger scale than the
        harness's three before OCR reads it."""
        readings = []
        for scale in (5, 6, 4, 7, 8):
            readings.append(normalise(read_line(image, box, scale)))
            if readings[-1] == expected:
                return
        self.fail(f"{what}: read {readings}, expected {expected!r}")

    def assertTitle(self, image, expected):
        """OCR reads the gap before a digit in the title's typeface as a space ("OAKLEAF 2"), which is not taken
        for one; a space between letters is."""
        self.assertReads(image, START.box("TITLE"), expected, "title", lambda text: re.sub(r" (?=\d)", "", text))

    def open_panel(self, app, command, title):
        app.click(*centre(command))
        wait_until(lambda: title in words(app.read_text(PANEL_TITLE_BOX)), timeout=20, what=f"the {title} panel")
        return app.settled_screenshot()

    def close_panel(self, app):
        app.click(*centre(PANEL_CLOSE))
        wait_until(lambda: close_to(app.pixel(300, 2), TOP_BAR), what="the main screen again")

    def assertRowState(self, app, name, expected):
        self.assertReads(app.settled_screenshot(), START.row_state_box(name), expected, f"the {name} row")

    def install_all(self, app, product, folders=None):
        app.click(*SELECT_ALL_CENTRE)
        app.click(*INSTALL_CENTRE)
        wait_until(lambda: all(product.item(self.home, name, folders).exists() for name in FORMATS),
                   what=f"{product.shown_name}'s four items")
        app.move_to(300, 560)
        # A VST3 folder of the user's own is one more folder that the hosts do not search.
        host_lines = HOST_LINES_AFTER_SELECT_ALL + (1 if folders and "VST3" in folders else 0)
        # The last item is in place a moment before the run ends and its result shows.
        app.screenshot_when(START.shows_run_result, "the result view", timeout=30)
        self.assertText(app.settled_screenshot(), START.box(result_place("SUCCESS_LINE", host_lines)), "SUCCESS!")

    def uninstall_all(self, app, product):
        """Shift+UNINSTALL with every installed row selected, as they start."""
        app.shift_click_uninstall()
        wait_until(lambda: not any(product.item(self.home, name).exists() for name in FORMATS),
                   what=f"{product.shown_name}'s items gone")
        app.move_to(300, 560)
        app.screenshot_when(START.shows_run_result, "the result view", timeout=30)
        self.assertText(app.settled_screenshot(), START.box("SUCCESS_LINE"), "SUCCESS!")


class TwoMakersInOneHome(ProductsTestCase):

    def test_each_installer_shows_its_own_product_licence_and_maker(self):
        for product, other in ((THIS, FERNHILL), (FERNHILL, THIS)):
            with self.subTest(product.shown_name):
                app = self.start(product)

                self.open_panel(app, EULA, "LICENSE AGREEMENT")
                licence = words(app.read_text(LICENCE_BOX, app.screenshot(f"two-products-{product.shown_name}-eula")))
                self.assertIn(product.licence_opening(), licence)
                self.assertNotIn(other.licence_opening(), licence)
                self.close_panel(app)

                image = self.open_panel(app, SUPPORT, "DISCORD")
                app.screenshot(f"two-products-{product.shown_name}-support")
                self.assertIn(f"{product.maker} Discord is a vibrant community",
                              words(app.read_text((132, 90, 420, 90), image)))
                about = words(app.read_text((60, 342, 480, 200), image))
                self.assertIn(f"ABOUT {product.maker.upper()} PLUGIN MANAGER", about)
                self.assertIn(f"The {product.maker} Plugin Manager", about)
                # The copyright line after its sign and years.
                self.assertIn(product.cache["BK_COPYRIGHT_LINE"].split(" ", 2)[2], about)
                self.assertNotIn(other.maker, about)

                app.click(*centre(DISCORD_TILE))
                app.click(*centre(MAIL_TILE))
                wait_until(lambda: len(self.session.recorded("xdg-open")) == 2, what="the two links")
                discord, mail = self.session.recorded("xdg-open")
                self.assertEqual(discord, product.cache["BK_DISCORD_INVITE"])
                self.assertTrue(mail.startswith(f"mailto:{product.cache['BK_SUPPORT_MAIL']}?subject="), mail)
                query = parse_qs(mail.split("?", 1)[1])
                self.assertEqual(query["subject"], [f"{product.shown_name} help"])
                self.assertTrue(query["body"][0].startswith(f"Product: {product.shown_name} {product.version}\n"))
                self.session.logs.joinpath("xdg-open").unlink()
                app.kill()
        self.assertNotEqual(THIS.cache["BK_SUPPORT_MAIL"], FERNHILL.cache["BK_SUPPORT_MAIL"])

    def test_both_install_side_by_side_each_with_its_makers_settings_and_one_uninstall_leaves_the_other(self):
        # A home where both makers' installers have run before: each has its settings folder.
        for product in (THIS, FERNHILL):
            product.settings_file(self.home).parent.mkdir(parents=True)

        app = self.start(THIS)
        self.install_all(app, THIS)
        app.kill()
        brannock_settings = tree(THIS.settings_file(self.home).parent)
        self.assertIn(f"all {THIS.maker} installers", THIS.settings_file(self.home).read_text())

        # The other maker's installer does not count this product's items as its own, writes its own settings
        # file with its own note, and leaves the first maker's folder as it was.
        app = self.start(FERNHILL)
        for name in FORMATS:
            self.assertRowState(app, name, "NOT INSTALLED")
        self.install_all(app, FERNHILL)
        app.kill()
        self.assertEqual(tree(THIS.settings_file(self.home).parent), brannock_settings)
        fernhill_settings = dict(attributes(FERNHILL.settings_file(self.home).read_text()))
        note = fernhill_settings.pop("Important_Note:")
        self.assertIn("all Fernhill installers", note)
        self.assertIn("any Fernhill product", note)
        self.assertNotIn(THIS.maker, note)
        self.assertEqual(fernhill_settings, {"CLAP_Path": f"{self.home}/.clap", "VST3_Path": f"{self.home}/.vst3",
                                             "VST2_Path": f"{self.home}/.vst", "LV2_Path": f"{self.home}/.lv2"})

        # Both products' items lie side by side in the same four folders.
        for name in FORMATS:
            folder = THIS.item(self.home, name).parent
            self.assertEqual(folder, FERNHILL.item(self.home, name).parent)
            self.assertEqual(sorted(p.name for p in folder.iterdir()),
                             sorted([THIS.items[name][1], FERNHILL.items[name][1]]), name)

        # Shift+UNINSTALL in this product's installer removes its items alone: the other's stay, byte for byte,
        # untouched, and its installer still finds them.
        others = {name: tree(FERNHILL.item(self.home, name)) for name in FORMATS}
        app = self.start(THIS)
        self.assertRowState(app, "VST3", f"v{THIS.version} INSTALLED")
        self.uninstall_all(app, THIS)
        app.kill()
        for name in FORMATS:
            self.assertEqual(tree(FERNHILL.item(self.home, name)), others[name], name)
        app = self.start(FERNHILL)
        self.assertRowState(app, "VST3", f"v{FERNHILL.version} INSTALLED")
        app.kill()
        # This product's own uninstall took its record of what it had installed; the rest is as it was.
        record = f"{THIS.cache['BK_PRODUCT_NAME']}.installed.json"
        self.assertIn(record, brannock_settings)
        unchanged = {path: entry for path, entry in brannock_settings.items() if path not in (".", record)}
        after = tree(THIS.settings_file(self.home).parent)
        self.assertEqual({path: entry for path, entry in after.items() if path != "."}, unchanged)


class TwoProductsOfOneMaker(ProductsTestCase):

    def test_a_folder_chosen_in_one_is_the_folder_the_other_uses_at_its_next_start(self):
        self.assertEqual(SAME_MAKER.maker, THIS.maker)
        settings = THIS.settings_file(self.home)
        settings.parent.mkdir(parents=True)
        chosen = self.home / "Shared" / "VST3"
        chosen.mkdir(parents=True)

        # The product whose name holds an underscore shows it, and names its items, with a space.
        self.assertEqual(SAME_MAKER.shown_name, SAME_MAKER.cache["BK_PRODUCT_NAME"].replace("_", " "))
        app = self.start(SAME_MAKER)
        self.assertTrue(settings.exists(), "the settings file written at the first start")
        image = self.open_panel(app, SETTINGS, "SETTINGS")
        self.assertIn(f"Destinations used by all {THIS.maker} installers",
                      words(app.read_text(SETTINGS_NOTE_BOX, image)))
        self.session.answer_zenity(chosen)
        app.click(*centre(START.rect(settings_row_place(VST3_SETTINGS_ROW, "BROWSE"))))
        wait_until(lambda: dict(attributes(settings.read_text()))["VST3_Path"] == str(chosen),
                   what="the chosen folder in the settings file")
        self.close_panel(app)
        self.install_all(app, SAME_MAKER, {"VST3": chosen})
        app.kill()
        self.assertEqual(sorted(p.name for p in chosen.iterdir()), ["Oak leaf.vst3"])
        for name, item in (("VST2", ".vst/Oak leaf.so"), ("CLAP", ".clap/Oak leaf.clap"),
                           ("LV2", ".lv2/Oak leaf.lv2/libOak_leaf.so")):
            self.assertTrue((self.home / item).is_file(), item)
        self.assertFalse((self.home / ".vst3").exists())
        shared_settings = settings.read_bytes()

        # The other product of the same maker shows the chosen folder and installs into it.
        app = self.start(THIS)
        image = self.open_panel(app, SETTINGS, "SETTINGS")
        app.screenshot("two-products-same-maker-settings")
        seen = words(app.read_text(START.rect(settings_row_place(VST3_SETTINGS_ROW, "PATH")), image))
        self.assertEqual(best_reading(seen, [str(chosen), f"{self.home}/.vst3"]), str(chosen), seen)
        self.close_panel(app)
        self.install_all(app, THIS, {"VST3": chosen})
        app.kill()
        self.assertEqual(sorted(p.name for p in chosen.iterdir()), ["Oak leaf.vst3", f"{THIS.shown_name}.vst3"])
        self.assertFalse((self.home / ".vst3").exists())

        # Another maker's installer keeps its own folders: no settings folder of its own here, so the defaults,
        # and the shared file stays as it was. Its install makes its maker's folder for its record alone.
        app = self.start(FERNHILL)
        self.install_all(app, FERNHILL)
        app.kill()
        self.assertEqual(sorted(p.name for p in (self.home / ".vst3").iterdir()), [f"{FERNHILL.shown_name}.vst3"])
        self.assertEqual([p.name for p in FERNHILL.settings_file(self.home).parent.iterdir()],
                         [f"{FERNHILL.cache['BK_PRODUCT_NAME']}.installed.json"])
        self.assertEqual(settings.read_bytes(), shared_settings)


if __name__ == "__main__":
    unittest.main()
