"""A maker's large product, end to end: a VST3 bundle holding noise (stored, as recorded samples are) and silence
(deflated) in the ratio 2.2 to 4.3, built into an installer and installed through the real window under Xvfb.

Prints:
- the build: wall time and the peak resident size of its largest process, for the first build of the product's
  folder (code and payload) and for a rebuild after one payload file changed;
- the executable's size;
- the install: time from the click on INSTALL to the item in place, against `cp -r` of the installed item to
  the same disk followed by `sync`; the installer's peak resident size (VmHWM); the longest gap between two
  repaints of the window (X DAMAGE reports) while it ran; how many different pictures of the rows' area were seen;
  whether every installed byte is the bundle's;
- the same install onto a 1 GiB disk (tmpfs; needs root): time to the failure view, its reason, what is left there.
Asserts nothing.

Usage: bench_large_product.py [SIZE in GiB, default 6.5] [work folder]"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "window"))
from harness import (DARK1, INSTALL_CENTRE, SELECT_ALL_CENTRE, START, Display, Session, close_to,  # noqa: E402
                     read_line)
from Xlib import display as xdisplay  # noqa: E402
from Xlib.ext import damage  # noqa: E402

BUILD_DIR = Path(os.environ.get("BK_BUILD_DIR", ROOT / "build"))
GIB = 1 << 30
ITEM = "Splintwood3.vst3"
ROWS_AREA = START.box((4, 28, 92, 38))
# Inside the SELECT ALL pill, left of its text: the pill's fill while the rows show, the background after a run.
SELECT_ALL_EDGE = tuple(round(v) for v in START.pill_point("SELECT_ALL"))


def run_timed(command, log):
    """Runs `command`, its output into `log`; wall seconds and the peak resident size of its largest process (GNU
    time reads it from wait4, which takes the largest of the process and every descendant it waited for)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as timing, open(log, "a") as out:
        started = time.monotonic()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", timing.name, *command], stdout=out,
                                stderr=subprocess.STDOUT).returncode
        seconds = time.monotonic() - started
        if status != 0:
            sys.exit(f"{' '.join(map(str, command))} failed; see {log}")
        return seconds, int(timing.read().split()[-1]) * 1024


def tree_size(path):
    return sum(p.stat().st_size for p in path.rglob("*") if p.is_file())


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def watch_repaints(display_name, window, stop, stamps):
    """Records the time of every DAMAGE report of the installer's window until `stop` is set."""
    connection = xdisplay.Display(display_name)
    connection.damage_query_version()
    target = connection.create_resource_object("window", window)
    target.damage_create(damage.DamageReportRawRectangles)
    connection.flush()
    while not stop.is_set():
        if not connection.pending_events():
            select.select([connection.fileno()], [], [], 0.01)
        while connection.pending_events():
            event = connection.next_event()
            if event.type == connection.extension_event.DamageNotify:
                stamps.append(time.monotonic())
    connection.close()


def install_in_window(display, installer, home_root, name, settings=None, pictures=True):
    """Installs the product through the window; returns a dictionary of figures. With `pictures`, the rows' area is
    grabbed every tenth of a second; each grab holds the X server for a while, which delays the window's repaints,
    so the repaint gaps are measured on a run without them."""
    session = Session(display, name)
    if home_root is not None:
        session.home.rmdir()
        session.home = Path(tempfile.mkdtemp(prefix="bk-bench-home-", dir=home_root))
    if settings:
        path = session.home / "Music/Brannock/PluginManagerSettings.txt"
        path.parent.mkdir(parents=True)
        path.write_text(settings)
    try:
        app = session.start(installer=installer)
        app.click(*SELECT_ALL_CENTRE)
        app.move_to(*INSTALL_CENTRE)
        before = app.settled_screenshot().crop(ROWS_AREA).tobytes()
        stamps, stop = [], threading.Event()
        watcher = threading.Thread(target=watch_repaints, args=(display.name, int(app.window), stop, stamps))
        watcher.start()
        time.sleep(0.3)
        subprocess.run(["sync"])
        frames = set()
        # The pointer is on the pill first, so that the clock starts with the click itself.
        app.move_to(*INSTALL_CENTRE)
        time.sleep(0.2)
        started = time.monotonic()
        display.xdotool("click", "1")
        item = session.home / ".vst3" / ITEM

        def outcome():
            if settings is None:
                return item.exists() and not any(p.name.startswith(".") for p in item.parent.iterdir())
            # The run has ended once the SELECT ALL pill has gone (the result view, success or failure).
            return close_to(app.pixel(*SELECT_ALL_EDGE), DARK1)

        finished = None
        while finished is None:
            if outcome():
                finished = time.monotonic()
                break
            if pictures:
                frames.add(app.screenshot().crop(ROWS_AREA).tobytes())
            time.sleep(0.1 if pictures else 0.02)
            if time.monotonic() - started > 1800:
                sys.exit("the install did not end in 30 minutes")
        time.sleep(0.5)
        stop.set()
        watcher.join()
        peak = 0
        for line in Path(f"/proc/{app.process.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) * 1024
        shot = app.screenshot(f"bench-large-{name}")
        during = [t for t in stamps if started <= t <= finished]
        # From the click to each repaint; the end of the run is only seen at the next poll, so it is not a point.
        points = [started, *during]
        figures = {
            "seconds": finished - started,
            "peak": peak,
            "longest_gap": max((b - a for a, b in zip(points, points[1:])), default=finished - started),
            "longest_gap_at": max(((b - a, a - started) for a, b in zip(points, points[1:])), default=(0, 0))[1],
            "repaints": len(during),
            "frames": len(frames - {before}),
            "home": session.home,
            "reason": read_line(shot, START.box("FAILED_REASON_LINE")) if settings else "",
        }
        app.kill()
        return figures, session
    except BaseException:
        session.close()
        raise


def main():
    size_gib = float(sys.argv[1]) if len(sys.argv) > 1 else 6.5
    work = Path(sys.argv[2]) if len(sys.argv) > 2 else BUILD_DIR / "bench-large-product"
    work.mkdir(parents=True, exist_ok=True)
    total = int(size_gib * GIB)
    noise = total * 22 // 65
    zeros = total - noise
    needed = 3 * noise + 2 * total + 2 * GIB
    free = shutil.disk_usage(work).free
    if free < needed:
        sys.exit(f"{work}: {free / GIB:.1f} GiB free, {needed / GIB:.1f} GiB needed")

    plugin = BUILD_DIR / "bk_resources" / "default-plugin" / "vst3" / ITEM
    files = work / f"files-{size_gib:g}"
    build = work / f"build-{size_gib:g}"
    log = work / f"build-{size_gib:g}.log"
    print(f"Product: {ITEM} with {noise / GIB:.2f} GiB of noise (stored) and {zeros / GIB:.2f} GiB of silence "
          f"(deflated), {size_gib:g} GiB in all")
    subprocess.run(["/usr/bin/python3", str(ROOT / "tests/products/make_large_product.py"), str(files), str(plugin),
                    "--zeros", str(zeros), "--random", str(noise)], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(build, ignore_errors=True)
    log.write_text("")
    run_timed(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
               "-DBUILD_TESTING=OFF", "-DBK_PRODUCT_FORMATS=VST3", f"-DBK_RESOURCE_OVERRIDE_DIR={files}"], log)
    first = run_timed(["cmake", "--build", str(build), "--target", "bk_installer"], log)
    # One payload file changed: its first bytes.
    with open(files / ITEM / "Contents/Resources/samples/noise.bin", "r+b") as sample:
        head = bytearray(sample.read(16))
        sample.seek(0)
        sample.write(bytes(b ^ 0xFF for b in head))
    again = run_timed(["cmake", "--build", str(build), "--target", "bk_installer"], log)
    installer = build / "bk_installer"
    executable = installer.stat().st_size

    display = Display(window_manager="openbox")
    try:
        quiet, quiet_session = install_in_window(display, installer, work, "install-quiet", pictures=False)
        quiet_session.close()
        shutil.rmtree(quiet["home"], ignore_errors=True)
        figures, session = install_in_window(display, installer, work, "install")
        try:
            installed = figures["home"] / ".vst3" / ITEM
            bundle = files / ITEM
            byte_for_byte = all(same_bytes(bundle / p.relative_to(installed), p)
                                for p in installed.rglob("*") if p.is_file()) and \
                tree_size(installed) == tree_size(bundle)
            copy = figures["home"] / "copy"
            subprocess.run(["sync"])
            started = time.monotonic()
            subprocess.run(["cp", "-r", str(installed), str(copy)], check=True)
            subprocess.run(["sync"], check=True)
            copy_seconds = time.monotonic() - started
        finally:
            session.close()
            shutil.rmtree(figures["home"], ignore_errors=True)

        small = None
        if os.geteuid() == 0:
            disk = Path(tempfile.mkdtemp(prefix="bk-bench-small-disk-"))
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1g", "bk-bench-small-disk", str(disk)], check=True)
            try:
                settings = f'<Plugin_Manager_Settings VST3_Path="{disk}/vst3"/>'
                small, small_session = install_in_window(display, installer, None, "small-disk", settings)
                small["left"] = sorted(str(p.relative_to(disk)) for p in disk.rglob("*"))
                small_session.close()
            finally:
                subprocess.run(["umount", str(disk)])
                disk.rmdir()
    finally:
        display.close()

    print()
    print(f"| figure | {size_gib:g} GiB |")
    print("|---|---|")
    print(f"| build, first (code and payload) | {first[0]:.0f} s, largest process {first[1] / 2**20:.0f} MiB |")
    print(f"| rebuild after one payload file changed | {again[0]:.0f} s, largest process {again[1] / 2**20:.0f} MiB |")
    print(f"| executable | {executable / GIB:.2f} GiB ({executable} bytes) |")
    print(f"| install, click to item in place | {figures['seconds']:.1f} s |")
    print(f"| `cp -r` of the installed item, then `sync` | {copy_seconds:.1f} s "
          f"(install / copy = {figures['seconds'] / copy_seconds:.2f}) |")
    print(f"| installer's peak RSS | {figures['peak'] / 2**20:.0f} MiB |")
    print(f"| longest gap between repaints during the install (a run without grabs) | "
          f"{quiet['longest_gap'] * 1000:.0f} ms, {quiet['longest_gap_at']:.2f} s after the click "
          f"({quiet['repaints']} repaints in {quiet['seconds']:.1f} s) |")
    print(f"| the same while the rows' area is grabbed every 0.1 s | {figures['longest_gap'] * 1000:.0f} ms, "
          f"{figures['longest_gap_at']:.2f} s after the click ({figures['repaints']} repaints) |")
    print(f"| different pictures of the rows' area seen | {figures['frames']} |")
    print(f"| installed byte for byte | {'yes' if byte_for_byte else '**no**'} |")
    if small:
        print(f"| on a 1 GiB disk: failure view after | {small['seconds']:.1f} s; reason: {small['reason']!r}; "
              f"left there: {small['left'] or 'nothing'} |")
    else:
        print("| on a 1 GiB disk | not measured (mounting a tmpfs needs root) |")


if __name__ == "__main__":
    main()
