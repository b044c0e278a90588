"""The newest C library each embedded plug-in binary needs: for every ELF file in the payload archives, the
highest GLIBC_ version among the versions it requires (its version references, as `objdump -p` lists them).

A plug-in loads in its host's process: one that needs a newer C library than the user's system has does not load
there at all, whatever the installer does. The installer itself needs glibc 2.31 (the release is built on Debian
11), so a binary that needs more is named:

    plugin_glibc.py [--require-portable] ARCHIVE...

prints "<archive>: <entry>: GLIBC_<version>" for each binary, then a warning on standard error for each one that
needs a newer C library than 2.31; with --require-portable those are errors and the status is 1.
"""

import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

FLOOR = (2, 31)


def version_text(version):
    return ".".join(str(part) for part in version)


def highest_glibc(path):
    """The highest GLIBC_ version the ELF file at `path` requires, as a tuple; () when it requires none."""
    listing = subprocess.run(["objdump", "-p", str(path)], capture_output=True, text=True, check=True).stdout
    references = listing.split("Version References:", 1)[1] if "Version References:" in listing else ""
    # The section ends where the next heading starts (a line that is not indented).
    references = re.split(r"\n(?=\S)", references.lstrip("\n"), maxsplit=1)[0]
    versions = [tuple(int(part) for part in number.split("."))
                for number in re.findall(r"\bGLIBC_(\d+(?:\.\d+)*)\b", references)]
    return max(versions, default=())


def binaries_needs(archives):
    """(archive name, entry name, highest GLIBC_ version) for every ELF file in the archives, in their order."""
    found = []
    with tempfile.TemporaryDirectory(prefix="bk-plugin-glibc-") as work:
        for archive in archives:
            # A format the product does not come in has an empty file in place of its archive.
            if Path(archive).stat().st_size == 0:
                continue
            with zipfile.ZipFile(archive) as payload:
                for index, entry in enumerate(payload.infolist()):
                    if entry.is_dir():
                        continue
                    data = payload.read(entry)
                    if not data.startswith(b"\x7fELF"):
                        continue
                    path = Path(work) / f"{Path(archive).name}-{index}"
                    path.write_bytes(data)
                    found.append((Path(archive).name, entry.filename, highest_glibc(path)))
    return found


def lines(needs):
    return [f"{archive}: {entry}: " + (f"GLIBC_{version_text(version)}" if version else "no GLIBC version")
            for archive, entry, version in needs]


def too_new(needs, floor=FLOOR):
    return [(archive, entry, version) for archive, entry, version in needs if version > floor]


def main(arguments):
    require = "--require-portable" in arguments
    archives = [argument for argument in arguments if argument != "--require-portable"]
    needs = binaries_needs(archives)
    for line in lines(needs):
        print(line)
    kind = "error" if require else "warning"
    for archive, entry, version in too_new(needs):
        print(f"{kind}: {entry} (in {archive}) needs GLIBC_{version_text(version)}, newer than the installer's own "
              f"floor of {version_text(FLOOR)}: it will not load on systems with an older C library (Debian 11, "
              f"Ubuntu 20.04, ...); build it on an older system, or ship it knowing that"
              + ("" if require else " (-DBK_REQUIRE_PORTABLE_PLUGINS=ON makes this an error)"), file=sys.stderr)
    return 1 if require and too_new(needs) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
