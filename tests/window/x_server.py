"""Xvfb servers, the window managers on them, and the desktop's scale published as XSETTINGS."""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from PIL import ImageGrab
from Xlib import X, display as xdisplay

from build_facts import ARTIFACTS
from waiting import wait_until


def xvfb_display_numbers():
    """The display numbers to try, from BK_XVFB_DISPLAYS ("first-last"); [None] lets Xvfb choose."""
    numbers = os.environ.get("BK_XVFB_DISPLAYS", "")
    if not numbers:
        return [None]
    first, _, last = numbers.partition("-")
    return list(range(int(first), int(last or first) + 1))


class Display:
    """An Xvfb server on a free display number, and optionally a window manager on it."""

    def __init__(self, size=(1280, 1024), window_manager=None):
        # Xvfb takes the first free display number, or the first free one of BK_XVFB_DISPLAYS ("85-89") on a
        # machine whose other display numbers belong to someone else.
        for number in xvfb_display_numbers():
            read_fd, write_fd = os.pipe()
            # -noreset: by default the server resets whenever its last client leaves, closing any connection that
            # arrives meanwhile; an installer that met this would die of SIGPIPE before drawing. A desktop's
            # server always has clients.
            self.xvfb = subprocess.Popen(
                ["Xvfb", *([f":{number}"] if number is not None else []), "-displayfd", str(write_fd), "-screen",
                 "0", f"{size[0]}x{size[1]}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            with os.fdopen(read_fd) as pipe:
                started = pipe.readline().strip()
            if started:
                break
            self.xvfb.kill()  # that number is taken
            self.xvfb.wait()
        else:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{started}"
        self._connection = None
        self.window_manager = None
        try:
            if window_manager:
                self._start_window_manager(window_manager)
        except BaseException:
            # A window manager that never took the screen must not leave its Xvfb (and the lock and socket
            # Xvfb keeps under /tmp) behind.
            self.close()
            raise

    def _start_window_manager(self, window_manager):
        # What the window manager says is kept with the artefacts: a display it never manages is hard
        # to tell apart from an installer that never shows its window.
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        log_path = ARTIFACTS / f"{window_manager}-display{self.name[1:]}.log"

        def start_window_manager():
            with open(log_path, "ab") as log:
                return subprocess.Popen([window_manager], env=self.env(), stdout=log, stderr=log)

        self.window_manager = start_window_manager()

        def managed():
            # A window manager that could not yet open the display (seen with matchbox on a busy
            # machine) has given up at once: it is started again.
            if self.window_manager.poll() is not None:
                self.window_manager = start_window_manager()
                return False
            return self.has_window_manager()

        wait_until(managed, timeout=30, interval=0.2, what=f"{window_manager} to manage the screen")
        self._wait_until_windows_are_managed(window_manager)

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.name
        return env

    def has_window_manager(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                             capture_output=True, text=True).stdout
        return "window id" in out

    def _wait_until_windows_are_managed(self, window_manager):
        """A window manager announces itself before it handles requests, and a window mapped in between
        (seen with openbox under load) is never managed: it stays unmapped at 1 x 1. Probe windows, a fresh
        one each second, show when the window manager has started to take windows into frames."""
        connection = xdisplay.Display(self.name)
        root = connection.screen().root
        probes = []

        def framed():
            if not probes or time.monotonic() - probes[-1][1] > 1.0:
                probe = root.create_window(0, 0, 1, 1, 0, connection.screen().root_depth)
                probe.map()
                connection.sync()
                probes.append((probe, time.monotonic()))
            return any(probe.query_tree().parent.id != root.id for probe, _ in probes)

        try:
            wait_until(framed, timeout=20, what=f"{window_manager} to frame a window")
            for probe, _ in probes:
                probe.destroy()
            connection.sync()
        finally:
            connection.close()

    def round_trip(self):
        """Returns once the server has handled every request made so far, the input of an xdotool that has
        exited included: GetInputFocus on a connection of the harness's own."""
        if self._connection is None:
            self._connection = xdisplay.Display(self.name)
        self._connection.get_input_focus()

    def pointer(self):
        """Where the pointer is on the screen."""
        self.round_trip()
        reply = self._connection.screen().root.query_pointer()
        return reply.root_x, reply.root_y

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
        # Whatever xdotool sent, the server has handled before the caller looks at its effects.
        self.round_trip()
        return result.stdout.strip()

    def screenshot(self):
        return ImageGrab.grab(xdisplay=self.name).convert("RGB")

    def close(self):
        if self._connection is not None:
            try:
                self._connection.close()
            except Exception:  # noqa: BLE001 - a server that a test ended first
                pass
            self._connection = None
        for process in (self.window_manager, self.xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()


def publish_scale(display, factor):
    """Starts xsettingsd publishing Gdk/WindowScalingFactor `factor` (and the DPI that goes with it) on `display`,
    as GNOME and others do on HiDPI monitors; returns the function that stops it. Pair it with a window manager that
    publishes _NET_WORKAREA, which the framework reads before it looks at the outputs."""
    folder = Path(tempfile.mkdtemp(prefix="bk-xsettings-"))
    (folder / "xsettingsd.conf").write_text(f"Gdk/WindowScalingFactor {factor}\nGdk/UnscaledDPI 98304\n"
                                            f"Xft/DPI {98304 * factor}\n")
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    log = open(ARTIFACTS / f"xsettingsd-display{display.name[1:]}.log", "ab")
    xsettings = subprocess.Popen(["xsettingsd", "-c", str(folder / "xsettingsd.conf")], env=display.env(),
                                 stdout=log, stderr=log)

    def stop():
        xsettings.terminate()
        xsettings.wait(5)
        log.close()
        shutil.rmtree(folder, ignore_errors=True)

    # xsettingsd publishes once it owns the selection _XSETTINGS_S0.
    connection = xdisplay.Display(display.name)
    try:
        selection = connection.intern_atom("_XSETTINGS_S0")
        wait_until(lambda: connection.get_selection_owner(selection) != X.NONE, what="xsettingsd to publish")
    except BaseException:
        stop()
        raise
    finally:
        connection.close()
    return stop
