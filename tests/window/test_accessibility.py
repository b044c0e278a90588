"""The window as a screen reader meets it: the installer on the accessibility bus of at-spi2-core (its bus
launcher on a session bus of the test's own), read and driven through pyatspi, the client library Orca reads
with. No pointer is used; keys only where the focus is the point."""

import os
import unittest
from pathlib import Path

from screen_reader import descendants
from test_run_progress import FolderLock
from harness import (FORMATS, ROWS, TIMEOUT_SCALE, AccessibilityBus, WindowTestCase, cache_value, centre, item_path,
                     wait_until)

APPLICATION = "Plugin Manager"
EXTRAS = {
    "EULA": "Click to read End-User License Agreement",
    "MANUAL": "Click to open product manual in your web browser",
    "WEBSITE": "Click to open product page on the Brannock website",
    "SUPPORT": "Email and Discord support",
    "SETTINGS": "Click to set the install folder for each format",
    "CHANGES": "Click to view release notes",
}
# The keyboard's order, as Tab walks it from no focus.
TAB_ORDER = ("VST3, not installed", "CLAP, not installed", "LV2, not installed", "VST2, not installed", "SELECT ALL",
             "INSTALL")

pyatspi = None
GLib = None
bus = None


def setUpModule():
    global pyatspi, GLib, bus
    bus = AccessibilityBus()
    # The client finds the accessibility bus through this session bus, as Orca does (not through a display).
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    os.environ.pop("DISPLAY", None)
    import pyatspi as client
    from gi.repository import GLib as glib
    pyatspi, GLib = client, glib


def tearDownModule():
    if bus is not None:
        bus.close()


def pump():
    """Delivers the events that have arrived to the listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def states_of(accessible):
    return set(accessible.getState().getStates())


class Events:
    """The events of one kind the installer sends, as a listener receives them."""

    def __init__(self, kind):
        self.kind = kind
        self.received = []
        pyatspi.Registry.registerEventListener(self._record, kind)

    def _record(self, event):
        try:
            name = event.source.name
        except Exception:  # noqa: BLE001 - an object gone since; the event still counts
            name = None
        self.received.append((event.type, name, event.detail1))

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._record, self.kind)

    def wait_for(self, predicate, what, timeout=10.0):
        def seen():
            pump()
            return predicate(self.received)
        wait_until(seen, timeout=timeout * TIMEOUT_SCALE, what=f"{what}; received {self.received}")


class AccessibilityTest(WindowTestCase):
    window_manager = "openbox"

    def start(self):
        self.session.extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        app = self.session.start()
        self.application = wait_until(lambda: self._find_application(app.process.pid), timeout=20 * TIMEOUT_SCALE,
                                      what="the installer on the accessibility bus")
        return app

    @staticmethod
    def _find_application(pid):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            try:
                if application is not None and application.get_process_id() == pid:
                    return application
            except Exception:  # noqa: BLE001 - an application that has just left the bus
                continue
        return None

    def frame(self):
        frames = [child for child in descendants(self.application) if child.getRole() == pyatspi.ROLE_FRAME]
        self.assertEqual(len(frames), 1, [f.name for f in frames])
        return frames[0]

    def control(self, name, role=None, within=None):
        """The one object named `name` (of `role`) in the window, waited for."""
        def found():
            matches = [a for a in descendants(within or self.application)
                       if a.name == name and (role is None or a.getRole() == role)]
            return matches[0] if len(matches) == 1 else None
        return wait_until(found, timeout=10 * TIMEOUT_SCALE, what=f"one {name!r} in the tree")

    def act(self, accessible, preferred=("toggle", "click")):
        action = accessible.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        index = next(names.index(name) for name in preferred if name in names)
        self.assertTrue(action.doAction(index), f"{accessible.name}: {names[index]}")

    def wait_state(self, accessible, state, present=True, what=None):
        wait_until(lambda: (state in states_of(accessible)) == present, timeout=10 * TIMEOUT_SCALE,
                   what=what or f"{accessible.name} {'with' if present else 'without'} {pyatspi.stateToString(state)}")

    def test_the_application_and_every_control_with_name_role_and_state(self):
        app = self.start()
        self.assertEqual(self.application.name, APPLICATION)
        self.assertEqual(self.application.getRole(), pyatspi.ROLE_APPLICATION)
        frame = self.frame()
        self.assertEqual(frame.name, app.title())
        self.assertIn(pyatspi.STATE_SHOWING, states_of(frame))

        usable = {pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE, pyatspi.STATE_SHOWING, pyatspi.STATE_VISIBLE,
                  pyatspi.STATE_FOCUSABLE}
        cases = [(f"{name}, not installed", pyatspi.ROLE_TOGGLE_BUTTON, f"Select to install {name}") for name in
                 FORMATS]
        cases += [("SELECT ALL", pyatspi.ROLE_PUSH_BUTTON, None), ("INSTALL", pyatspi.ROLE_PUSH_BUTTON, None)]
        cases += [(name, pyatspi.ROLE_PUSH_BUTTON, help_text) for name, help_text in EXTRAS.items()]
        for name, role, description in cases:
            with self.subTest(control=name):
                control = self.control(name, role, within=frame)
                states = states_of(control)
                self.assertLessEqual(usable, states, [pyatspi.stateToString(s) for s in states])
                self.assertNotIn(pyatspi.STATE_FOCUSED, states)
                if role == pyatspi.ROLE_TOGGLE_BUTTON:
                    self.assertIn(pyatspi.STATE_CHECKABLE, states)
                    self.assertNotIn(pyatspi.STATE_CHECKED, states)
                if description is not None:
                    self.assertEqual(control.description, description)
                self.assertTrue(control.queryAction().nActions >= 1)
                # Where it is on the screen: inside the window.
                x, y, w, h = control.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
                self.assertGreater(w * h, 0)
                self.assertTrue(0 <= x and 0 <= y and x + w <= 600 and y + h <= 600, (x, y, w, h))
        # What is not on the screen is not in the tree: no result, no panel, no progress.
        for accessible in descendants(frame):
            self.assertNotIn(accessible.getRole(), (pyatspi.ROLE_DIALOG, pyatspi.ROLE_PROGRESS_BAR))
            self.assertNotIn(accessible.name, ("SUCCESS!", "FAILED", "UNINSTALL"))

    def test_the_vst3_row_then_install_by_their_actions_install_exactly_the_vst3(self):
        self.start()
        checked = Events("object:state-changed:checked")
        self.addCleanup(checked.close)
        row = self.control("VST3, not installed", pyatspi.ROLE_TOGGLE_BUTTON)
        self.act(row)
        self.wait_state(row, pyatspi.STATE_CHECKED)
        checked.wait_for(lambda got: ("object:state-changed:checked", "VST3, not installed", 1) in got,
                         "the VST3 row's checked event")
        self.assertNotIn(pyatspi.STATE_CHECKED, states_of(self.control("CLAP, not installed")))

        self.act(self.control("INSTALL", pyatspi.ROLE_PUSH_BUTTON), preferred=("click",))
        self.control("SUCCESS!")
        home = self.session.home
        self.assertTrue((home / item_path("VST3")).exists())
        for name in FORMATS[1:]:
            self.assertFalse((home / item_path(name)).exists(), name)
        # The rows and the install control have left the screen, and so the tree.
        names = {accessible.name for accessible in descendants(self.application)}
        self.assertFalse(names & {"INSTALL", "SELECT ALL", "VST3, installed", "VST3, not installed"}, names)

    def test_a_waiting_run_is_a_progress_bar_with_its_line_and_value(self):
        self.start()
        lock = FolderLock(self.session.home / ".vst3")
        self.addCleanup(lock.release)
        self.act(self.control("VST3, not installed", pyatspi.ROLE_TOGGLE_BUTTON))
        self.wait_state(self.control("VST3, not installed"), pyatspi.STATE_CHECKED)
        self.act(self.control("INSTALL", pyatspi.ROLE_PUSH_BUTTON), preferred=("click",))
        progress = self.control("Waiting for another installer to finish in ~/.vst3", pyatspi.ROLE_PROGRESS_BAR)
        value = progress.queryValue()
        self.assertEqual((value.minimumValue, value.currentValue, value.maximumValue), (0.0, 0.0, 1.0))
        lock.release()
        self.control("SUCCESS!")
        self.assertFalse(any(a.getRole() == pyatspi.ROLE_PROGRESS_BAR for a in descendants(self.application)))

    def test_select_all_checks_every_row(self):
        self.start()
        checked = Events("object:state-changed:checked")
        self.addCleanup(checked.close)
        self.act(self.control("SELECT ALL", pyatspi.ROLE_PUSH_BUTTON), preferred=("click",))
        for name in FORMATS:
            with self.subTest(row=name):
                self.wait_state(self.control(f"{name}, not installed"), pyatspi.STATE_CHECKED)
        checked.wait_for(lambda got: {n for kind, n, on in got if on == 1} >= {f"{f}, not installed" for f in FORMATS},
                         "a checked event from every row")

    def test_a_listener_hears_of_a_row_the_pointer_selects(self):
        # A change made with the pointer reaches a listener, which asks nothing of the tree meanwhile.
        app = self.start()
        checked = Events("object:state-changed:checked")
        self.addCleanup(checked.close)
        app.click(*centre(ROWS["CLAP"]))
        checked.wait_for(lambda got: ("object:state-changed:checked", "CLAP, not installed", 1) in got,
                         "the CLAP row's checked event")
        app.click(*centre(ROWS["CLAP"]))
        checked.wait_for(lambda got: ("object:state-changed:checked", "CLAP, not installed", 0) in got,
                         "the CLAP row's unchecked event")

    def test_tab_moves_the_focus_and_each_step_is_announced(self):
        app = self.start()
        focus = Events("object:state-changed:focused")
        self.addCleanup(focus.close)
        for step, name in enumerate(TAB_ORDER, start=1):
            app.display.xdotool("key", "--window", str(app.window), "Tab")
            focus.wait_for(lambda got, name=name: [n for _, n, on in got if on == 1][-1:] == [name],
                           f"focus on {name!r} after Tab {step}")
            self.assertIn(pyatspi.STATE_FOCUSED, states_of(self.control(name)))
        gained = [n for kind, n, on in focus.received if on == 1]
        self.assertEqual(gained, list(TAB_ORDER))
        # The one it left says so too.
        self.assertIn(("object:state-changed:focused", TAB_ORDER[-2], 0), focus.received)

    def test_the_licence_reads_through_the_text_interface_and_close_takes_the_panel_away(self):
        self.start()
        children = Events("object:children-changed")
        self.addCleanup(children.close)
        self.act(self.control("EULA", pyatspi.ROLE_PUSH_BUTTON), preferred=("click",))
        dialog = self.control("LICENSE AGREEMENT", pyatspi.ROLE_DIALOG)
        children.wait_for(lambda got: any(kind == "object:children-changed:add" for kind, _, _ in got),
                          "the panel's arrival")
        texts = [a for a in descendants(dialog) if "Text" in pyatspi.listInterfaces(a)]
        self.assertEqual(len(texts), 1, [(t.name, t.getRoleName()) for t in texts])
        text = texts[0].queryText()
        licence = Path(cache_value("BK_LICENCE_FILE")).read_text(encoding="utf-8").rstrip("\n")
        self.assertEqual(text.characterCount, len(licence))
        self.assertEqual(text.getText(0, -1), licence)
        first_line = licence.split("\n", 1)[0] + "\n"
        self.assertEqual(text.getTextAtOffset(5, pyatspi.TEXT_BOUNDARY_LINE_START), (first_line, 0, len(first_line)))
        self.assertEqual(text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_WORD_START)[0], "IMPORTANT ")
        self.assertIn(pyatspi.STATE_READ_ONLY, states_of(texts[0]))

        self.act(self.control("Close", pyatspi.ROLE_PUSH_BUTTON, within=dialog), preferred=("click",))
        wait_until(lambda: not any(a.getRole() == pyatspi.ROLE_DIALOG for a in descendants(self.application)),
                   timeout=10 * TIMEOUT_SCALE, what="the panel gone from the tree")
        self.control("EULA", pyatspi.ROLE_PUSH_BUTTON)


def bridge_threads(pid):
    tasks = Path(f"/proc/{pid}/task")
    return [task for task in tasks.iterdir() if (task / "comm").read_text().strip() == "bk-atspi"]


class NoBusTest(WindowTestCase):
    def test_without_a_session_bus_the_bridge_never_starts(self):
        app = self.session.start()  # the harness gives it no bus
        app.settled_screenshot()
        self.assertEqual(bridge_threads(app.process.pid), [])
        self.assertFalse((self.session.home / ".dbus").exists())

    def test_with_one_the_bridge_runs_on_a_thread_of_its_own(self):
        self.session.extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        app = self.session.start()
        wait_until(lambda: len(bridge_threads(app.process.pid)) == 1, timeout=10 * TIMEOUT_SCALE,
                   what="the bridge's thread")


if __name__ == "__main__":
    unittest.main()
