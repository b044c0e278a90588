"""The hardening checker (hardening_check.py) on tiny binaries built here: a fully hardened executable and
shared object pass, each one built without one of the flags fails for that property alone, and one built
with none of them fails the command line check."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import hardening_check

# A fixed-size array filled from outside: the stack protector guards the function and the copy is
# fortified (__strcpy_chk), as in any real binary.
SOURCE = r"""
#include <stdio.h>
#include <string.h>
int copy_and_print(const char* text) {
    char buffer[32];
    strcpy(buffer, text);
    return puts(buffer);
}
int main(int argc, char** argv) { return copy_and_print(argc > 1 ? argv[1] : "x"); }
"""

HARDENED = ["-O2", "-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-fstack-clash-protection",
            "-Wl,-z,relro,-z,now", "-Wl,-z,noexecstack"]
EXECUTABLE = ["-fPIE", "-pie"]
SHARED = ["-fPIC", "-shared"]

# What is taken away or added, and the one property that must then fail.
WEAKENED = [
    ("position-dependent", ["-fno-pie", "-no-pie"], {"pie"}),
    ("executable stack", ["-Wl,-z,execstack"], {"nx_stack"}),
    ("no RELRO", ["-Wl,-z,norelro"], {"relro"}),
    ("lazy binding", ["-Wl,-z,lazy"], {"bind_now"}),
    ("no stack protector", ["-fno-stack-protector"], {"stack_protector"}),
    ("not fortified", ["-U_FORTIFY_SOURCE"], {"fortify"}),
]


class HardeningCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.source = Path(cls.folder.name) / "tiny.c"
        cls.source.write_text(SOURCE)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def build(self, name, flags):
        output = Path(self.folder.name) / name
        subprocess.run(["gcc", str(self.source), "-o", str(output), *flags], check=True)
        return output

    def test_hardened_binaries_pass(self):
        for kind, flags in (("executable", EXECUTABLE), ("shared object", SHARED)):
            with self.subTest(kind):
                result = hardening_check.read(self.build(kind.replace(" ", "-"), HARDENED + flags))
                self.assertEqual(result.missing(), [])
                self.assertIn("__strcpy_chk", result.fortified)

    def test_each_flag_left_out_fails_its_property_alone(self):
        for kind, flags in (("executable", EXECUTABLE), ("shared object", SHARED)):
            for what, change, expected in WEAKENED:
                # A shared object cannot be position-dependent on x86-64: the linker refuses.
                if kind == "shared object" and "pie" in expected:
                    continue
                with self.subTest(f"{kind}, {what}"):
                    name = f"{kind}-{what}".replace(" ", "-")
                    result = hardening_check.read(self.build(name, HARDENED + flags + change))
                    self.assertEqual(set(result.missing()), expected)

    def test_fortification_is_only_required_when_asked(self):
        result = hardening_check.read(self.build("unfortified", HARDENED + EXECUTABLE + ["-U_FORTIFY_SOURCE"]))
        self.assertEqual(result.missing(require_fortify=False), [])
        self.assertEqual(result.missing(), ["fortify"])

    def test_command_fails_on_an_unhardened_binary_and_names_what_it_lacks(self):
        hardened = self.build("hardened", HARDENED + EXECUTABLE)
        unhardened = self.build("unhardened", ["-O2", "-fno-pie", "-no-pie", "-fno-stack-protector",
                                               "-U_FORTIFY_SOURCE", "-Wl,-z,execstack", "-Wl,-z,norelro",
                                               "-Wl,-z,lazy"])
        command = [sys.executable, str(Path(hardening_check.__file__)), "--require-fortify"]
        passed = subprocess.run(command + [str(hardened)], capture_output=True, text=True)
        self.assertEqual(passed.returncode, 0, passed.stderr)
        failed = subprocess.run(command + [str(hardened), str(unhardened)], capture_output=True, text=True)
        print(failed.stdout + failed.stderr)
        self.assertEqual(failed.returncode, 1)
        self.assertIn(f"{unhardened}: no PIE, no non-exec stack, no RELRO, no bind now, no stack protector, "
                      "no fortified calls", failed.stderr)
        self.assertNotIn(f"{hardened}:", failed.stderr)

    def test_a_file_that_is_not_elf_is_an_error(self):
        text = Path(self.folder.name) / "text.so"
        text.write_text("not a binary\n")
        with self.assertRaises((ValueError, subprocess.CalledProcessError)):
            hardening_check.read(text)


if __name__ == "__main__":
    unittest.main()
