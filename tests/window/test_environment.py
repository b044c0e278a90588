"""No change of the environment in the installer's process once a second thread runs: glibc's setenv,
unsetenv and putenv are unsafe beside any thread that reads the environment (the framework's, a library's
or ours). Each start is traced with ltrace; a small program shows that the check finds such a call."""

import re
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (EULA, INSTALLER, INSTALL_CENTRE, PANEL_CLOSE, SELECT_ALL_CENTRE, TOP_BAR, WindowTestCase, centre,
                     close_to, item_path, wait_until)

TRACED = "setenv+unsetenv+putenv+pthread_create"
CALL = re.compile(r"^(\d+) (?:\S+->)?(setenv|unsetenv|putenv|pthread_create)\(")
EXEC = re.compile(r"^(\d+) --- Called exec\(\) ---")


def environment_changes_after_first_thread(trace):
    """The first pthread_create of the traced process and the environment calls after it, as ltrace lines.
    A task that has called exec() runs another program from then on: its calls are not the process's."""
    other_programs = set()
    first_thread, late = None, []
    for line in trace.splitlines():
        if match := EXEC.match(line):
            other_programs.add(match.group(1))
            continue
        match = CALL.match(line)
        if not match or match.group(1) in other_programs:
            continue
        if match.group(2) == "pthread_create":
            first_thread = first_thread or line
        elif first_thread:
            late.append(line)
    return first_thread, late


def ltrace(argv, output, **popen):
    return subprocess.Popen(["ltrace", "-f", "-e", TRACED, "-o", str(output), *map(str, argv)], **popen)


# Sets the environment before its thread, after it, or not at all, then starts a program that sets its own
# (env NAME=value uses putenv after its exec).
FIXTURE = r"""
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void* run(void* arg) { return arg; }

int main(int argc, char** argv)
{
    const char* when = argc > 1 ? argv[1] : "";
    if (strcmp(when, "before") == 0)
        setenv("BK_FIXTURE", "1", 1);
    pthread_t thread;
    pthread_create(&thread, 0, run, 0);
    if (strcmp(when, "after") == 0)
        unsetenv("HOME");
    pthread_join(thread, 0);
    if (fork() == 0)
    {
        execlp("env", "env", "BK_CHILD=1", "true", (char*) 0);
        _exit(1);
    }
    wait(0);
    return 0;
}
"""


class EnvironmentCheckTests(unittest.TestCase):
    def test_the_check_finds_an_environment_change_after_a_thread_and_only_then(self):
        with tempfile.TemporaryDirectory(prefix="bk-environment-") as folder:
            folder = Path(folder)
            (folder / "fixture.c").write_text(FIXTURE)
            subprocess.run(["cc", "-pthread", "-o", str(folder / "fixture"), str(folder / "fixture.c")], check=True)
            for when, expected in [("before", []), ("never", []), ("after", ["unsetenv"])]:
                with self.subTest(when=when):
                    output = folder / f"{when}.ltrace"
                    self.assertEqual(ltrace([folder / "fixture", when], output).wait(timeout=60), 0)
                    trace = output.read_text()
                    # The child's putenv is in the trace: the check leaves it out because it follows an exec.
                    self.assertRegex(trace, r"putenv\(\"BK_CHILD=1\"\)")
                    first_thread, late = environment_changes_after_first_thread(trace)
                    self.assertIsNotNone(first_thread, trace)
                    self.assertEqual([CALL.match(line).group(2) for line in late], expected, trace)


class InstallerEnvironmentTests(WindowTestCase):
    def test_no_environment_change_after_the_first_thread(self):
        output = self.session.root / "installer.ltrace"
        traced = ltrace([INSTALLER], output, env=self.session.env(), stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: traced.poll() is None and traced.kill())

        # The installer's own process id is the trace's first; its window shows the first frame, then the
        # licence panel opens (the licence is prepared after the first frame).
        def installer_pid():
            lines = output.read_text().splitlines() if output.exists() else []
            return lines[0].split()[0] if lines else None

        pid = wait_until(installer_pid, timeout=30, what="the traced installer")
        window = wait_until(lambda: self.display.xdotool("search", "--onlyvisible", "--pid", pid,
                                                         check=False).split(), timeout=60,
                            what="the traced installer's window")[-1]
        geometry = dict(line.split("=") for line in
                        self.display.xdotool("getwindowgeometry", "--shell", window).split())
        left, top = int(geometry["X"]), int(geometry["Y"])
        wait_until(lambda: close_to(self.display.screenshot().getpixel((left + 300, top + 2)), TOP_BAR),
                   timeout=60, what="the first frame")
        def click(point):
            self.display.xdotool("mousemove", left + int(point[0]), top + int(point[1]))
            self.display.xdotool("click", 1)

        click(centre(EULA))
        wait_until(lambda: not close_to(self.display.screenshot().getpixel((left + 300, top + 2)), TOP_BAR),
                   timeout=60, what="the licence panel")
        time.sleep(1)  # what the panel sets going runs meanwhile

        # An install run has a thread of its own.
        click(centre(PANEL_CLOSE))
        wait_until(lambda: close_to(self.display.screenshot().getpixel((left + 300, top + 2)), TOP_BAR),
                   timeout=60, what="the main screen again")
        click(SELECT_ALL_CENTRE)
        click(INSTALL_CENTRE)
        wait_until(lambda: (self.session.home / item_path("LV2")).exists(), timeout=60, what="the last item")
        time.sleep(1)  # the run's end and the result view

        subprocess.run(["kill", "-TERM", pid], check=True)
        traced.wait(timeout=60)
        trace = output.read_text()
        first_thread, late = environment_changes_after_first_thread(trace)
        self.assertIsNotNone(first_thread, f"no thread in the trace:\n{trace}")
        self.assertEqual(late, [], f"environment changed after {first_thread}")


if __name__ == "__main__":
    unittest.main()
