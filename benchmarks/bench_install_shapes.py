"""Installs of three shapes of product, each built as a maker builds it, against the ways Linux puts the same tree on
disk durably: `cp -r` then `sync`, dpkg of a .deb holding the tree (`--no-force-unsafe-io`, the default: every
file synced before its rename), and `tar -xf` of a .tar.zst then `sync`.

The shapes (each a VST3 bundle of the default plug-in with content added):
- small: 3,000 folders of two samples of 155 kB (noise, stored), 6,002 files, about 930 MB;
- binaries: eight binaries of about 19 MB that deflate (slices of the system's shared libraries), about 152 MB;
- large: one sample file of 2 GiB (noise, stored).

The installer runs through its real window under Xvfb: from the click on INSTALL to the result view. Every
method's run starts after a `sync`, with the page cache warm, and writes to the same disk; the methods take turns
in every round (interleaved, the order rotated), and each pass is run on all cores and again under
`taskset -c 0,1` (every command of the pass, `sync` included). Prints min and median of each and the ratios of
the medians, and the installer's peak resident size (VmHWM). Asserts nothing.

Usage: bench_install_shapes.py [--rounds N] [--shapes small,binaries,large] [--cores all,0,1] [--keep] [work]"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "window"))
from harness import DARK1, INSTALL_CENTRE, SELECT_ALL_CENTRE, START, Display, Session, close_to  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402

BUILD_DIR = Path(os.environ.get("BK_BUILD_DIR", ROOT / "build"))
ITEM = "Splintwood3.vst3"
# Inside the SELECT ALL pill, left of its text: the pill's fill while the rows show, the background after a run.
SELECT_ALL_EDGE = tuple(round(v) for v in START.pill_point("SELECT_ALL"))
METHODS = ("installer", "cp -r + sync", "dpkg (durable)", "tar .zst + sync")
CHUNK = 8 << 20


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def write_noise(path, size, seed):
    generator = random.Random(seed)
    with open(path, "wb") as out:
        for done in range(0, size, CHUNK):
            out.write(generator.randbytes(min(CHUNK, size - done)))


def binary_slices(count, size):
    """`count` pieces of `size` bytes cut from the system's shared libraries: they deflate as binaries do."""
    libraries = sorted(p for p in Path("/usr/lib/x86_64-linux-gnu").glob("*.so*") if p.is_file()
                       and not p.is_symlink())
    pool = bytearray()
    for library in libraries:
        pool += library.read_bytes()
        if len(pool) >= count * size:
            break
    if len(pool) < count * size:
        sys.exit(f"not {count * size} bytes of shared libraries in /usr/lib/x86_64-linux-gnu")
    return [bytes(pool[i * size:(i + 1) * size]) for i in range(count)]


def make_shape(shape, folder, plugin):
    """The maker's folder of `shape`, made once: kept when its stamp beside it says it is complete (inside, the
    stamp would be an entry of the maker's folder that fits nothing, which stops the configure step)."""
    stamp = folder.with_name(folder.name + ".complete")
    if stamp.exists():
        return
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    bundle = folder / ITEM
    shutil.copytree(plugin, bundle)
    if shape == "small":
        samples = bundle / "Contents" / "Resources" / "samples"
        for i in range(3000):
            pair = samples / f"{i:04d}"
            pair.mkdir(parents=True)
            for side in ("L", "R"):
                (pair / f"{side}.wav").write_bytes(noise(155_000, f"{i}{side}"))
    elif shape == "binaries":
        binaries = bundle / "Contents" / "x86_64-linux"
        for i, data in enumerate(binary_slices(8, 19_000_000)):
            path = binaries / f"libSplintwood3-part{i}.so"
            path.write_bytes(data)
            path.chmod(0o755)
    elif shape == "large":
        samples = bundle / "Contents" / "Resources" / "samples"
        samples.mkdir(parents=True)
        write_noise(samples / "library.bin", 2 << 30, "large")
    stamp.touch()


def run(command, log, **kwargs):
    with open(log, "a") as out:
        status = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, **kwargs).returncode
    if status != 0:
        sys.exit(f"{' '.join(map(str, command))} failed; see {log}")


def build_installer(shape, files, build, log):
    if not (build / "CMakeCache.txt").exists():
        run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DBUILD_TESTING=OFF", "-DBK_PRODUCT_FORMATS=VST3", f"-DBK_RESOURCE_OVERRIDE_DIR={files}"], log)
    run(["cmake", "--build", str(build), "-j8", "--target", "bk_installer"], log)
    return build / "bk_installer"


def make_peers(files, work, log):
    """The same tree as a .tar.zst and as a .deb (zstd too, so that neither peer waits on a slower inflater)."""
    tarball = work / "tree.tar.zst"
    deb = work / "tree.deb"
    if not tarball.exists():
        run(["tar", "--zstd", "-cf", str(tarball), "-C", str(files), ITEM], log)
    if not deb.exists():
        package = work / "deb-root"
        shutil.rmtree(package, ignore_errors=True)
        (package / "DEBIAN").mkdir(parents=True)
        (package / "DEBIAN" / "control").write_text(
            "Package: bench-install-shape\nVersion: 1.0\nArchitecture: all\n"
            "Maintainer: Bench <bench@example.invalid>\nDescription: a benchmark's tree\n")
        shutil.copytree(files / ITEM, package / "opt" / ITEM)
        run(["dpkg-deb", "-Zzstd", "-z3", "--root-owner-group", "--build", str(package), str(deb)], log)
        shutil.rmtree(package)
    return tarball, deb


def window_pixel(connection, window, x, y):
    image = window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    return data[2], data[1], data[0]


def install_in_window(display, installer, home_root, cores):
    """Seconds from the click on INSTALL to the result view, and the installer's peak resident size."""
    session = Session(display, "shapes")
    session.home.rmdir()
    session.home = Path(tempfile.mkdtemp(prefix="bk-shapes-home-", dir=home_root))
    try:
        if cores:
            app = session.start(installer="taskset", args=("-c", cores, installer))
        else:
            app = session.start(installer=installer)
        app.click(*SELECT_ALL_CENTRE)
        app.move_to(*INSTALL_CENTRE)
        app.settled_screenshot()
        connection = xdisplay.Display(display.name)
        window = connection.create_resource_object("window", int(app.window))
        sync(cores)
        started = time.monotonic()
        display.xdotool("click", "1")
        # One pixel read straight from the window, every few milliseconds: a full screenshot would cost more
        # than the polling is meant to measure.
        while not close_to(window_pixel(connection, window, *SELECT_ALL_EDGE), DARK1):
            if time.monotonic() - started > 1800:
                sys.exit("the install did not end in 30 minutes")
            time.sleep(0.005)
        seconds = time.monotonic() - started
        connection.close()
        peak = 0
        for line in Path(f"/proc/{app.process.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) * 1024
        installed = session.home / ".vst3" / ITEM
        if not installed.is_dir():
            sys.exit(f"the installer showed its result view but {installed} is not there")
        app.kill()
        return seconds, peak
    finally:
        session.close()
        shutil.rmtree(session.home, ignore_errors=True)


def prefix(cores):
    return ["taskset", "-c", cores] if cores else []


def sync(cores):
    subprocess.run([*prefix(cores), "sync"], check=True)


def timed_peer(method, files, tarball, deb, scratch, cores, log):
    scratch.mkdir()
    try:
        if method == "dpkg (durable)":
            # A root of its own: dpkg's database there, the tree under its /opt.
            admin = scratch / "var" / "lib" / "dpkg"
            for sub in ("info", "updates", "triggers"):
                (admin / sub).mkdir(parents=True)
            (admin / "status").touch()
            (admin / "available").touch()
        sync(cores)
        started = time.monotonic()
        if method == "cp -r + sync":
            run([*prefix(cores), "cp", "-r", str(files / ITEM), str(scratch)], log)
        elif method == "tar .zst + sync":
            run([*prefix(cores), "tar", "--zstd", "-xf", str(tarball), "-C", str(scratch)], log)
        else:
            run([*prefix(cores), "dpkg", f"--root={scratch}", "--no-force-unsafe-io", "--force-not-root",
                 "--log=/dev/null", "-i", str(deb)], log, env={**os.environ, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        sync(cores)
        return time.monotonic() - started
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--shapes", default="small,binaries,large")
    parser.add_argument("--cores", default="all,0-1",
                        help="the passes, comma-separated: 'all', or cores for taskset with '-' for a range (0-1)")
    parser.add_argument("--keep", action="store_true", help="keep the products and peers' inputs for a next run")
    parser.add_argument("work", nargs="?", type=Path, default=BUILD_DIR / "bench-install-shapes")
    args = parser.parse_args()
    shapes = args.shapes.split(",")
    passes = [None if c == "all" else c.replace("-", ",") for c in args.cores.split(",")]
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    print(f"work folder {work}: {shutil.disk_usage(work).free / 2**30:.0f} GiB free; {os.cpu_count()} cores")
    if shutil.disk_usage(work).free < 16 << 30:
        sys.exit("needs about 16 GiB free")

    plugin = BUILD_DIR / "bk_resources" / "default-plugin" / "vst3" / ITEM
    log = work / "bench.log"
    log.write_text("")
    prepared = {}
    for shape in shapes:
        folder = work / shape
        files = folder / "files"
        make_shape(shape, files, plugin)
        installer = build_installer(shape, files, folder / "build", log)
        tarball, deb = make_peers(files, folder, log)
        count = sum(1 for p in (files / ITEM).rglob("*") if p.is_file())
        size = sum(p.stat().st_size for p in (files / ITEM).rglob("*") if p.is_file())
        prepared[shape] = (files, installer, tarball, deb, count, size)
        print(f"{shape}: {count} files, {size / 1e6:.0f} MB; executable {installer.stat().st_size / 1e6:.0f} MB, "
              f".deb {deb.stat().st_size / 1e6:.0f} MB, .tar.zst {tarball.stat().st_size / 1e6:.0f} MB")

    display = Display(window_manager="openbox")
    results = {}
    try:
        for cores in passes:
            for round_index in range(args.rounds):
                for shape in shapes:
                    files, installer, tarball, deb, _, _ = prepared[shape]
                    order = METHODS[round_index % len(METHODS):] + METHODS[:round_index % len(METHODS)]
                    for method in order:
                        key = (cores, shape, method)
                        if method == "installer":
                            seconds, peak = install_in_window(display, installer, folder_of(work, shape), cores)
                            results.setdefault((cores, shape, "peak"), []).append(peak)
                        else:
                            seconds = timed_peer(method, files, tarball, deb, folder_of(work, shape) / "scratch",
                                                 cores, log)
                        results.setdefault(key, []).append(seconds)
                        print(f"  {'all cores' if cores is None else 'cores ' + cores}, round {round_index + 1}, "
                              f"{shape}, {method}: {seconds:.2f} s", flush=True)
    finally:
        display.close()
        if not args.keep:
            for shape in shapes:
                shutil.rmtree(work / shape, ignore_errors=True)

    print(f"\nload average at the end: {os.getloadavg()[0]:.1f}; min / median of {args.rounds} rounds, ratios of "
          f"the medians")
    for cores in passes:
        print(f"\n{'all cores' if cores is None else 'taskset -c ' + cores}:\n")
        print("| content | installer | `cp -r` + `sync` | dpkg, durable | `tar -xf` .tar.zst + `sync` | "
              "installer / cp | installer / dpkg | installer's peak RSS |")
        print("|---|---|---|---|---|---|---|---|")
        for shape in shapes:
            _, _, _, _, count, size = prepared[shape]
            cells = []
            medians = {}
            for method in METHODS:
                values = results[(cores, shape, method)]
                medians[method] = statistics.median(values)
                cells.append(f"{min(values):.2f} / {medians[method]:.2f} s")
            peak = max(results[(cores, shape, "peak")])
            print(f"| {shape}: {count} files, {size / 1e6:.0f} MB | " + " | ".join(cells) +
                  f" | {medians['installer'] / medians['cp -r + sync']:.2f} x"
                  f" | {medians['installer'] / medians['dpkg (durable)']:.2f} x | {peak / 1e6:.0f} MB |")


def folder_of(work, shape):
    return work / shape


if __name__ == "__main__":
    main()
