#!/usr/bin/env python3
"""Checks the README and the pages under docs/: every relative link leads to a file of the tree (and, with a
#fragment, to a heading of that page), and the README's layout table names every top-level folder of the tree
and no folder that is not there.

    check_docs.py SOURCE_ROOT

Prints one line per fault and exits 1 when there is any."""

import pathlib
import re
import subprocess
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)\)")
FENCE = re.compile(r"^(```|~~~)")
INLINE_CODE = re.compile(r"`[^`\n]*`")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# Folders that builds, releases and Python leave in a checkout; never part of the tree.
UNTRACKED = re.compile(r"^(build|build-.*|dist|__pycache__|\.git)$")


def prose_lines(text, blank_code=True):
    """The lines outside fenced code, with inline code blanked (a link written as code is not a link)."""
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line.strip()):
            fenced = not fenced
            continue
        if not fenced:
            yield INLINE_CODE.sub("``", line) if blank_code else line


def heading_anchor(title):
    """The fragment a heading is reached by, as the forge renders Markdown."""
    title = title.replace("`", "").replace("*", "")
    title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", title)
    slug = re.sub(r"[^\w\- ]", "", title.strip().lower())
    return slug.replace(" ", "-")


def anchors(text):
    seen = {}
    found = set()
    for line in prose_lines(text, blank_code=False):
        match = HEADING.match(line)
        if not match:
            continue
        slug = heading_anchor(match.group(2))
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def pages(root):
    return [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def link_faults(root):
    faults = []
    for page in pages(root):
        if not page.is_file():
            faults.append(f"{page.relative_to(root)}: missing")
            continue
        for number, line in enumerate(prose_lines(page.read_text(encoding="utf-8")), 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # a web or mail address, not a file of the tree
                path_part, _, fragment = target.partition("#")
                where = (page.parent / path_part).resolve() if path_part else page.resolve()
                shown = f"{page.relative_to(root)}: link {target!r}"
                try:
                    where.relative_to(root.resolve())
                except ValueError:
                    faults.append(f"{shown} leads outside the tree")
                    continue
                if not where.exists():
                    faults.append(f"{shown}: no such file")
                elif fragment and where.suffix == ".md":
                    if fragment not in anchors(where.read_text(encoding="utf-8")):
                        faults.append(f"{shown}: no heading #{fragment} there")
    return faults


def top_level_folders(root):
    """The tree's top-level folders: those git tracks files in, or, outside a checkout, those that are there."""
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0 and listed.stdout:
        names = {path.split("/", 1)[0] for path in listed.stdout.decode().split("\0") if "/" in path}
    else:
        names = {entry.name for entry in root.iterdir() if entry.is_dir()}
    return {name for name in names if not UNTRACKED.match(name)}


def layout_table_folders(readme_text):
    """The folders named in the first column of the table under the README's Layout heading."""
    in_layout = False
    folders = set()
    for line in readme_text.splitlines():
        heading = HEADING.match(line)
        if heading:
            in_layout = heading.group(2).strip().lower() == "layout"
            continue
        if in_layout and line.startswith("|"):
            first_cell = line.strip("|").split("|", 1)[0]
            folders.update(re.findall(r"`([^`/]+)/`", first_cell))
    return folders


def layout_faults(root):
    readme = root / "README.md"
    if not readme.is_file():
        return ["README.md: missing"]
    named = layout_table_folders(readme.read_text(encoding="utf-8"))
    if not named:
        return ["README.md: no layout table (a table under a 'Layout' heading naming folders as `folder/`)"]
    present = top_level_folders(root)
    faults = [f"README.md: the layout table leaves out {name}/" for name in sorted(present - named)]
    faults += [f"README.md: the layout table names {name}/, which is not in the tree" for name in sorted(named - present)]
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    faults = link_faults(root) + layout_faults(root)
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{len(pages(root))} pages: every relative link resolves; the layout table names every top-level folder")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
