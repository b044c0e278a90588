"""A session bus with at-spi2-core's accessibility bus on it, as a desktop session has them."""

import os
import shutil
import subprocess
import tempfile

from waiting import wait_until

ACCESSIBILITY_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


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
        # The launcher puts the accessibility bus's socket at one path a user (at-spi/bus in the runtime folder):
        # two buses of tests running at once would take each other's socket, and the first to end would remove
        # it under the other. Each bus has a runtime folder of its own.
        self.runtime_folder = tempfile.mkdtemp(prefix="bk-a11y-")
        env["XDG_RUNTIME_DIR"] = self.runtime_folder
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
        if getattr(self, "runtime_folder", None):
            shutil.rmtree(self.runtime_folder, ignore_errors=True)
