"""One running installer and its window, driven by real X input and read back as screenshots."""

import os
import signal
import subprocess
import time

from PIL import ImageChops
from Xlib import X, display as xdisplay, protocol

from build_facts import ARTIFACTS
from layout import INSTALL_CENTRE, START, TOP_BAR
from ocr import read_line, read_text
from pixels import close_to
from shared_memory import remove_shared_memory_of
from waiting import TIMEOUT_SCALE, wait_until


class App:
    """One running installer process and its top-level window."""

    def __init__(self, session, argv, user=None):
        self.session = session
        self.display = session.display
        # How long an input waits for the window to hold still (seconds); a test that drives a window it knows to
        # be animating (a run's progress) sets it to 0 and waits on its own states.
        self.settle_limit = 1.0
        identity = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        self.process = subprocess.Popen(argv, env=session.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True, **identity)
        # The window is ready to drive once it shows the main screen's first frame (the blue top bar).
        self.window = wait_until(self._find_painted_window, timeout=30, what="the installer's first frame")
        self.settled_screenshot()

    def _find_painted_window(self):
        window = self._find_window()
        if window is None:
            return None
        self.window = window
        try:
            # The screen is square; a window held at another size shows it centred, at its largest.
            _, _, width, height = self.geometry()
            side = min(width, height)
            painted = close_to(self.pixel((width - side) // 2 + side // 2, (height - side) // 2 + 2), TOP_BAR)
            return window if painted and self._exists(window) else None
        except (AssertionError, ValueError, IndexError):
            return None  # gone or not yet mapped

    def _exists(self, window):
        return subprocess.run(["xdotool", "getwindowname", str(window)], env=self.display.env(),
                              capture_output=True).returncode == 0

    def _find_window(self):
        if self.process.poll() is not None:
            raise AssertionError(f"installer exited early with {self.process.returncode}: "
                                 f"{self.process.stderr.read().decode(errors='replace')}")
        out = self.display.xdotool("search", "--onlyvisible", "--pid", self.process.pid, check=False)
        windows = out.split()
        if not windows:
            return None
        return max(windows, key=int)  # the newest

    def geometry(self):
        """x, y, width, height of the client area on the screen (inside any window manager's frame)."""
        connection = xdisplay.Display(self.display.name)
        try:
            window = connection.create_resource_object("window", int(self.window))
            size = window.get_geometry()
            origin = window.translate_coords(connection.screen().root, 0, 0)
            return -origin.x, -origin.y, size.width, size.height
        except Exception as error:  # a window that has gone away
            raise AssertionError(f"window {self.window} is not available: {error}")
        finally:
            connection.close()

    def title(self):
        return self.display.xdotool("getwindowname", self.window)

    def move_to(self, x, y):
        """Moves the pointer to (x, y) of the client area, and waits until the server has it there and the window
        has drawn what the move brings (a hover look, a help line)."""
        left, top, _, _ = self.geometry()
        target = (left + int(x), top + int(y))
        self.display.xdotool("mousemove", *target)
        wait_until(lambda: self.display.pointer() == target, what=f"the pointer at {target}")
        self._settle()

    def click(self, x, y, button=1):
        self.move_to(x, y)
        self._input("click", button)

    def press(self, x, y):
        self.move_to(x, y)
        self._input("mousedown", 1)

    def release(self):
        self._input("mouseup", 1)

    def shift_click_uninstall(self):
        """Holds Shift over the 600 px window until the install control reads UNINSTALL, then clicks it."""
        self.move_to(300, 560)
        self.key_down("shift")
        try:
            wait_until(lambda: read_line(self.screenshot(), START.caption_box()) == "UNINSTALL", what="UNINSTALL")
            self.click(*INSTALL_CENTRE)
        finally:
            self.key_up("shift")

    def click_centre(self, rect):
        x, y, w, h = rect
        self.click(x + w / 2, y + h / 2)

    def key_down(self, key):
        self._input("keydown", key)

    def key_up(self, key):
        self._input("keyup", key)

    def type_text(self, text):
        self._input("type", "--delay", 20, text)

    def resize(self, width, height):
        self._input("windowsize", self.window, width, height)

    def _input(self, *xdotool_args):
        """One input through xdotool (confirmed by a round trip to the server), then a wait until the window has
        drawn what it brings: the tests then wait on the particular state they look for."""
        self.display.xdotool(*xdotool_args)
        self._settle()

    def _settle(self, limit=None):
        """Waits until two screenshots a tenth of a second apart agree, for at most `limit` seconds (the app's
        `settle_limit` unless given): a window that animates (a run's progress) never agrees with itself, and is
        left to the test's own wait."""
        limit = self.settle_limit if limit is None else limit
        if limit <= 0:
            return
        try:
            previous = self.screenshot()
            deadline = time.monotonic() + limit * TIMEOUT_SCALE
            while time.monotonic() < deadline:
                time.sleep(0.1)
                current = self.screenshot()
                if current.size == previous.size and ImageChops.difference(current, previous).getbbox() is None:
                    return
                previous = current
        except AssertionError:
            pass  # the input closed the window

    def screenshot(self, name=None):
        """The client area as an RGB image; kept under the artefacts folder when named."""
        x, y, w, h = self.geometry()
        image = self.display.screenshot().crop((x, y, x + w, y + h))
        # The installer sends a repaint to the server one rectangle at a time, and a picture taken between
        # two of them shows half a frame; two pictures in a row that agree do not.
        for _ in range(50):
            again = self.display.screenshot().crop((x, y, x + w, y + h))
            if ImageChops.difference(image, again).getbbox() is None:
                break
            image = again
        if name:
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            image.save(ARTIFACTS / f"{name}.png")
        return image

    def screenshot_when(self, predicate, what, timeout=10.0):
        """The first screenshot for which `predicate(image)` holds: a repaint brings what is waited for."""

        def matching():
            image = self.screenshot()
            return image if predicate(image) else None

        return wait_until(matching, timeout=timeout, what=what)

    def settled_screenshot(self, timeout=5.0):
        """A screenshot once the window has stopped changing for a while: a change that shows one part
        first (a panel's title) can bring the rest with the next repaint."""
        previous = self.screenshot()
        deadline = time.monotonic() + timeout * TIMEOUT_SCALE
        while True:
            time.sleep(0.1)
            current = self.screenshot()
            if current.size == previous.size and ImageChops.difference(current, previous).getbbox() is None:
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"the window kept changing for {timeout * TIMEOUT_SCALE}s")
            previous = current
        return current

    def pixel(self, x, y, image=None):
        return (image or self.screenshot()).getpixel((int(x), int(y)))

    def read_text(self, rect=None, image=None):
        """The text a person reads in `rect` (x, y, width, height) of the window."""
        return read_text(image or self.screenshot(), rect)

    def request_close(self):
        """What a window manager sends when its close button is clicked: WM_DELETE_WINDOW."""
        connection = xdisplay.Display(self.display.name)
        try:
            window = connection.create_resource_object("window", int(self.window))
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
            connection.sync()  # the server has handled the request before the connection closes
        finally:
            connection.close()

    def frame_geometry(self):
        """x, y, width, height of the window manager's frame around the client (the client itself
        when no window manager runs)."""
        connection = xdisplay.Display(self.display.name)
        try:
            root = connection.screen().root
            window = connection.create_resource_object("window", int(self.window))
            while True:
                parent = window.query_tree().parent
                if parent.id == root.id:
                    break
                window = parent
            geometry = window.get_geometry()
            return geometry.x, geometry.y, geometry.width, geometry.height
        finally:
            connection.close()

    def size_hints(self):
        connection = xdisplay.Display(self.display.name)
        try:
            return connection.create_resource_object("window", int(self.window)).get_wm_normal_hints()
        finally:
            connection.close()

    def is_running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=10):
        timeout *= TIMEOUT_SCALE
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            stacks = subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-ex", "thread apply all bt 15"],
                                    capture_output=True, text=True).stdout
            raise AssertionError(f"the installer did not exit within {timeout}s; its threads:\n{stacks[-5000:]}")

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            remove_shared_memory_of(self.process.pid)

    def stderr_after_kill(self):
        """Everything the installer wrote to standard error, once it has been ended."""
        self.kill()
        return self.process.stderr.read().decode(errors="replace")
