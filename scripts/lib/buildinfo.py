"""Writes the release's build information (dist/bk_installer-BUILDINFO.txt), after Debian's .buildinfo:
the product it installs (maker, name, version and the plug-ins' IDs, from the build folder's
product-identity.txt), each embedded plug-in binary with its SHA-256 and the newest C library it needs, the source commit and whether the tree was clean, the build root's distribution, the exact versions of the
compiler and of everything linked in statically, the CMake variables given, the compile and link flags the
build used, and the SHA-256 of the executable, of the licence agreement and of each file embedded in it.

Run by scripts/release on the build machine, after the build in the Debian 11 root:

    buildinfo.py SOURCE ROOT BUILD EXECUTABLE JUCE_PACKAGE_VERSION [CMAKE ARGUMENT...]

SOURCE is the clone, ROOT the build root as this machine sees it, BUILD the build folder as the root sees
it. Paths are written as the root sees them (/src, /build/...), never the clone's or the root's place on
this machine, and nothing depends on the time, so two releases of one commit give the same file.
"""

import collections
import hashlib
import os
import re
import shlex
import subprocess
import zipfile
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import build_config  # noqa: E402
import plugin_glibc  # noqa: E402

IN_ROOT_ENV = ["/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"]
# The object files of the link that are not ours: the C runtime's start files and the compiler's.
START_FILE = re.compile(r"^/\S+/(Scrt1|crt[1in]|crtbeginS|crtendS|crtbegin|crtend)\.o$")


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def in_root(root, *command):
    return run("chroot", str(root), *IN_ROOT_ENV, *command)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def field(name, value=None, lines=()):
    """One field: a single value on its line, or continuation lines indented by one space."""
    text = f"{name}:" + (f" {value}" if value is not None else "") + "\n"
    return text + "".join(f" {line}\n" for line in lines)


class Root:
    def __init__(self, root):
        self.root = root
        self.owner_cache = {}

    def package_of(self, path):
        """The package and version that installed `path` in the root (symbolic links followed)."""
        if path not in self.owner_cache:
            resolved = in_root(self.root, "readlink", "-f", path).strip()
            owners = []
            for candidate in dict.fromkeys([path, resolved]):
                result = subprocess.run(["chroot", str(self.root), *IN_ROOT_ENV, "dpkg-query", "-S", candidate],
                                        capture_output=True, text=True)
                if result.returncode == 0:
                    owners = [owner.strip() for owner in result.stdout.split(":", 1)[0].split(",")]
                    break
            if not owners:
                raise SystemExit(f"buildinfo: {path} in the build root belongs to no package")
            self.owner_cache[path] = " ".join(self.version(owner) for owner in owners)
        return self.owner_cache[path]

    def version(self, package):
        return in_root(self.root, "dpkg-query", "-W", "-f", "${Package} ${Version}", package).strip()


def source_state(source):
    """The commit, and whether the tree differs from it (tracked or untracked files; ignored ones are not)."""
    try:
        commit = run("git", "-C", str(source), "rev-parse", "HEAD").strip()
        changes = run("git", "-C", str(source), "status", "--porcelain").splitlines()
    except (subprocess.CalledProcessError, FileNotFoundError):
        return "unknown (not a git checkout)", "unknown", []
    return commit, "yes" if not changes else f"no, {len(changes)} changed or untracked", sorted(changes)


def link_inputs(map_file):
    """The static archives the linker took members from, and the start files it linked, from its map."""
    archives, start_files = set(), set()
    for line in map_file.read_text().splitlines():
        # The linker names them as the compiler driver handed them over (.../gcc/x86_64-linux-gnu/10/../../..).
        match = re.match(r"^(/\S+\.a)\(", line)
        if match:
            archives.add(os.path.normpath(match.group(1)))
        match = re.match(r"^LOAD (\S+)$", line)
        if match and START_FILE.match(match.group(1)):
            start_files.add(os.path.normpath(match.group(1)))
    if not archives:
        raise SystemExit(f"buildinfo: {map_file} names no static archive; is it the linker's map?")
    return sorted(archives), sorted(start_files)


LANGUAGES = {".c": "C", ".cpp": "C++", ".cc": "C++", ".s": "assembler", ".S": "assembler"}
COMPILERS = re.compile(r"^(cc|c\+\+|gcc|g\+\+|clang|clang\+\+)(-\d+)?$")


def build_commands(root, build):
    """The compiler's compile and link commands the build ran for the executable (the default plug-in and
    the build's own tools included), as word lists, from ninja's own record of them."""
    compiles, links = [], []
    for line in in_root(root, "ninja", "-C", build, "-t", "commands", "bk_installer").splitlines():
        for part in line.split(" && "):
            words = shlex.split(part)
            if words and Path(words[0]).name == "ccache":
                words = words[1:]
            if not words or not COMPILERS.match(Path(words[0]).name):
                continue
            (compiles if "-c" in words else links).append(words)
    return compiles, links


def compile_flags(compiles):
    """The compile commands grouped by language and options (output, dependency file and source left
    out), each with the targets that use it."""
    groups = collections.defaultdict(set)
    for words in compiles:
        options, skip = [], False
        for word in words[1:]:
            if skip:
                skip = False
            elif word in ("-o", "-c", "-MT", "-MF"):
                skip = True
            elif word != "-MD":
                options.append(word)
        source = words[words.index("-c") + 1]
        target = re.search(r"CMakeFiles/([^/]+)\.dir/", words[words.index("-o") + 1])
        language = LANGUAGES.get(Path(source).suffix, "other")
        groups[(language, words[0], shlex.join(options))].add(target.group(1) if target else "?")
    return [f"{language} {', '.join(sorted(targets))}: {compiler} {options}"
            for (language, compiler, options), targets in sorted(groups.items(),
                                                                 key=lambda item: (sorted(item[1]), item[0]))]


def link_flags(links):
    """Each link command, named by what it makes."""
    return sorted(f"{words[words.index('-o') + 1]}: {shlex.join(words)}" for words in links)


def on_host(source, root, path):
    """A path as the root sees it (/src/... is the clone; anything else lies in the root) on this machine."""
    path = Path(os.path.normpath(path))
    return source / path.relative_to("/src") if path.is_relative_to("/src") else root / str(path).lstrip("/")


def product_identity(host_build):
    """The product's NAME=value lines the configure step wrote, as a dictionary in their order."""
    return build_config.product_identity(host_build)


def plugin_binaries(archives):
    """Every plug-in binary the payload archives carry, item by item: "<SHA-256>  <archive>: <entry>"."""
    found = []
    for archive in archives:
        # A format the product does not come in has an empty file in place of its archive.
        if Path(archive).stat().st_size == 0:
            continue
        with zipfile.ZipFile(archive) as payload:
            for entry in payload.infolist():
                if entry.is_dir():
                    continue
                with payload.open(entry) as member:
                    if member.read(4) != b"\x7fELF":
                        continue
                digest = hashlib.sha256()
                with payload.open(entry) as member:
                    for piece in iter(lambda: member.read(1 << 20), b""):
                        digest.update(piece)
                found.append(f"{digest.hexdigest()}  {Path(archive).name}: {entry.filename}")
    return found


def cache_value(host_build, name):
    try:
        return build_config.cache_value(host_build, name)
    except KeyError:
        raise SystemExit(f"buildinfo: {name} is not in the build's CMakeCache.txt")


def main(arguments):
    source, root, build, executable, juce_version = arguments[:5]
    cmake_arguments = arguments[5:]
    source, root = Path(source), Path(root)
    host_build = root / build.lstrip("/")
    packages = Root(root)

    commit, clean, changes = source_state(source)
    os_release = dict(re.findall(r'^(\w+)="?([^"\n]*)"?$', (root / "etc/os-release").read_text(), re.M))
    compiler = in_root(root, "c++", "--version").splitlines()[0]

    archives, start_files = link_inputs(host_build / "bk_installer.map")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", "-W", executable))

    compiles, links = build_commands(root, build)

    # Every embedded file, by name, as the build's own list names them in table order.
    embedded = [f"{sha256(on_host(source, root, line))}  {Path(line).name}"
                for line in (host_build / "bk_resources/resource-files.txt").read_text().splitlines()]
    # The newest C library each embedded plug-in binary needs (scripts/lib/plugin_glibc.py).
    payloads = [on_host(source, root, line)
                for line in (host_build / "bk_resources/resource-files.txt").read_text().splitlines()
                if Path(line).name in ("vst3.zip", "vst.zip", "clap.zip", "lv2.zip")]
    plugin_needs = plugin_glibc.lines(plugin_glibc.binaries_needs(payloads))
    binaries = plugin_binaries(payloads)
    licence = os.path.normpath(cache_value(host_build, "BK_LICENCE_FILE"))
    identity = product_identity(host_build)

    text = field("Format", "bk_installer build information 1")
    text += field("Source", "bk_installer (Plugin Manager)")
    text += field("Product", f"{identity['BK_MAKER_NAME']} {identity['BK_PRODUCT_SHOWN_NAME']} "
                             f"{identity['BK_PRODUCT_VERSION']}",
                  [f"{name}={value}" for name, value in identity.items()])
    text += field("Commit", commit)
    # What the framework's __DATE__ and __TIME__ say, in seconds since 1970 (scripts/release: the commit's time).
    text += field("Source-Date-Epoch", os.environ.get("SOURCE_DATE_EPOCH", "unset"))
    text += field("Tree-Clean", clean, changes)
    text += field("Build-Root", f"{os_release.get('PRETTY_NAME', '?')}, "
                                f"debian_version {(root / 'etc/debian_version').read_text().strip()}")
    text += field("Build-Architecture", in_root(root, "dpkg", "--print-architecture").strip())
    text += field("Compiler", compiler)
    text += field("Build-Tools", lines=[packages.version(name) for name in
                                        ("g++-10", "gcc-10", "binutils", "cmake", "ninja-build", "pkg-config")])
    text += field("Linked-Statically", lines=[f"{packages.package_of(path)}: {path}"
                                              for path in archives + start_files])
    text += field("Compiled-In", lines=[
        f"juce {juce_version} (Debian source package, built in the root; with its HarfBuzz and SheenBidi)",
        f"{run('dpkg-query', '-W', '-f', '${Package} ${Version}', 'dpf-source').strip()}"
        " (the default plug-in's framework, from the build machine)"])
    text += field("Linked-Dynamically", lines=[f"{name} ({packages.package_of('/lib/x86_64-linux-gnu/' + name)})"
                                               for name in needed])
    text += field("Plugin-Binaries", lines=binaries)
    text += field("Plugin-C-Library", lines=plugin_needs)
    text += field("CMake-Variables", lines=cmake_arguments)
    text += field("Compile-Flags", lines=compile_flags(compiles))
    text += field("Link-Flags", lines=link_flags(links))
    text += field("Checksums-Sha256", lines=[f"{sha256(executable)}  bk_installer (stripped, as shipped)",
                                             f"{sha256(on_host(source, root, licence))}  {licence} (the licence, "
                                             "compiled in)"] + embedded)
    sys.stdout.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
