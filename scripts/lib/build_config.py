"""What a configured build folder records about itself, read one way for every test and script: the product it
was configured for (product-identity.txt, NAME=value a line, written by cmake/Product.cmake) and its CMake cache
(CMakeCache.txt, NAME:TYPE=value a line)."""

import re
from pathlib import Path


def product_identity(build_dir):
    """The maker, product, version and plug-in IDs the build was configured with, in the file's order."""
    lines = (Path(build_dir) / "product-identity.txt").read_text(encoding="utf-8").splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def cache_values(build_dir):
    """Every variable of the build's CMake cache, by name (without its type)."""
    text = (Path(build_dir) / "CMakeCache.txt").read_text(encoding="utf-8")
    return dict(re.findall(r"^([A-Za-z_][A-Za-z0-9_.+-]*):[A-Z]+=(.*)$", text, re.MULTILINE))


def cache_value(build_dir, name):
    """One variable of the build's CMake cache; a build without it is an error."""
    values = cache_values(build_dir)
    if name not in values:
        raise KeyError(f"{name} is not in {Path(build_dir) / 'CMakeCache.txt'}")
    return values[name]
