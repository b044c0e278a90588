"""The installer's processor use while it sits idle under openbox: at its start size of 600 x 600, then
maximised (a size the window manager imposes and the window keeps), then fullscreen. For each: the clock
ticks of processor time the process used over the same quiet stretch, how often its threads woke (the
voluntary context switches: a timer's tick is one), and how often the window was moved or
resized meanwhile. Keeps a screenshot of each in build/test-artifacts/. Prints figures; asserts nothing.

Usage: bench_idle.py [seconds per state] [installer]"""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "window"))
from harness import ARTIFACTS, INSTALLER, Display, Session, wait_until  # noqa: E402
from test_window import change_wm_state, configure_events  # noqa: E402

MAXIMISED = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
FULLSCREEN = ("_NET_WM_STATE_FULLSCREEN",)


def ticks(pid):
    """User and system clock ticks the process has used so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wakeups(pid):
    """Voluntary context switches over all of the process's threads so far: each sleep it woke from."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            status = (task / "status").read_text()
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
        total += int(status.split("voluntary_ctxt_switches:", 1)[1].split()[0])
    return total


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    installer = Path(sys.argv[2]) if len(sys.argv) > 2 else INSTALLER
    screen = Display(window_manager="openbox")
    session = Session(screen, "bench-idle")
    try:
        app = session.start(installer=installer)
        pid = app.process.pid
        hertz = os.sysconf("SC_CLK_TCK")
        print(f"{'state':<12}{'size':>12}{'ticks':>8}{'CPU':>10}{'wakeups':>10}{'resizes':>10}   ({seconds:g} s each, "
              f"{hertz} ticks a second)")
        for name, states in (("600 x 600", ()), ("maximised", MAXIMISED), ("fullscreen", FULLSCREEN)):
            if states:
                change_wm_state(screen.name, app.window, True, *states)
                wait_until(lambda: app.geometry()[2] > 1000, what=f"the {name} window")
            app.settled_screenshot()
            time.sleep(1.0)
            before, woken_before = ticks(pid), wakeups(pid)
            resizes = configure_events(screen.name, app.window, seconds)
            used, woken = ticks(pid) - before, wakeups(pid) - woken_before
            width, height = app.geometry()[2:]
            app.screenshot(f"bench-idle-{name.replace(' ', '')}")
            print(f"{name:<12}{f'{width} x {height}':>12}{used:>8}{used / hertz / seconds * 100:>9.2f}%{woken:>10}{resizes:>10}")
            if states:
                change_wm_state(screen.name, app.window, False, *states)
                wait_until(lambda: app.geometry()[2:] == (600, 600), what="the window back at 600 x 600")
        print(f"screenshots: {ARTIFACTS}/bench-idle-*.png")
    finally:
        session.close()
        screen.close()


if __name__ == "__main__":
    main()
