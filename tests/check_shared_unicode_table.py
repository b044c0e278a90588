"""The installer inflates the framework's Unicode table on a thread of its own at start-up (theme/UnicodeTable.cpp),
through its own copy of the framework's definition of the table's class. That only helps while both copies share
the one table: the function-local static that holds it must be a single object of the executable. Were the
framework ever to give the class internal linkage, each copy would hold a table of its own, and the start-up
would inflate 4.4 MB that the first paint never sees, then inflate them again."""

import subprocess
import sys

TABLE = "juce::UnicodeDataTable::getDataForCodepoint(unsigned int)::data"


def main(executable):
    symbols = subprocess.run(["nm", "-C", executable], capture_output=True, text=True, check=True).stdout
    tables = [line for line in symbols.splitlines() if line.split(maxsplit=2)[2:] == [TABLE]]
    print("\n".join(tables))
    if len(tables) != 1:
        sys.exit(f"expected one Unicode table in {executable}, found {len(tables)}")
    kind = tables[0].split()[1]
    # u: a unique global symbol, the one object every copy of the inline function refers to.
    if kind not in ("u", "V", "W"):
        sys.exit(f"the Unicode table is a symbol of kind {kind!r}, not one shared object")


if __name__ == "__main__":
    main(sys.argv[1])
