"""The installer inflates the framework's Unicode table on a thread of its own at start-up (app/UnicodeTable.cpp),
by shaping a letter through the framework's public text classes. That only helps while the executable holds one
table, which every thread's shaping uses: the function-local static that holds it must be a single object."""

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
