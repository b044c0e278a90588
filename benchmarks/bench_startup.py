"""Start-up to the first painted frame under Xvfb: the installer against a bare JUCE window from the same
build, run in turns. The first frame is the moment a known pixel of the window shows its painted colour
(the installer's blue top bar, the bare window's fill), read straight from the X server.

Two ways of watching, each over its own runs:
- on damage: the pixel is read each time the X server reports that the screen changed (its DAMAGE
  extension), so the watcher sleeps in between and takes no processor time from the program it times;
- polling: the pixel is read every millisecond, as this benchmark first did. Each read is a round trip
  through the X server, which with the watcher itself keeps part of the machine's two cores busy while the
  program starts.
Prints medians; asserts nothing.

With --accessibility-bus every program starts on a session bus of its own with at-spi2-core's accessibility bus
on it, as on a desktop where a screen reader may run (the installer's bridge then connects and registers).

Usage: bench_startup.py [--accessibility-bus] [runs] [another installer to time in the same turns]"""

import os
import select
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "window"))
from harness import AccessibilityBus, Display, Session, remove_shared_memory_of  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402
from Xlib.ext import damage  # noqa: E402

BUILD_DIR = Path(os.environ.get("BK_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SCREEN = (1280, 1024)
SIDE = 600
# Both windows are centred on the screen at 600 x 600; the probe is 2 pixels into the top bar.
PROBE = ((SCREEN[0] - SIDE) // 2 + 300, (SCREEN[1] - SIDE) // 2 + 2)
PROGRAMS = {
    "installer": (BUILD_DIR / "bk_installer", (0x00, 0x94, 0xD8)),
    "bare JUCE window": (BUILD_DIR / "benchmarks" / "bk_bare_window", (0x20, 0xC0, 0x60)),
}


def probe(connection):
    data = connection.screen().root.get_image(PROBE[0], PROBE[1], 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return data[2], data[1], data[0]  # BGRX


def wait_for_damage(connection):
    """Sleeps until the X server reports a change of the screen (or 50 ms have passed). A report that came in with
    the last read of the pixel ends the wait at once: the change it reports may be the frame."""
    if not connection.pending_events():
        select.select([connection.fileno()], [], [], 0.05)
    while connection.pending_events():
        connection.next_event()


def wait_a_millisecond(connection):
    time.sleep(0.001)


WATCHERS = {"on damage": wait_for_damage, "polling": wait_a_millisecond}


def first_frame_seconds(session, connection, program, colour, wait):
    start = time.monotonic()
    process = subprocess.Popen([str(program)], env=session.env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        while True:
            if all(abs(a - b) <= 2 for a, b in zip(probe(connection), colour)):
                return time.monotonic() - start
            if time.monotonic() - start > 20:
                raise RuntimeError(f"{program} showed no frame within 20 s")
            wait(connection)
    finally:
        process.kill()
        process.wait()
        remove_shared_memory_of(process.pid)
        while probe(connection) == colour:
            time.sleep(0.01)


def main():
    arguments = [argument for argument in sys.argv[1:] if argument != "--accessibility-bus"]
    runs = int(arguments[0]) if arguments else 9
    # A second installer (another build, or this one with a step left out) timed in the same turns.
    if len(arguments) > 1:
        PROGRAMS["other installer"] = (Path(arguments[1]), PROGRAMS["installer"][1])
    bus = AccessibilityBus() if "--accessibility-bus" in sys.argv[1:] else None
    screen = Display(size=SCREEN)
    session = Session(screen, "bench")
    if bus is not None:
        session.extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    connection = xdisplay.Display(screen.name)
    connection.damage_query_version()
    connection.screen().root.damage_create(damage.DamageReportRawRectangles)
    connection.flush()
    times = {(watcher, name): [] for watcher in WATCHERS for name in PROGRAMS}
    # Both programs use a second core when one is free (the installer inflates the framework's Unicode table on
    # a thread of its own, and the framework waits for a `gsettings` process): on a shared machine the figures
    # move with its load, which is printed with them.
    load_before = os.getloadavg()[0]
    try:
        for name, (program, colour) in PROGRAMS.items():  # one unmeasured start each: disk cache, fonts
            first_frame_seconds(session, connection, program, colour, wait_for_damage)
        for _ in range(runs):
            for watcher, wait in WATCHERS.items():
                for name, (program, colour) in PROGRAMS.items():
                    times[(watcher, name)].append(first_frame_seconds(session, connection, program, colour, wait))
    finally:
        connection.close()
        session.close()
        screen.close()
        if bus is not None:
            bus.close()

    print(f"start-up to first painted frame under Xvfb{' on an accessibility bus' if bus else ''}, "
          f"median of {runs} runs each (min .. max); "
          f"load average {load_before:.1f} before, {os.getloadavg()[0]:.1f} after, on {os.cpu_count()} cores")
    for watcher in WATCHERS:
        print(f"  watched {watcher}")
        medians = {}
        for name in PROGRAMS:
            values = times[(watcher, name)]
            medians[name] = statistics.median(values)
            print(f"    {name:<18} {medians[name] * 1000:8.1f} ms   "
                  f"({min(values) * 1000:.1f} .. {max(values) * 1000:.1f})")
        ratio = medians["installer"] / medians["bare JUCE window"]
        print(f"    installer / bare   {ratio:8.2f} x   (goal: at most 1.0 x)")
        if "other installer" in medians:
            print(f"    other / bare       {medians['other installer'] / medians['bare JUCE window']:8.2f} x")


if __name__ == "__main__":
    main()
