"""What the build under test was configured with: where it lies, the product it installs, the files it embedded
and the maker's addresses."""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import build_config  # noqa: E402

BUILD_DIR = Path(os.environ.get("BK_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
INSTALLER = Path(os.environ.get("BK_INSTALLER", BUILD_DIR / "bk_installer"))
ARTIFACTS = Path(os.environ.get("BK_ARTIFACTS", BUILD_DIR / "test-artifacts"))
# The files the build embedded, defaults or a maker's, one path a line.
RESOURCE_LIST = BUILD_DIR / "bk_resources" / "resource-files.txt"


def product_identity(build_dir=BUILD_DIR):
    """The maker, product, version and plug-in IDs a build was configured with (its product-identity.txt)."""
    return build_config.product_identity(build_dir)


def items_of(shown_name):
    """Each format's folder under the home, item name and embedded archive, for the product shown as `shown_name`."""
    return {"VST3": (".vst3", f"{shown_name}.vst3", "vst3.zip"), "VST2": (".vst", f"{shown_name}.so", "vst.zip"),
            "CLAP": (".clap", f"{shown_name}.clap", "clap.zip"), "LV2": (".lv2", f"{shown_name}.lv2", "lv2.zip")}


# The items of the product this build installs.
ITEMS = items_of(product_identity()["BK_PRODUCT_SHOWN_NAME"])


def item_path(name, items=ITEMS):
    """Where format `name`'s item lies below the home folder."""
    folder, item, _ = items[name]
    return f"{folder}/{item}"


def embedded_file(name):
    """The file the build embedded under the resource file name `name`: the default or the maker's."""
    for line in RESOURCE_LIST.read_text().splitlines():
        if Path(line).name == name:
            return Path(line)
    raise AssertionError(f"{name} is not in {RESOURCE_LIST}")


def cache_value(name, default=""):
    """A variable of the build's CMake cache, or `default` where the build has none."""
    return build_config.cache_values(BUILD_DIR).get(name, default)


# The maker's addresses this build was configured with (cmake/Product.cmake sets every one of them).
PRODUCT_PAGE = (f"https://{build_config.cache_value(BUILD_DIR, 'BK_WEBSITE_HOST')}"
                f"{build_config.cache_value(BUILD_DIR, 'BK_PRODUCT_PAGE_PATH')}")
DISCORD_INVITE = build_config.cache_value(BUILD_DIR, "BK_DISCORD_INVITE")
SUPPORT_MAIL = build_config.cache_value(BUILD_DIR, "BK_SUPPORT_MAIL")


def is_makers_file(name):
    """Whether the build took `name` from a maker's folder (BK_RESOURCE_OVERRIDE_DIR) instead of the defaults."""
    override = cache_value("BK_RESOURCE_OVERRIDE_DIR")
    if not override:
        return False
    return embedded_file(name).resolve().is_relative_to((BUILD_DIR / override).resolve())
