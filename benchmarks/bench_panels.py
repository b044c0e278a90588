"""Click to first frame of each overlay panel, and the cost of resizing the window with the licence open, on a
quiet Xvfb display (no window manager). A panel's first frame is the moment the main screen's blue top bar,
which every panel covers, shows the panel's background, read straight from the X server every millisecond
from the moment the server has the click;
each opening's processor time is read from /proc. A resize's frame is the moment the licence panel's close
ring shows at its place for the new size; the resizes are timed with the licence as it opens, and again after
a click into its text has handed it to the framework's text box. Prints medians; asserts nothing.

Usage: bench_panels.py [openings per panel] [installer]"""

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "window"))
from harness import (BLUE, DARK1, INSTALLER, MAIN_SCREEN, PANEL, Display, Session, centre,  # noqa: E402
                     close_to)
from Xlib import X, display as xdisplay  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

PANELS = ("EULA", "CHANGES", "SUPPORT", "SETTINGS")
TIMEOUT = 20.0
# The licence open while the window goes between these sides, back and forth.
RESIZE_SIDES = (700, 600, 800, 650)


def main():
    openings = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    installer = Path(sys.argv[2]) if len(sys.argv) > 2 else INSTALLER
    screen = Display()
    session = Session(screen, "bench-panels")
    connection = xdisplay.Display(screen.name)
    try:
        app = session.start(installer=installer)
        left, top, _, _ = app.geometry()
        root = connection.screen().root

        def pixel(x, y):
            data = root.get_image(left + int(x), top + int(y), 1, 1, X.ZPixmap, 0xFFFFFFFF).data
            return data[2], data[1], data[0]  # BGRX

        def cpu_seconds():
            fields = Path(f"/proc/{app.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        def wait_for(predicate, what):
            start = time.monotonic()
            while not predicate():
                if time.monotonic() - start > TIMEOUT:
                    raise RuntimeError(f"no {what} within {TIMEOUT} s")
                time.sleep(0.001)
            return time.monotonic() - start

        def click(x, y):
            screen.xdotool("mousemove", left + int(x), top + int(y))
            screen.xdotool("click", 1)

        def ring_point(side):
            # The left end of the close ring (the close button reduced by 2 units), at mid height.
            u = side / 100
            x, y, _, h = PANEL["CLOSE"]
            return (x + 2) * u + 0.1 * u, (y + h / 2) * u

        def idle_cpu():
            """Processor time once the installer has settled (nothing more within 0.3 s)."""
            before = cpu_seconds()
            while True:
                time.sleep(0.3)
                now = cpu_seconds()
                if now == before:
                    return now
                before = now

        frames = {name: [] for name in PANELS}
        cpu = {name: [] for name in PANELS}
        bar = (300, 2)
        for _ in range(openings):
            for name in PANELS:
                screen.xdotool("mousemove", left + 300, top + 300)
                wait_for(lambda: close_to(pixel(*bar), BLUE), "main screen")
                before = idle_cpu()
                x, y = centre(tuple(v * 6 for v in MAIN_SCREEN[name]))
                screen.xdotool("mousemove", left + int(x), top + int(y))
                time.sleep(0.05)
                # The click itself through XTEST on this connection: the clock starts once the server has it.
                xtest.fake_input(connection, X.ButtonPress, 1)
                xtest.fake_input(connection, X.ButtonRelease, 1)
                connection.sync()
                frames[name].append(wait_for(lambda: close_to(pixel(*bar), DARK1), f"{name} panel"))
                cpu[name].append(idle_cpu() - before)
                click(*centre(tuple(v * 6 for v in PANEL["CLOSE"])))

        # Resizing with the licence open.
        wait_for(lambda: close_to(pixel(*bar), BLUE), "main screen")
        click(*centre(tuple(v * 6 for v in MAIN_SCREEN["EULA"])))
        wait_for(lambda: close_to(pixel(*bar), DARK1), "licence panel")
        idle_cpu()

        def resize_round():
            times, processor = [], []
            for _ in range(openings):
                for side in RESIZE_SIDES:
                    before = idle_cpu()
                    point = ring_point(side)
                    connection.create_resource_object("window", int(app.window)).configure(width=side, height=side)
                    connection.sync()
                    times.append(wait_for(lambda: not close_to(pixel(*point), DARK1, 6), f"the panel at {side}"))
                    processor.append(idle_cpu() - before)
            return times, processor

        resizes, resize_cpu = resize_round()
        app.screenshot("bench-panels-licence-after-resizing")
        # Once the user has clicked into the text, the framework's text box shows it (caret, typing).
        side = RESIZE_SIDES[-1]
        click(side * 0.5, side * 0.5)
        time.sleep(0.5)
        editing, editing_cpu = resize_round()

        print(f"{installer}")
        print(f"click to the panel's first frame, median of {openings} openings each (min .. max), and the "
              f"installer's processor time per opening:")
        medians = {}
        for name in PANELS:
            medians[name] = statistics.median(frames[name])
            print(f"  {name:<9} {medians[name] * 1000:8.1f} ms   ({min(frames[name]) * 1000:.1f} .. "
                  f"{max(frames[name]) * 1000:.1f})   processor {statistics.median(cpu[name]) * 1000:6.0f} ms")
        print(f"  licence / changelog  {medians['EULA'] / medians['CHANGES']:.2f} x   (goal: at most 1.5 x)")
        print(f"resize to the next frame with the licence open, median of {len(resizes)}: "
              f"{statistics.median(resizes) * 1000:.1f} ms ({min(resizes) * 1000:.1f} .. {max(resizes) * 1000:.1f}), "
              f"processor {statistics.median(resize_cpu) * 1000:.0f} ms per resize")
        print(f"the same after a click into the licence's text (its text box, caret placed): "
              f"{statistics.median(editing) * 1000:.1f} ms ({min(editing) * 1000:.1f} .. {max(editing) * 1000:.1f}), "
              f"processor {statistics.median(editing_cpu) * 1000:.0f} ms per resize")
    finally:
        connection.close()
        session.close()
        screen.close()


if __name__ == "__main__":
    main()
