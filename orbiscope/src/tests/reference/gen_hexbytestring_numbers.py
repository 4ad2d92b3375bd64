#!/usr/bin/python3
"""Writes hexbytestring_numbers.txt: reference byte patterns of numbers.

Each line: a double given as the hexadecimal text of its IEEE bits (so no decimal
rounding is involved), then its big-endian float32 bytes (struct '>f', round to
nearest), float64 bytes (struct '>d'), fixed 12.20 bytes and fixed 16.32 bytes
(truncation toward zero, low 32 / 48 bits kept; fraction first for 16.32).
"""
import math
import random
import struct

random.seed(20261216)


def truncated(scaled):
    # Magnitudes of 2^63 and more do not fit the 64-bit intermediate: all zero bytes.
    return 0 if abs(scaled) >= 2.0**63 else math.trunc(scaled)


def fp1220(v):
    a = truncated(v * 2**20)
    return struct.pack('>I', a & 0xFFFFFFFF)


def fp1632(v):
    a = truncated(v * 2**32) & 0xFFFFFFFFFFFF
    return struct.pack('>I', a & 0xFFFFFFFF) + struct.pack('>H', a >> 32)


values = [0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 1.5, -1.25, 1.25, -0.5, 0.5, 3.141592653589793,
          2047.999999, -2048.0, 32767.9999999, -32768.0, 1e-7, -1e-7, 123.456, -123.456,
          1e30, -1e30, 3.4028234663852886e38, 1e-40, 2.0**-20, -(2.0**-21)]
for _ in range(60):
    values.append(random.uniform(-2048, 2048))
for _ in range(30):
    values.append(random.uniform(-32768, 32768))
for _ in range(20):
    values.append(random.choice([-1, 1]) * 10 ** random.uniform(-12, 30))

with open('hexbytestring_numbers.txt', 'w') as out:
    out.write('# bits float32 float64 fp1220 fp1632\n')
    for v in values:
        bits = struct.pack('>d', v).hex().upper()
        out.write('%s %s %s %s %s\n' % (bits, struct.pack('>f', v).hex().upper(),
                                         struct.pack('>d', v).hex().upper(),
                                         fp1220(v).hex().upper(), fp1632(v).hex().upper()))
