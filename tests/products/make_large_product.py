"""Lays out a maker's folder for a large VST3-only product: the default plug-in's VST3 bundle with sample files
under Contents/Resources/samples, as an instrument ships its sample library.

    make_large_product.py <folder> <default VST3 bundle> --zeros BYTES [--random BYTES] [--archive]

--zeros is the size of a file of silence (zero bytes), --random of a file of noise (incompressible, as recorded
samples are). Without --archive the folder holds the bundle itself (Splintwood3.vst3/, as a maker's build leaves
it; the silence is a sparse file, so it costs no disk); with --archive it holds vst3.zip instead, made here with
Python's zipfile: the noise stored, the silence deflated, zip64 wherever a size or offset needs it.

A folder made earlier with the same sizes and form is kept as it is, so that a second build finds nothing changed.
"""

import argparse
import json
import os
import random
import shutil
import sys
import zipfile
from pathlib import Path

ITEM = "Splintwood3.vst3"
CHUNK = 8 << 20


def write_noise(out, size, seed):
    """`size` bytes that do not compress, the same at every run."""
    generator = random.Random(seed)
    for done in range(0, size, CHUNK):
        out.write(generator.randbytes(min(CHUNK, size - done)))


def write_silence(out, size):
    zeros = bytes(CHUNK)
    for done in range(0, size, CHUNK):
        out.write(zeros[:min(CHUNK, size - done)])


def make_bundle(folder, plugin, zeros, noise):
    bundle = folder / ITEM
    shutil.copytree(plugin, bundle)
    samples = bundle / "Contents" / "Resources" / "samples"
    samples.mkdir()
    if noise:
        with open(samples / "noise.bin", "wb") as out:
            write_noise(out, noise, "noise")
    with open(samples / "silence.bin", "wb") as out:
        out.truncate(zeros)


def make_archive(folder, plugin, zeros, noise):
    with zipfile.ZipFile(folder / "vst3.zip", "w", allowZip64=True) as archive:
        def add_folder(name):
            info = zipfile.ZipInfo(name + "/", date_time=(2025, 1, 1, 0, 0, 0))
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")

        def add_file(name, mode, method, write):
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = method
            # Level 1: silence deflates about as small as at level 9, and several times faster.
            info._compresslevel = 1  # compress_level from Python 3.13 on
            with archive.open(info, "w", force_zip64=True) as out:
                write(out)

        add_folder(ITEM)
        for path in sorted(plugin.rglob("*"), key=lambda p: str(p.relative_to(plugin))):
            name = f"{ITEM}/{path.relative_to(plugin)}"
            if path.is_dir():
                add_folder(name)
            else:
                data = path.read_bytes()
                add_file(name, 0o755 if os.access(path, os.X_OK) else 0o644, zipfile.ZIP_DEFLATED,
                         lambda out, data=data: out.write(data))
        add_folder(f"{ITEM}/Contents/Resources/samples")
        if noise:
            add_file(f"{ITEM}/Contents/Resources/samples/noise.bin", 0o644, zipfile.ZIP_STORED,
                     lambda out: write_noise(out, noise, "noise"))
        add_file(f"{ITEM}/Contents/Resources/samples/silence.bin", 0o644, zipfile.ZIP_DEFLATED,
                 lambda out: write_silence(out, zeros))


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("plugin", type=Path, help="the default plug-in's VST3 bundle")
    parser.add_argument("--zeros", type=int, required=True)
    parser.add_argument("--random", type=int, default=0)
    parser.add_argument("--archive", action="store_true")
    options = parser.parse_args(arguments)

    if not (options.plugin / "Contents" / "Resources" / "moduleinfo.json").is_file():
        sys.exit(f"{options.plugin}: not a VST3 bundle with Contents/Resources/moduleinfo.json")
    recipe = {"zeros": options.zeros, "random": options.random, "archive": options.archive,
              "plugin": str(options.plugin.resolve())}
    # Beside the folder: the build takes every file in it for a resource.
    stamp = options.folder.with_name(options.folder.name + ".made-with.json")
    if stamp.exists() and json.loads(stamp.read_text()) == recipe:
        print(f"{options.folder}: made earlier with the same sizes")
        return
    shutil.rmtree(options.folder, ignore_errors=True)
    options.folder.mkdir(parents=True)
    (make_archive if options.archive else make_bundle)(options.folder, options.plugin, options.zeros,
                                                       options.random)
    stamp.write_text(json.dumps(recipe))
    print(f"{options.folder}: {options.zeros} bytes of silence, {options.random} of noise, "
          f"{'vst3.zip' if options.archive else ITEM}")


if __name__ == "__main__":
    main(sys.argv[1:])
