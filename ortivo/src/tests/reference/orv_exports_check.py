#!/usr/bin/python3
"""The shared library's dynamic symbols against the header's exported functions.

    /usr/bin/python3 orv_exports_check.py ORTIVO_H LIBRARY

Lists the functions declared with ORTIVO_EXPORT in the header (58 of them) and the
names `nm -D --defined-only` gives for the library; exits 1 unless the two sets are
equal and every name is a function in the text section.
"""
import re
import subprocess
import sys

EXPECTED_COUNT = 58


def main(header, library):
    text = open(header).read()
    declared = re.findall(r"^ORTIVO_EXPORT\s+[^;(]*?\b(\w+)\s*\(", text, re.M)
    if len(declared) != EXPECTED_COUNT or len(set(declared)) != EXPECTED_COUNT:
        print("the header declares %d exports (%d names), not %d" % (len(declared), len(set(declared)),
                                                                     EXPECTED_COUNT))
        return 1
    out = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = parts[1]
    extra = sorted(set(symbols) - set(declared))
    missing = sorted(set(declared) - set(symbols))
    not_functions = sorted(n for n in declared if symbols.get(n) not in (None, "T"))
    print("%d dynamic symbols, %d declared" % (len(symbols), len(declared)))
    for name in extra[:20]:
        print("not declared:", name)
    for name in missing:
        print("not exported:", name)
    for name in not_functions:
        print("not a function:", name, symbols[name])
    return 0 if not extra and not missing and not not_functions else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
