"""The README and docs/ checker on small trees, each with one fault of the kind it must find (or a thing it must
let pass), then run on this tree."""

import contextlib
import io
import os
import pathlib
import tempfile
import unittest

import check_docs

LAYOUT = "## Layout\n\n| folder | what |\n|---|---|\n| `docs/` | pages |\n| `src/` | code |\n"
GUIDE = "# Guide\n\n## Two words: `a_b` and more\n\n## Again\n\n## Again\n"


def write_tree(root, files, folders=("docs", "src")):
    for folder in folders:
        (root / folder).mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text, encoding="utf-8")


class LinksAndLayout(unittest.TestCase):
    # (what, README text, docs/guide.md text, extra folders, the faults expected: substrings, one per fault)
    CASES = [
        ("links to a page, a heading, a duplicate heading, a file, a picture and the web pass",
         LAYOUT + "[g](docs/guide.md) [h](docs/guide.md#two-words-a_b-and-more) [d](docs/guide.md#again-1)"
         " ![p](docs/pic.png) [w](https://example.org/x.md) [m](mailto:a@b.example)\n",
         GUIDE + "[back](../README.md#layout) [self](#again)\n", (), []),
        ("a link to a missing file", LAYOUT + "[g](docs/gone.md)\n", GUIDE, (), ["'docs/gone.md': no such file"]),
        ("a link from a page, relative to that page", LAYOUT, GUIDE + "[r](README.md)\n", (),
         ["docs/guide.md: link 'README.md': no such file"]),
        ("a link to a heading that is not there", LAYOUT + "[g](docs/guide.md#gone)\n", GUIDE, (),
         ["no heading #gone there"]),
        ("a third heading of one name that is not there", LAYOUT + "[g](docs/guide.md#again-2)\n", GUIDE, (),
         ["no heading #again-2"]),
        ("a link leading outside the tree", LAYOUT + "[o](../outside.md)\n", GUIDE, (), ["leads outside the tree"]),
        ("links in code are not links", LAYOUT + "```\n[x](gone.md)\n```\n`[y](gone.md)`\n", GUIDE, (), []),
        ("a folder the layout table leaves out", LAYOUT, GUIDE, ("tools",), ["leaves out tools/"]),
        ("a folder left out, even one whose name starts with a dot", LAYOUT, GUIDE, (".ci",), ["leaves out .ci/"]),
        ("build and release folders are not the tree's", LAYOUT, GUIDE, ("build", "build-asan", "dist"), []),
        ("a folder the table names that is not there", LAYOUT + "| `gone/` | old |\n", GUIDE, (),
         ["names gone/, which is not in the tree"]),
        ("a table under another heading is not the layout table", "## Files\n\n| `docs/` | pages |\n| `src/` | code |\n",
         GUIDE, (), ["no layout table"]),
    ]

    def test_each_case(self):
        for what, readme, guide, folders, expected in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                write_tree(root, {"README.md": readme, "docs/guide.md": guide, "docs/pic.png": "png"})
                for extra in folders:
                    (root / extra).mkdir()
                faults = check_docs.link_faults(root) + check_docs.layout_faults(root)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, part in zip(faults, expected):
                    self.assertIn(part, fault)

    def test_a_fault_fails_the_command_and_is_printed(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            write_tree(root, {"README.md": LAYOUT + "[g](docs/gone.md)\n"}, folders=("docs", "src", "extra"))
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = check_docs.main(["check_docs.py", str(root)])
            self.assertEqual(status, 1)
            self.assertEqual(out.getvalue().splitlines(), [
                "README.md: link 'docs/gone.md': no such file",
                "README.md: the layout table leaves out extra/"])

    def test_this_tree(self):
        root = pathlib.Path(os.environ.get("BK_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
        self.assertEqual(check_docs.link_faults(root) + check_docs.layout_faults(root), [])


if __name__ == "__main__":
    unittest.main()
