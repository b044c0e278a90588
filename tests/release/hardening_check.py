"""The hardening of ELF binaries, read with readelf: position-independent, a non-executable stack, full
RELRO (read-only relocations with immediate binding), the stack protector, and the fortified libc calls.

    hardening_check.py [--require-fortify] BINARY...

prints one table row per binary and exits with status 1 when any binary lacks one of them.

Debian's hardening-check (devscripts) reads the same marks but misjudges our binaries: it has no
non-executable-stack check; it counts any __*_chk import as fortification, which the executable gets from
the libraries linked into it statically even where our own code is compiled without _FORTIFY_SOURCE; and
it takes a shared object for a non-PIE binary unless told to ignore it. So the release is checked here,
and the flags our code is compiled with are checked in the build's own records (tests/release/).

What a binary cannot show: the stack protector is only seen through __stack_chk_fail, which a binary
whose functions hold no array and take no local's address never calls; and a fortified call only exists
where the compiler knew the destination's size. The binaries checked here are large enough to have both.
"""

import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

PROPERTIES = ("pie", "nx_stack", "relro", "bind_now", "stack_protector", "fortify")
HEADINGS = {"pie": "PIE", "nx_stack": "non-exec stack", "relro": "RELRO", "bind_now": "bind now",
            "stack_protector": "stack protector", "fortify": "fortified calls"}


@dataclass
class Hardening:
    path: Path
    pie: bool
    nx_stack: bool
    relro: bool
    bind_now: bool
    stack_protector: bool
    fortified: list = field(default_factory=list)

    @property
    def fortify(self):
        return bool(self.fortified)

    def missing(self, require_fortify=True):
        """The properties this binary lacks; fortification only when asked for."""
        wanted = PROPERTIES if require_fortify else PROPERTIES[:-1]
        return [name for name in wanted if not getattr(self, name)]


def read(path):
    """The hardening of one ELF binary, an executable or a shared object."""
    listing = subprocess.run(["readelf", "-W", "--file-header", "--program-headers", "--dynamic", "--dyn-syms",
                              str(path)], capture_output=True, text=True, check=True,
                             env={**os.environ, "LC_ALL": "C"}).stdout
    elf_type = re.search(r"^\s*Type:\s+(\w+)", listing, re.M)
    if not elf_type:
        raise ValueError(f"{path}: not an ELF file")
    segments = {match.group(1): match.group(2).strip()
                for match in re.finditer(r"^\s+(\w+)\s+0x\w+ 0x\w+ 0x\w+ 0x\w+ 0x\w+ ([RWE ]+?)\s+0x\w+$",
                                         listing, re.M)}
    dynamic = {match.group(1): match.group(2).split()
               for match in re.finditer(r"^\s*0x[0-9a-f]+ \((\w+)\)\s+(?:Flags: )?(.*)$", listing, re.M)}
    # The undefined dynamic symbols: what the binary calls in the C library.
    imported = set(re.findall(r"^\s*\d+: 0+ +\d+ +\w+ +\w+ +\w+ +UND (\S+?)(?:@\S*)?(?: \(\d+\))?$", listing, re.M))

    executable = "INTERP" in segments
    text_relocations = "TEXTREL" in dynamic or "TEXTREL" in dynamic.get("FLAGS", [])
    return Hardening(
        path=Path(path),
        # A position-dependent executable is of type EXEC; a PIE one is DYN and says so in FLAGS_1. A shared
        # object is DYN and position-independent unless its code needs text relocations.
        pie=elf_type.group(1) == "DYN" and not text_relocations
        and (not executable or "PIE" in dynamic.get("FLAGS_1", [])),
        # Without a GNU_STACK header the kernel gives the process an executable stack.
        nx_stack="GNU_STACK" in segments and "E" not in segments["GNU_STACK"],
        relro="GNU_RELRO" in segments,
        bind_now="BIND_NOW" in dynamic.get("FLAGS", []) or "NOW" in dynamic.get("FLAGS_1", [])
        or "BIND_NOW" in dynamic,
        stack_protector="__stack_chk_fail" in imported,
        fortified=sorted(name for name in imported if re.fullmatch(r"__\w+_chk", name)
                         and name != "__stack_chk_fail"))


def yes_no(value):
    return "yes" if value else "**no**"


def table(results, names=None):
    """A Markdown table of the results, one row each, named by `names` (the file names otherwise)."""
    lines = ["| binary | " + " | ".join(HEADINGS[name] for name in PROPERTIES) + " |",
             "|---" * (len(PROPERTIES) + 1) + "|"]
    for index, result in enumerate(results):
        fortified = (f"yes, {len(result.fortified)}: {', '.join(result.fortified)}" if result.fortified
                     else "**none**")
        cells = [yes_no(getattr(result, name)) for name in PROPERTIES[:-1]] + [fortified]
        name = names[index] if names else result.path.name
        lines.append(f"| `{name}` | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main(arguments):
    require_fortify = "--require-fortify" in arguments
    paths = [argument for argument in arguments if not argument.startswith("--")]
    if not paths:
        sys.exit("usage: hardening_check.py [--require-fortify] BINARY...")
    results = [read(path) for path in paths]
    print(table(results, paths))
    failures = [f"{result.path}: no {', no '.join(HEADINGS[name] for name in result.missing(require_fortify))}"
                for result in results if result.missing(require_fortify)]
    if failures:
        sys.exit("hardening check failed:\n" + "\n".join(failures))


if __name__ == "__main__":
    main(sys.argv[1:])
