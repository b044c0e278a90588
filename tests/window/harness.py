"""Drives the real installer in a real X11 window.

Each Session has its own Xvfb display (optionally with a window manager), its own temporary HOME
and stand-in `xdg-open` and `zenity` scripts early in PATH that record what the program asked the
desktop to do. Pointer and key events are real X events sent with xdotool; screenshots are read
back from the X server.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from PIL import Image, ImageChops, ImageGrab, ImageOps
from Xlib import X, display as xdisplay, protocol

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import build_config  # noqa: E402

BUILD_DIR = Path(os.environ.get("BK_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
INSTALLER = Path(os.environ.get("BK_INSTALLER", BUILD_DIR / "bk_installer"))
ARTIFACTS = Path(os.environ.get("BK_ARTIFACTS", BUILD_DIR / "test-artifacts"))
# The files the build embedded, defaults or a maker's, one path a line.
RESOURCE_LIST = BUILD_DIR / "bk_resources" / "resource-files.txt"

# The program's palette as it shows on screen (opaque colours; blend() makes the translucent ones).
DARK1 = (0x11, 0x11, 0x11)
DARK2 = (0x17, 0x17, 0x17)
LIGHT1 = (0xF5, 0xF5, 0xF5)
LIGHT2 = (0xAA, 0xA6, 0xA6)
GREEN = (0x86, 0xCF, 0x7A)   # colorHighlight1
BLUE = (0x00, 0x94, 0xD8)    # colorHighlight2
YELLOW = (0xD3, 0xC5, 0x5F)  # colorHighlight3
ORANGE = (0xE0, 0x8A, 0x2A)  # colorHighlight4
TOP_BAR = BLUE

# The places of the main screen and its panels in layout units, a hundredth of the window's side: x, y, width,
# height. The one table of them: every window test takes its places from here, in units or, through Screen, in
# pixels at a window size.
MAIN_SCREEN = {
    "EULA": (4, 74, 16, 4),
    "MANUAL": (4, 79, 16, 4),
    "WEBSITE": (21, 74, 16, 4),
    "SUPPORT": (21, 79, 16, 4),
    "SETTINGS": (38, 74, 16, 4),
    "CHANGES": (38, 79, 16, 4),
    # The rows' grid is not in format order: VST2 sits bottom right.
    "VST3": (4, 30, 45, 10),
    "CLAP": (51, 30, 45, 10),
    "LV2": (4, 42, 45, 10),
    "VST2": (51, 42, 45, 10),
    "SELECT_ALL": (77, 22, 19, 5),
    "INSTALL": (86, 73.5, 10, 10),
    # Painted only: the product's name and the version line under it.
    "TITLE": (4, 7.3, 80, 10),
    "VERSION": (4, 15.3, 63, 5.4),
    # After a run: the area of its icon, and the lines of text under it.
    "RESULT_ICON": (16, 40, 68, 14),
    "SUCCESS_LINE": (4, 57.5, 92, 8.7),
    "FAILED_LINE": (4, 51, 92, 8.7),
    "FAILED_FORMATS_LINE": (4, 60, 92, 3.2),
    "FAILED_REASON_LINE": (4, 63, 92, 3.2),
}
FORMATS = ("VST3", "VST2", "CLAP", "LV2")
# After an install, one line (3 units high) per folder that some plug-in host does not search stands at the foot
# of the rows' area, and the rest of the result view moves up by as much. SELECT ALL and INSTALL into the default
# folders give one: Ardour does not look in ~/.vst.
HOST_LINE_HEIGHT = 3
HOST_LINES_AFTER_SELECT_ALL = 1
# The variables that tell hosts where to look; sessions start without them, so that the lines are the defaults'.
ACCESSIBILITY_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
HOST_PATH_VARIABLES = ("LV2_PATH", "VST_PATH", "VST2_PATH", "LXVST_PATH", "VST3_PATH", "CLAP_PATH")


def result_place(name, host_lines=0):
    """A place of the result view (a name in MAIN_SCREEN) when `host_lines` lines about hosts stand under it."""
    x, y, w, h = MAIN_SCREEN[name]
    return x, y - HOST_LINE_HEIGHT * host_lines, w, h


def host_line_place(index, count):
    """The place of the host line `index` (from 0) of `count`, at the foot of the rows' area (which ends at 66)."""
    return 4, 66 - HOST_LINE_HEIGHT * (count - index), 92, HOST_LINE_HEIGHT
PANEL = {
    "CLOSE": (88, 1.5, 8, 8),
    "TITLE": (2, 1, 70, 7),
    # The support panel's tiles.
    "DISCORD": (10, 15, 10, 10),
    "MAIL": (10, 35, 10, 10),
}
# The settings panel: one row a format, 8.5 units apart, each with its name, path box and BROWSE button, and under
# the box a line (2.5 units high) that says which hosts do not look in the folder.
SETTINGS_ROW_TOP, SETTINGS_ROW_STEP, SETTINGS_ROW_HEIGHT, SETTINGS_HOST_LINE_HEIGHT = 16, 8.5, 5, 2.5
SETTINGS_COLUMNS = {"NAME": (4, 16), "PATH": (22, 56), "BROWSE": (80, 16), "HOSTS": (22, 74)}


def settings_row_place(row, column):
    """The place in units of `column` (NAME, PATH, BROWSE or HOSTS) in the settings panel's row `row` (0 to 3)."""
    x, width = SETTINGS_COLUMNS[column]
    top = SETTINGS_ROW_TOP + row * SETTINGS_ROW_STEP
    if column == "HOSTS":
        return x, top + SETTINGS_ROW_HEIGHT, width, SETTINGS_HOST_LINE_HEIGHT
    return x, top, width, SETTINGS_ROW_HEIGHT


def centre(rect, scale=1.0, origin=(0, 0)):
    """The middle of a rectangle (x, y, width, height), scaled, then moved by `origin`."""
    x, y, w, h = rect
    return origin[0] + (x + w / 2) * scale, origin[1] + (y + h / 2) * scale


def corners(rect):
    """left, top, right, bottom of a rectangle (x, y, width, height)."""
    x, y, w, h = rect
    return x, y, x + w, y + h


class Screen:
    """Points and rectangles of the main screen and its panels in pixels, at one window side."""

    def __init__(self, side=600):
        self.side = side
        self.u = side / 100

    def at(self, x, y):
        return x * self.u, y * self.u

    def rect(self, place):
        """A place (a name in MAIN_SCREEN or units) in whole pixels, rounded as the layout rounds it."""
        units = MAIN_SCREEN[place] if isinstance(place, str) else place
        return tuple(round(v * self.u) for v in units)

    def box(self, place):
        """left, top, right, bottom of a place (a name in MAIN_SCREEN or units), unrounded."""
        units = MAIN_SCREEN[place] if isinstance(place, str) else place
        return corners(tuple(v * self.u for v in units))

    def row_fill_point(self, name):
        """Right of the row's texts, between the name and the state line."""
        x, y, _, _ = MAIN_SCREEN[name]
        return self.at(x + 40, y + 5)

    def row_edge_points(self, name):
        """A point on the row's top edge and one just above it, where the outline alone can reach."""
        x, y, _, _ = MAIN_SCREEN[name]
        top = round(y * self.u)
        return (x + 22) * self.u, top, (x + 22) * self.u, top - 1

    def row_state_box(self, name):
        """The state line: the bottom 2.55 units of the text box (the row reduced by 1.5, moved right by 10)."""
        x, y, _, h = MAIN_SCREEN[name]
        return self.box((x + 11.5, y + h - 4.5, 25, 3.2))

    def pill_point(self, name):
        """Just inside the pill's left end, clear of its label."""
        x, y, _, h = MAIN_SCREEN[name]
        return self.at(x + 0.7, y + h / 2)

    def shows_run_result(self, image):
        """Whether the rows and SELECT ALL have given way to a run's result. A run still in progress shows its
        progress where the rows were, under SELECT ALL."""
        return all(close_to(image.getpixel(tuple(map(int, point))), DARK1)
                   for point in (self.row_fill_point("VST3"), self.pill_point("SELECT_ALL")))

    def empty_spot(self):
        """Between the rows and the extras, where no control is."""
        return self.at(50, 60)

    def caption_box(self):
        """The caption under the install pill."""
        x, y, w, h = MAIN_SCREEN["INSTALL"]
        return self.box((x - 2, y + h + 0.5, w + 4, 3.2))


# The main screen at its start size, 600 x 600 (unit 6), in pixels.
START = Screen(600)
EULA, MANUAL, WEBSITE, SUPPORT, SETTINGS, CHANGES = (
    START.rect(name) for name in ("EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES"))
ROWS = {name: START.rect(name) for name in FORMATS}
SELECT_ALL = START.rect("SELECT_ALL")
INSTALL = START.rect("INSTALL")
SELECT_ALL_CENTRE = centre(SELECT_ALL)
INSTALL_CENTRE = centre(INSTALL)
PANEL_CLOSE = START.rect(PANEL["CLOSE"])
EMPTY_SPOT = START.empty_spot()


def product_identity(build_dir=BUILD_DIR):
    """The maker, product, version and plug-in IDs a build was configured with (its product-identity.txt)."""
    return build_config.product_identity(build_dir)


def items_of(shown_name):
    """Each format's folder under the home, item name and embedded archive, for the product shown as `shown_name`."""
    return {"VST3": (".vst3", f"{shown_name}.vst3", "vst3.zip"), "VST2": (".vst", f"{shown_name}.so", "vst.zip"),
            "CLAP": (".clap", f"{shown_name}.clap", "clap.zip"), "LV2": (".lv2", f"{shown_name}.lv2", "lv2.zip")}


# The items of the product this build installs.
ITEMS = items_of(product_identity()["BK_PRODUCT_SHOWN_NAME"])


def item_path(name, items=ITEMS):
    """Where format `name`'s item lies below the home folder."""
    folder, item, _ = items[name]
    return f"{folder}/{item}"


# The sanitized build runs several times slower: scripts/test-sanitized stretches every wait by this factor.
TIMEOUT_SCALE = float(os.environ.get("BK_TIMEOUT_SCALE", "1"))

STAND_IN = """#!/bin/sh
# Stand-in for the desktop's {name}: records its arguments, one call per line.
printf '%s\\n' "$*" >> "{log}"
{answer}
"""

# The stand-in zenity answers the folder written to zenity-answer, or cancels (exit 1) without one.
ZENITY_ANSWER = """if [ -s "{answer_file}" ]; then cat "{answer_file}"; exit 0; fi
exit 1"""


def embedded_file(name):
    """The file the build embedded under the resource file name `name`: the default or the maker's."""
    for line in RESOURCE_LIST.read_text().splitlines():
        if Path(line).name == name:
            return Path(line)
    raise AssertionError(f"{name} is not in {RESOURCE_LIST}")


def cache_value(name, default=""):
    """A variable of the build's CMake cache, or `default` where the build has none."""
    return build_config.cache_values(BUILD_DIR).get(name, default)


# The maker's addresses this build was configured with (cmake/Product.cmake sets every one of them).
PRODUCT_PAGE = (f"https://{build_config.cache_value(BUILD_DIR, 'BK_WEBSITE_HOST')}"
                f"{build_config.cache_value(BUILD_DIR, 'BK_PRODUCT_PAGE_PATH')}")
DISCORD_INVITE = build_config.cache_value(BUILD_DIR, "BK_DISCORD_INVITE")
SUPPORT_MAIL = build_config.cache_value(BUILD_DIR, "BK_SUPPORT_MAIL")


def is_makers_file(name):
    """Whether the build took `name` from a maker's folder (BK_RESOURCE_OVERRIDE_DIR) instead of the defaults."""
    override = cache_value("BK_RESOURCE_OVERRIDE_DIR")
    if not override:
        return False
    return embedded_file(name).resolve().is_relative_to((BUILD_DIR / override).resolve())


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    timeout *= TIMEOUT_SCALE
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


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

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
        return result.stdout.strip()

    def screenshot(self):
        return ImageGrab.grab(xdisplay=self.name).convert("RGB")

    def close(self):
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


class AccessibilityBus:
    """A session bus, and at-spi2-core's accessibility bus announced on it as a desktop session has it."""

    def __init__(self):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            self.close()
            raise AssertionError("dbus-daemon gave no address")
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "AT_SPI_BUS_ADDRESS")}
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        self.launcher = subprocess.Popen([ACCESSIBILITY_BUS_LAUNCHER, "--launch-immediately"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self._has_owner("org.a11y.Bus", env), timeout=20, what="the accessibility bus launcher")

    @staticmethod
    def _has_owner(name, env):
        reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                               env=env, capture_output=True, text=True)
        return reply.returncode == 0 and "boolean true" in reply.stdout

    def close(self):
        for process in (getattr(self, "launcher", None), self.daemon):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class Session:
    """A temporary HOME with stand-in desktop scripts, on one display. close() ends its installers and removes
    the folder, read-only parts included."""

    def __init__(self, display, name):
        self.display = display
        self._folder = tempfile.TemporaryDirectory(prefix=f"bk-{name}-", ignore_cleanup_errors=True)
        self.root = Path(self._folder.name)
        self.home = self.root / "home"
        self.home.mkdir()
        self.bin = self.root / "bin"
        self.bin.mkdir()
        self.logs = self.root / "logs"
        self.logs.mkdir()
        self.zenity_answer_file = self.root / "zenity-answer"
        self._write_stand_in("xdg-open", "")
        self._write_stand_in("zenity", ZENITY_ANSWER.format(answer_file=self.zenity_answer_file))
        self.apps = []
        # Variables every installer of this session is started with, on top of the display's.
        self.extra_env = {}

    def _write_stand_in(self, name, answer):
        path = self.bin / name
        path.write_text(STAND_IN.format(name=name, log=self.logs / name, answer=answer))
        path.chmod(0o755)

    def env(self):
        env = self.display.env()
        env["HOME"] = str(self.home)
        env["PATH"] = f"{self.bin}:{env.get('PATH', '/usr/bin:/bin')}"
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR", *HOST_PATH_VARIABLES,
                    "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"):
            env.pop(key, None)
        # No session bus unless a test brings its own: none is autolaunched (which would leave ~/.dbus in the
        # home), and the installer stays off any accessibility bus of the machine it runs on.
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        env.update(self.extra_env)
        return env

    def recorded(self, name):
        """The calls the program made to the stand-in `name`, one argument string per call."""
        log = self.logs / name
        return log.read_text().splitlines() if log.exists() else []

    def answer_zenity(self, folder):
        self.zenity_answer_file.write_text(f"{folder}\n" if folder else "")

    def start(self, args=(), installer=INSTALLER, user=None):
        """`user`: a numeric user id to run the installer as (the test runs as root); its group is the same id."""
        app = App(self, [str(installer), *map(str, args)], user=user)
        self.apps.append(app)
        return app

    def close(self):
        for app in self.apps:
            app.kill()
        self._folder.cleanup()


class App:
    """One running installer process and its top-level window."""

    def __init__(self, session, argv, user=None):
        self.session = session
        self.display = session.display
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
        """Moves the pointer to (x, y) of the client area."""
        left, top, _, _ = self.geometry()
        self.display.xdotool("mousemove", left + int(x), top + int(y))
        time.sleep(0.1)

    def click(self, x, y, button=1):
        self.move_to(x, y)
        self.display.xdotool("click", button)
        time.sleep(0.15)

    def press(self, x, y):
        self.move_to(x, y)
        self.display.xdotool("mousedown", 1)
        time.sleep(0.15)

    def release(self):
        self.display.xdotool("mouseup", 1)
        time.sleep(0.15)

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
        self.display.xdotool("keydown", key)
        time.sleep(0.15)

    def key_up(self, key):
        self.display.xdotool("keyup", key)
        time.sleep(0.15)

    def type_text(self, text):
        self.display.xdotool("type", "--delay", 20, text)

    def resize(self, width, height):
        self.display.xdotool("windowsize", self.window, width, height)
        time.sleep(0.4)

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


def shared_memory_of(pid):
    """The ids of the System V shared memory segments that process `pid` made and that are not marked for removal
    (a marked one goes once the last process using it, the X server, lets go)."""
    try:
        segments = Path("/proc/sysvipc/shm").read_text().splitlines()[1:]
    except OSError:
        return []
    shm_dest = 0o1000
    fields = [segment.split() for segment in segments]  # key shmid perms size cpid ...
    return [int(f[1]) for f in fields if len(f) > 4 and int(f[4]) == pid and not int(f[2], 8) & shm_dest]


def remove_shared_memory_of(pid):
    """Marks for removal the System V shared memory that the killed process `pid` made for its window's image.
    The framework marks the segment for removal only when it destroys the image, so each killed installer left
    one behind until the machine restarted; after a few thousand, none could be made, and every framework window
    on the machine fell back to sending its image through the X connection."""
    libc = ctypes.CDLL(None, use_errno=True)
    ipc_rmid = 0
    for shmid in shared_memory_of(pid):
        libc.shmctl(shmid, ipc_rmid, None)


def close_to(actual, expected, tolerance=3):
    return all(abs(a - e) <= tolerance for a, e in zip(actual[:3], expected[:3]))


def count_colour(image, box, colour, tolerance=30):
    """How many pixels in `box` (left, top, right, bottom) of an image are near `colour`."""
    return sum(1 for p in image.crop(tuple(round(v) for v in box)).getdata() if close_to(p, colour, tolerance))


def blend(colour, alpha, background=(0x11, 0x11, 0x11)):
    """A translucent colour as it shows over the window's background."""
    return tuple(round(b + alpha * (c - b)) for c, b in zip(colour, background))


def read_line(image, box, scale=5):
    """The one line of text in `box` of a screenshot, read by OCR, with runs of white space made single. Small screen
    text is scaled up, stretched to full contrast and turned dark on light first: OCR reads it far better."""
    crop = image.crop(tuple(int(round(v)) for v in box)).convert("L")
    crop = ImageOps.autocontrast(crop.resize((crop.width * scale, crop.height * scale), Image.LANCZOS))
    if crop.getpixel((0, 0)) < 128:
        crop = ImageOps.invert(crop)
    crop = ImageOps.expand(crop, border=20, fill=255)
    with tempfile.NamedTemporaryFile(suffix=".png") as file:
        crop.save(file.name)
        out = subprocess.run(["tesseract", file.name, "-", "--psm", "7"], capture_output=True, text=True).stdout
    return " ".join(out.split())


class WindowTestCase(unittest.TestCase):
    """One display per test class; one temporary HOME per test."""

    window_manager = None

    @classmethod
    def setUpClass(cls):
        cls.display = Display(window_manager=cls.window_manager)
        cls.addClassCleanup(cls.display.close)

    def setUp(self):
        self.session = self.open_session(self.id().split(".")[-1])

    def open_session(self, name):
        """A session that is closed when the test ends, also when a later step of setUp fails."""
        session = Session(self.display, name)
        self.addCleanup(session.close)
        return session

    def assertColour(self, actual, expected, tolerance=3, msg=None):
        if not close_to(actual, expected, tolerance):
            self.fail(msg or f"colour {actual[:3]} is not {expected[:3]} (+-{tolerance})")

    def assertText(self, image, box, expected, msg=None):
        """OCR misreads a glyph now and then at one scale; the text passes when one of three scales reads it."""
        readings = []
        for scale in (5, 6, 4):
            readings.append(read_line(image, box, scale))
            if readings[-1] == expected:
                return
        self.fail(f"{msg + ': ' if msg else ''}read {readings}, expected {expected!r}")

    def waitColour(self, app, point, expected, tolerance=3, what=None, timeout=5.0):
        """Waits for a repaint to bring the expected colour to `point`; fails with the last colour seen."""
        deadline = time.monotonic() + timeout * TIMEOUT_SCALE
        while True:
            actual = app.pixel(*point)
            if close_to(actual, expected, tolerance):
                return
            if time.monotonic() > deadline:
                self.fail(f"{what or 'pixel'} at {point}: colour {actual[:3]} is not {tuple(expected[:3])} "
                          f"(+-{tolerance})")
            time.sleep(0.05)


def read_text(image, rect=None):
    """Optical character recognition of light text on a dark ground, one string with line breaks."""
    if rect:
        x, y, w, h = rect
        image = image.crop((x, y, x + w, y + h))
    grey = ImageOps.invert(image.convert("L"))
    grey = grey.resize((grey.width * 3, grey.height * 3), Image.LANCZOS)
    with tempfile.NamedTemporaryFile(suffix=".png") as file:
        grey.save(file.name)
        result = subprocess.run(["tesseract", file.name, "-", "--psm", "6"], capture_output=True, text=True,
                                check=True)
    return result.stdout.strip()


def load_image(path):
    return Image.open(path).convert("RGB")
