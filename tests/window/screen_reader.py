"""The installer's words as a screen reader gets them: pyatspi on an accessibility bus of the test's own. Exact where
OCR of small screen text misreads a glyph now and then ("GB," as "GB.", ".lv2" as " WZ")."""

import os

from accessibility_bus import AccessibilityBus
from waiting import wait_until


def descendants(accessible):
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from descendants(child)


class ScreenReader:
    """One accessibility bus for a test module, and the pyatspi client on it. Sessions join it through
    `listen_in(session)`; the installers they start then show up on the bus."""

    def __init__(self):
        self.bus = AccessibilityBus()
        # The client finds the accessibility bus through this session bus, as Orca does (not through a display);
        # pyatspi reads the address once, at its import.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        os.environ.pop("DISPLAY", None)
        import pyatspi
        self.pyatspi = pyatspi

    def close(self):
        self.bus.close()

    def listen_in(self, session):
        session.extra_env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def application(self, app):
        """The accessible application of the running installer `app`, once it is on the bus."""

        def found():
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                application = desktop.getChildAtIndex(i)
                try:
                    if application is not None and application.get_process_id() == app.process.pid:
                        return application
                except Exception:  # noqa: BLE001 - an application that has just left the bus
                    continue
            return None

        return wait_until(found, timeout=20, what="the installer on the accessibility bus")

    def names(self, app):
        """The names of everything the window shows, in the tree's order."""
        return [accessible.name for accessible in descendants(self.application(app))]

    def text_of(self, app, name):
        """All the text of the one object named `name` (a text box), through its text interface."""

        def found():
            matches = [a for a in descendants(self.application(app)) if a.name == name]
            return matches[0] if len(matches) == 1 else None

        return wait_until(found, what=f"one {name!r} in the tree").queryText().getText(0, -1)

    def names_when(self, app, predicate, what, timeout=10.0):
        """The names, once `predicate(names)` holds."""

        def matching():
            names = self.names(app)
            return names if predicate(names) else None

        return wait_until(matching, timeout=timeout, what=what)

