"""Whether a release may go out with what the build embeds: another maker's or product's installer that carries the
default plug-in (its maker's folder held no plug-in of their own) is for trying the installer out, not for users:

    demo_plugin.py <build folder>

exits 1 with the reason for such a build, unless BK_RELEASE_DEMO_PLUGIN=1 asks for it; 0 otherwise.
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import build_config  # noqa: E402


def refusal(identity, environment):
    """The reason to refuse the release of the build whose record is `identity`, or None."""
    formats = identity.get("BK_DEMO_PLUGIN", "")
    if not formats or environment.get("BK_RELEASE_DEMO_PLUGIN") == "1":
        return None
    shown = ", ".join(formats.split(";"))
    return (f"{identity['BK_MAKER_NAME']} {identity['BK_PRODUCT_SHOWN_NAME']} carries the demo plug-in in {shown}, "
            "not the maker's own: put the product's plug-ins in BK_RESOURCE_OVERRIDE_DIR (vst3/, vst/, clap/, lv2/), "
            "or set BK_RELEASE_DEMO_PLUGIN=1 to release it as it is")


def main(arguments):
    reason = refusal(build_config.product_identity(arguments[0]), os.environ)
    if reason:
        print(f"release: {reason}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
