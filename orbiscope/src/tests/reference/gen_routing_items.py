#!/usr/bin/env python3
"""Item bytes of the routing table of the graph views, written with struct.

Each line: a case name, the hexadecimal item bytes (big-endian 16-bit identifier, one
size byte, the data) and the identifiers of the complete items, in order."""
import struct


def item(identifier, data):
    return struct.pack(">HB", identifier, len(data)) + data


def quaternion():
    return struct.pack(">4f", 1.0, 0.0, 0.0, 0.0)


def vector():
    return struct.pack(">3f", 0.1, 0.2, 9.8)


cases = [
    ("orientation pair", [item(0x2010, quaternion()), item(0x2030, vector())], [0x2010, 0x2030]),
    ("acceleration pair", [item(0x4020, vector()), item(0x4040, vector())], [0x4020, 0x4040]),
    ("unknown first", [item(0x7F70, b"\x01\x02"), item(0x4020, vector())], [0x7F70, 0x4020]),
    ("empty", [], []),
    # A tail that announces 12 bytes and holds 4 is not an item.
    ("truncated tail", [item(0x2010, quaternion()), struct.pack(">HB", 0x4020, 12) + b"\x00" * 4], [0x2010]),
    # Two bytes left over: no identifier 0 is made of them.
    ("short tail", [item(0xE020, struct.pack(">I", 3)), b"\x00\x00"], [0xE020]),
]

for name, parts, ids in cases:
    print("%s|%s|%s" % (name, b"".join(parts).hex(), ",".join("%04X" % i for i in ids)))
