"""The installer in a Wayland session, the default on current Ubuntu and Fedora desktops: it runs through
Xwayland. Sway (headless, software rendering) is the compositor; grim takes its screenshots, and clicks come
from the compositor's virtual-pointer protocol (wayland_pointer.py)."""

import glob
import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from PIL import Image

from harness import (ARTIFACTS, DARK1, FORMATS, GREEN, TOP_BAR, YELLOW, Screen, WindowTestCase, close_to, item_path,
                     wait_until)
from test_scale_two import assert_main_screen_at
from wayland_pointer import WaylandPointer

NOBODY = 65534


class XwaylandScreen:
    """Xwayland in a headless sway session, in the shape the harness's Session and App use: its X display,
    and screenshots of the whole output (grim), whose pixels are the X screen's (one output at 0, 0)."""

    def __init__(self, name, wayland_env):
        self.name = name
        self.wayland_env = wayland_env

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.name
        return env

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
        return result.stdout.strip()

    def screenshot(self):
        with tempfile.NamedTemporaryFile(suffix=".png") as file:
            subprocess.run(["grim", file.name], env=self.wayland_env, check=True, capture_output=True)
            return Image.open(file.name).convert("RGB")


OUTPUT = (1280, 1024)


class UnderSway(WindowTestCase):
    """Sway refuses to run as root: the test runs it as an unprivileged user, headless, with Xwayland; the
    installer, started by the test, reaches Xwayland as any X client does."""

    @classmethod
    def setUpClass(cls):
        folder = Path(tempfile.mkdtemp(prefix="bk-sway-"))
        cls.addClassCleanup(shutil.rmtree, folder, True)
        runtime, home = folder / "runtime", folder / "home"
        runtime.mkdir(mode=0o700)
        home.mkdir()
        (folder / "config").write_text(
            "xwayland enable\n"
            f"output HEADLESS-1 resolution {OUTPUT[0]}x{OUTPUT[1]} position 0 0\n"
            "default_border none\n"
            f"exec env > {home}/session-env\n")
        identity = {}
        if os.geteuid() == 0:
            os.chmod(folder, 0o755)
            for path in (runtime, home):
                os.chown(path, NOBODY, NOBODY)
            identity = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
        env = {"HOME": str(home), "XDG_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin",
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        log = open(ARTIFACTS / "sway.log", "wb")
        cls.addClassCleanup(log.close)
        sway = subprocess.Popen(["sway", "-c", str(folder / "config")], env=env, stdout=log, stderr=log,
                                start_new_session=True, **identity)

        def stop():
            sway.terminate()
            try:
                sway.wait(10)
            except subprocess.TimeoutExpired:
                sway.kill()
                sway.wait()

        cls.addClassCleanup(stop)

        def session_env():
            if sway.poll() is not None:
                raise AssertionError(f"sway ended with {sway.returncode}; see {ARTIFACTS / 'sway.log'}")
            path = home / "session-env"
            text = path.read_text() if path.exists() else ""
            values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
            return values if "DISPLAY" in values and "WAYLAND_DISPLAY" in values else None

        values = wait_until(session_env, timeout=30, what="the sway session")
        cls.wayland_env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), WAYLAND_DISPLAY=values["WAYLAND_DISPLAY"],
                               SWAYSOCK=glob.glob(str(runtime / "sway-ipc.*.sock"))[0])
        cls.display = XwaylandScreen(values["DISPLAY"], cls.wayland_env)
        if identity:
            # Xwayland lets in the session's own user only; that user lets in this one too (xhost
            # +si:localuser:root), so that the installer and the test's X clients can connect.
            grant = ("from Xlib import X, display\n"
                     "d = display.Display()\n"
                     f"d.change_hosts(X.HostInsert, 5, b'localuser\\0{pwd.getpwuid(os.geteuid()).pw_name}')\n"
                     "d.sync()\n")
            subprocess.run(["/usr/bin/python3", "-c", grant], env=dict(env, DISPLAY=values["DISPLAY"]), check=True,
                           **identity)
        # The session's one pointer, made before the installer starts: a headless seat has none.
        cls.pointer = WaylandPointer(str(runtime), values["WAYLAND_DISPLAY"])
        cls.addClassCleanup(cls.pointer.close)

    def window_rect(self):
        """The installer's window as sway lays it out: x, y, width, height on the output."""
        tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], env=self.wayland_env, capture_output=True,
                                         text=True, check=True).stdout)
        found = []

        def walk(node):
            if node.get("shell") == "xwayland" and node.get("name") == "bk_installer":
                found.append(node["rect"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(tree)
        return (found[0]["x"], found[0]["y"], found[0]["width"], found[0]["height"]) if found else None

    def click(self, x, y):
        self.pointer.click(x, y, OUTPUT)
        time.sleep(0.2)

    def test_first_frame_and_select_all_install_through_xwayland(self):
        app = self.session.start()
        rect = wait_until(self.window_rect, what="the installer's window in sway's tree")
        x0, y0, width, height = rect
        image = app.settled_screenshot()
        app.screenshot("desktops-sway-first-frame")
        # Sway tiles the window across the output; the square screen sits centred in it at its largest, and
        # the top bar runs across the whole window.
        side = min(width, height)
        left, top = x0 + (width - side) // 2, y0 + (height - side) // 2
        screen = Screen(side)
        full = self.display.screenshot()
        full.save(ARTIFACTS / "desktops-sway-output.png")
        assert_main_screen_at(self, full, screen, (left, top))
        for x in (x0, x0 + width - 1):
            self.assertColour(full.getpixel((x, top + 1)), TOP_BAR, msg=f"top bar at x {x}")
        self.assertEqual(image.size, (width, height), "the X window is the one sway shows")

        # The pointer of the Wayland seat, through the compositor into Xwayland.
        sx, sy = screen.pill_point("SELECT_ALL")
        self.click(left + sx, top + sy)
        outline_x, outline_y, _, _ = screen.row_edge_points("VST3")
        wait_until(lambda: close_to(self.display.screenshot().getpixel((int(left + outline_x), int(top + outline_y))),
                                    YELLOW, 40), what="every row selected")
        ix, iy = screen.pill_point("INSTALL")
        self.click(left + ix, top + iy)
        rx, ry = screen.row_fill_point("VST3")
        wait_until(lambda: close_to(self.display.screenshot().getpixel((int(left + rx), int(top + ry))), DARK1),
                   timeout=60, what="the success view")
        for name in FORMATS:
            self.assertTrue((self.session.home / item_path(name)).exists(), name)
        result = self.display.screenshot()
        result.save(ARTIFACTS / "desktops-sway-installed.png")
        l, t, r, b = screen.box("RESULT_ICON")
        icon = result.crop((int(left + l), int(top + t), int(left + r), int(top + b)))
        self.assertGreater(sum(1 for p in icon.getdata() if close_to(p, GREEN, 30)), 500, "the success icon")


if __name__ == "__main__":
    unittest.main()
