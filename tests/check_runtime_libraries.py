"""What the installer of the build folder needs at run time on the machine it was built on: the C library,
FreeType (with the Brotli decoder it links), zlib, libpng and libjpeg, nothing else (no Fontconfig: the
program brings its own fonts). The C++ runtime is linked in; X11 is loaded by the framework when it
starts, so it must not appear here either. The executable users get is the release, which links the
image and font libraries too (tests/release/test_release.py checks it).

With --sanitized (the sanitizer build, never shipped; its sanitizer runtimes are linked in) the shared C++
runtime is allowed as well; everything else still holds."""

import re
import subprocess
import sys

SHIPPED = ["linux-vdso", "ld-linux-x86-64", "libc", "libm", "libz", "libpng16", "libjpeg", "libfreetype",
           "libbrotlidec", "libbrotlicommon"]
SHARED_CXX_RUNTIME = ["libstdc\\+\\+", "libgcc_s"]


def main(arguments):
    sanitized = "--sanitized" in arguments
    executable = next(argument for argument in arguments if not argument.startswith("--"))
    allowed = re.compile(r"^(%s)\.so" % "|".join(SHIPPED + (SHARED_CXX_RUNTIME if sanitized else [])))

    listing = subprocess.run(["ldd", executable], capture_output=True, text=True, check=True).stdout
    print(listing)
    libraries = [line.split()[0].rsplit("/", 1)[-1] for line in listing.splitlines() if line.strip()]
    bad = [library for library in libraries if not allowed.match(library)]
    missing = [line.strip() for line in listing.splitlines() if "not found" in line]
    if bad or missing:
        sys.exit(f"unexpected run-time libraries: {', '.join(bad + missing)}")


if __name__ == "__main__":
    main(sys.argv[1:])
