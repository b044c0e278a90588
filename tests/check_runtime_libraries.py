"""The installer links nothing at run time beyond the C/C++ runtime and what the framework's graphics
need; X11 is loaded by the framework when it starts, so it must not appear here either."""

import re
import subprocess
import sys

ALLOWED = re.compile(r"^(linux-vdso|ld-linux-x86-64|libc|libm|libstdc\+\+|libgcc_s|libz|libpng16|libjpeg"
                     r"|libfreetype|libbrotlidec|libbrotlicommon)\.so")
FORBIDDEN = re.compile(r"curl|webkit|gtk|gdk|asound|jack|X11|xcb", re.IGNORECASE)

libraries = [line.split()[0] for line in subprocess.run(["ldd", sys.argv[1]], capture_output=True, text=True,
                                                          check=True).stdout.splitlines() if line.strip()]
bad = [lib for lib in libraries if FORBIDDEN.search(lib) or not ALLOWED.match(lib.rsplit("/", 1)[-1])]
print("\n".join(libraries))
if bad:
    sys.exit(f"unexpected run-time libraries: {', '.join(bad)}")
