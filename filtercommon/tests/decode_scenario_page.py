#!/usr/bin/python3
# Decodes a 264-byte scenario page with struct and prints its fields, one per line:
# type, version, label (repr of the bytes), the 60 slots ("%.9g") and the flags word.
import struct
import sys

data = open(sys.argv[1], "rb").read()
assert len(data) == 264, len(data)
fields = struct.unpack("<BB20s60fH", data)
print(fields[0])
print(fields[1])
print(fields[2].decode("latin-1"))
for v in fields[3:63]:
    print("%.9g" % v)
print(fields[63])
