"""Response to clicks on a quiet test display: the installer's CLAP row is clicked again and again with
nothing else happening on the display (no window manager, no pointer moves), and each click's effect, the
row's yellow outline coming or going, is read straight from the X server. A click that shows nothing
within two seconds is counted as stranded, and a pointer move then fetches it. Also prints the installer's
processor use while it sits idle. Prints figures; asserts nothing.

Usage: bench_clicks.py [clicks] [installer]"""

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "window"))
from harness import INSTALLER, YELLOW, Display, Session, close_to  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402

# At 600 x 600 (unit 6): a point inside the CLAP row, and one just above its top edge that only the
# selection outline reaches.
ROW_POINT = (546, 210)
OUTLINE_POINT = (438, 179)
STRANDED_AFTER = 2.0


def main():
    clicks = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    installer = Path(sys.argv[2]) if len(sys.argv) > 2 else INSTALLER
    screen = Display()
    session = Session(screen, "bench-clicks")
    connection = xdisplay.Display(screen.name)
    try:
        app = session.start(installer=installer)
        left, top, _, _ = app.geometry()
        root = connection.screen().root

        def outlined():
            data = root.get_image(left + OUTLINE_POINT[0], top + OUTLINE_POINT[1], 1, 1, X.ZPixmap,
                                  0xFFFFFFFF).data
            return close_to((data[2], data[1], data[0]), YELLOW)  # BGRX

        def wait_for_change(state, seconds):
            deadline = time.monotonic() + seconds
            while outlined() == state:
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.001)
            return True

        screen.xdotool("mousemove", left + ROW_POINT[0], top + ROW_POINT[1])
        time.sleep(0.5)
        responses, stranded = [], 0
        for _ in range(clicks):
            state = outlined()
            screen.xdotool("click", 1)
            start = time.monotonic()
            if wait_for_change(state, STRANDED_AFTER):
                responses.append(time.monotonic() - start)
                continue
            stranded += 1
            screen.xdotool("mousemove_relative", "--", 1, 0)
            screen.xdotool("mousemove_relative", "--", -1, 0)
            if not wait_for_change(state, 5):
                raise RuntimeError("a click was never handled, not even after a pointer move")

        def cpu_seconds():
            fields = Path(f"/proc/{app.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        idle_seconds = 20
        before = cpu_seconds()
        time.sleep(idle_seconds)
        idle = (cpu_seconds() - before) / idle_seconds

        responses.sort()
        print(f"{installer}")
        print(f"clicks: {clicks}, stranded until the pointer moved: {stranded}")
        print(f"response after xdotool returned: median {statistics.median(responses) * 1000:.1f} ms, "
              f"99th percentile {responses[int(len(responses) * 0.99) - 1] * 1000:.1f} ms")
        print(f"processor use while idle: {idle * 100:.2f} % of one core")
    finally:
        connection.close()
        session.close()
        screen.close()


if __name__ == "__main__":
    main()
