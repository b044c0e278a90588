"""The maker's and product's CMake variables, configured in a small project that includes cmake/Product.cmake
and writes ProductInfo.h as the installer's build does: a bad value stops the configure step with a message
naming the variable and leaves nothing generated, and good values, odd ones included, reach the code exactly.
"""

import os
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("BK_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CMAKE = os.environ.get("BK_CMAKE", "cmake")

PROJECT = """cmake_minimum_required(VERSION 3.18)
project(product_check VERSION 1.3.0 LANGUAGES NONE)
include("{source}/cmake/Product.cmake")
bk_write_info_headers("${{CMAKE_BINARY_DIR}}/generated")
file(WRITE "${{CMAKE_BINARY_DIR}}/identity.txt" "${{BK_PRODUCT_SHOWN_NAME}}\\n${{BK_PLUGIN_LABEL}}\\n${{BK_PLUGIN_UNIQUE_ID}}\\n${{BK_PLUGIN_LV2_URI}}\\n${{BK_PLUGIN_CLAP_ID}}\\n")
"""

# Prints what the code sees, so that quoting and escaping are checked by the compiler itself.
PRINTER = r"""#include "MakerLinks.h"
#include "ProductInfo.h"
#include <cstdio>
static const unsigned char licence[] = {
#include "LicenceBytes.inc"
};
int main()
{
    std::printf("%s\n%s\n%s\n%s\n%s\n%s\n", ProductInfo::makerName, ProductInfo::makerShortName,
                ProductInfo::productConstant, ProductInfo::productVersion, MakerLinks::productPagePath,
                ProductInfo::copyrightLine);
    std::fwrite(licence, 1, sizeof licence - 1, stdout);
}
"""

LICENCE = "Licence of the test product.\n\nIt is yours — “to keep”.\n"


class ProductVariables(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="bk-product-variables-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.work)])
        self.project = self.work / "project"
        self.project.mkdir()
        (self.project / "CMakeLists.txt").write_text(PROJECT.format(source=SOURCE_DIR))
        self.licence = self.work / "licence.txt"
        self.licence.write_text(LICENCE, encoding="utf-8")

    def configure(self, name, *definitions):
        build = self.work / f"build-{name}"
        result = subprocess.run([CMAKE, "-S", str(self.project), "-B", str(build), *definitions],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return build, result.returncode, result.stdout.decode("utf-8", "replace")

    def test_bad_values_stop_the_configure_step_naming_the_variable(self):
        big = self.work / "big.txt"
        big.write_bytes(b"x" * (1024 * 1024 + 1))
        latin1 = self.work / "latin1.txt"
        latin1.write_bytes("Lizenz f\u00fcr alle\n".encode("latin-1"))
        with_nul = self.work / "nul.txt"
        with_nul.write_bytes(b"text\0more\n")
        empty = self.work / "empty.txt"
        empty.write_bytes(b"\n\n")
        cases = [
            ("BK_PRODUCT_NAME", "../x", "holds a slash"),
            ("BK_PRODUCT_NAME", "", "is empty"),
            ("BK_PRODUCT_NAME", "..", 'is ".."'),
            ("BK_MAKER_NAME", ".", 'is "."'),
            ("BK_MAKER_NAME", "Fern/hill", "holds a slash"),
            ("BK_PRODUCT_NAME", "Oak\tleaf", "control character 0x9"),
            ("BK_MAKER_NAME", "Fern\x7fhill", "control character 0x7f"),
            ("BK_PRODUCT_NAME", "x" * 65, "65 bytes long"),
            ("BK_MAKER_NAME", "\u00e9" * 33, "66 bytes long"),
            ("BK_PRODUCT_NAME", "Oak;leaf", "semicolon"),
            ("BK_PRODUCT_VERSION", "1.0", "three numbers"),
            ("BK_PRODUCT_VERSION", "1.0.0-beta", "three numbers"),
            ("BK_PRODUCT_VERSION", "1.0.256", "at most 255"),
            ("BK_PRODUCT_PAGE_PATH", "pages/x", "starts with /"),
            ("BK_PRODUCT_PAGE_PATH", "/a$(touch pwned)", "starts with /"),
            ("BK_COPYRIGHT_LINE", "line one\nline two", "one line"),
            ("BK_LICENCE_FILE", str(self.work / "missing.txt"), "is not a file"),
            ("BK_LICENCE_FILE", str(self.work), "is not a file"),
            ("BK_LICENCE_FILE", str(big), "at most 1 MiB"),
            ("BK_LICENCE_FILE", str(latin1), "not UTF-8"),
            ("BK_LICENCE_FILE", str(with_nul), "NUL byte"),
            ("BK_LICENCE_FILE", str(empty), "is empty"),
            ("BK_PRODUCT_FORMATS", "", "at least one"),
            ("BK_PRODUCT_FORMATS", "VST3;AU", '"AU" is none of them'),
            ("BK_PRODUCT_FORMATS", "vst3", '"vst3" is none of them'),
            ("BK_PRODUCT_FORMATS", "LV2;VST2;LV2", "names LV2 twice"),
        ]
        with ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda item: self.configure(item[0], f"-D{item[1][0]}={item[1][1]}"),
                                    enumerate(cases)))
        for (variable, value, problem), (build, status, output) in zip(cases, results):
            with self.subTest(variable=variable, value=value[:40]):
                self.assertNotEqual(status, 0, output)
                self.assertRegex(output, rf"\b{variable}\b")
                self.assertIn(problem, " ".join(output.split()), output)
                self.assertEqual(sorted(p.name for p in (build / "generated").glob("*"))
                                 if (build / "generated").exists() else [], [])
                self.assertFalse((build / "identity.txt").exists())

    def test_good_values_reach_the_code_exactly(self):
        cases = [
            # defaults: the worked values of the shipped product and its IDs
            ((), ["Brannock", "BK", "Splintwood3", "3.3.0", "/pages/free-and-legacy",
                  "\u00a9 2016-2025 Brannock, Inc. All rights reserved."],
             ["Splintwood3", "Splintwood3", "0x426b5333", "urn:brannock:splintwood3", "example.brannock.splintwood3"],
             (SOURCE_DIR / "resources" / "licence-agreement.txt").read_text().rstrip("\n")),
            # another maker, quotes and backslashes, two underscores of which only the first is shown as a space,
            # UTF-8 everywhere
            (("-DBK_MAKER_NAME=Fern\"hill\\", "-DBK_PRODUCT_NAME=Oak_leaf_\u00e9", "-DBK_PRODUCT_VERSION=1.0.0",
              "-DBK_PRODUCT_PAGE_PATH=/oak", "-DBK_COPYRIGHT_LINE=\u00a9 2026 \"Fernhill\" \\o/",
              f"-DBK_LICENCE_FILE={self.licence}"),
             ["Fern\"hill\\", "Fern\"hill\\", "Oak_leaf_\u00e9", "1.0.0", "/oak", "\u00a9 2026 \"Fernhill\" \\o/"],
             ["Oak leaf_\u00e9", "Oak_leaf___", None, "urn:fern%22hill%5C:oak%5Fleaf%5F%C3%A9",
              "example.fern%22hill%5C.oak%5Fleaf%5F%C3%A9"],
             LICENCE.rstrip("\n")),
        ]
        for index, (definitions, values, identity, licence) in enumerate(cases):
            with self.subTest(definitions=definitions):
                build, status, output = self.configure(f"good-{index}", *definitions)
                self.assertEqual(status, 0, output)
                printer = build / "printer"
                compiled = subprocess.run(["c++", "-std=c++17", "-Wall", "-Werror", "-I", str(build / "generated"),
                                           "-x", "c++", "-", "-o", str(printer)], input=PRINTER.encode(),
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(compiled.returncode, 0, compiled.stdout.decode())
                printed = subprocess.run([str(printer)], stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
                self.assertEqual(printed.split("\n", 6), values + [licence])
                found = (build / "identity.txt").read_text(encoding="utf-8").splitlines()
                for expected, actual in zip(identity, found):
                    if expected is not None:
                        self.assertEqual(actual, expected)
                self.assertRegex(found[2], r"^0x[0-9a-f]{1,8}$")

    def test_the_formats_and_their_items_reach_the_code_in_format_order(self):
        # Each format's flag, then its items as the code reads them (joined by line feeds, shown here as "+").
        printer_source = ('#include "ProductInfo.h"\n#include <cstdio>\n'
                          'int main() { for (bool included : ProductInfo::formatIncluded) std::printf("%d", included);\n'
                          '  for (const char* items : ProductInfo::formatItems) {\n'
                          '    std::printf("|");\n'
                          '    for (const char* c = items; *c; ++c) std::printf("%c", *c == 10 ? 43 : *c); } }\n')
        cases = [((), "1111|Splintwood3.vst3|Splintwood3.so|Splintwood3.clap|Splintwood3.lv2"),
                 (("-DBK_PRODUCT_FORMATS=LV2;VST2",), "0101||Splintwood3.so||Splintwood3.lv2"),
                 (("-DBK_PRODUCT_FORMATS=VST3",), "1000|Splintwood3.vst3|||"),
                 (("-DBK_PRODUCT_FORMATS=CLAP;LV2;VST2;VST3",),
                  "1111|Splintwood3.vst3|Splintwood3.so|Splintwood3.clap|Splintwood3.lv2"),
                 # The default items are named after the shown name; quotes and backslashes reach the code as they are.
                 (("-DBK_PRODUCT_NAME=Oak_\"leaf\\", "-DBK_PRODUCT_FORMATS=VST2;CLAP"),
                  '0110||Oak "leaf\\.so|Oak "leaf\\.clap|')]
        for index, (definitions, expected) in enumerate(cases):
            with self.subTest(definitions=definitions):
                build, status, output = self.configure(f"formats-{index}", *definitions)
                self.assertEqual(status, 0, output)
                printer = build / "formats"
                subprocess.run(["c++", "-std=c++17", "-Wall", "-Werror", "-I", str(build / "generated"), "-x", "c++",
                                "-", "-o", str(printer)], input=printer_source.encode(), check=True)
                printed = subprocess.run([str(printer)], stdout=subprocess.PIPE, check=True).stdout.decode()
                self.assertEqual(printed, expected)

    def test_the_numeric_plugin_id_differs_between_products_and_stays_for_each(self):
        products = [("Brannock", "Splintwood3"), ("Brannock", "Oak_leaf"), ("Fernhill", "Oakleaf2"),
                    ("Fernhill", "Splintwood3")]
        ids = []
        for index, (maker, product) in enumerate(products * 2):
            build, status, output = self.configure(f"id-{index}", f"-DBK_MAKER_NAME={maker}",
                                                   f"-DBK_PRODUCT_NAME={product}")
            self.assertEqual(status, 0, output)
            ids.append((build / "identity.txt").read_text().splitlines()[2:5])
        self.assertEqual(ids[:4], ids[4:])  # the same values give the same IDs
        for column in range(3):
            self.assertEqual(len({row[column] for row in ids[:4]}), 4, ids)
        self.assertLessEqual(int(ids[2][0], 16), 0x7FFFFFFF)


if __name__ == "__main__":
    unittest.main()
