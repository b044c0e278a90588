"""The stand-in desktop: a temporary HOME, and `xdg-open` and `zenity` stand-ins that record what the program
asked of them."""

import tempfile
from pathlib import Path

from app_driver import App
from build_facts import INSTALLER

# The variables that tell hosts where to look; sessions start without them, so that the lines are the defaults'.
HOST_PATH_VARIABLES = ("LV2_PATH", "VST_PATH", "VST2_PATH", "LXVST_PATH", "VST3_PATH", "CLAP_PATH")

STAND_IN = """#!/bin/sh
# Stand-in for the desktop's {name}: records its arguments, one call per line.
printf '%s\\n' "$*" >> "{log}"
{answer}
"""

# The stand-in zenity answers the folder written to zenity-answer, or cancels (exit 1) without one.
ZENITY_ANSWER = """if [ -s "{answer_file}" ]; then cat "{answer_file}"; exit 0; fi
exit 1"""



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
