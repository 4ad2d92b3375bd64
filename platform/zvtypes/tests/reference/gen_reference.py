#!/usr/bin/python3
"""Writes reference.txt: values computed independently of the library.

Lines:
  euler <roll> <pitch> <yaw> <m00> ... <m22>
      degrees; the rotation matrix Rz(yaw) @ Ry(pitch) @ Rx(roll) from numpy
  number <value> <float32 hex> <fixed 12.20 hex> <fixed 16.32 hex> <float64 hex>
      the big-endian encodings, from struct and integer arithmetic
"""
import math
import random
import struct

import numpy as np

random.seed(20240611)


def rx(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def ry(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rz(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def fixed(value, fraction_bits, total_bits):
    a = math.trunc(value * 2.0 ** fraction_bits)
    return a & ((1 << total_bits) - 1)


lines = []
for _ in range(24):
    roll = random.uniform(-180, 180)
    pitch = random.uniform(-89, 89)
    yaw = random.uniform(-180, 180)
    m = rz(math.radians(yaw)) @ ry(math.radians(pitch)) @ rx(math.radians(roll))
    lines.append('euler %r %r %r %s' % (roll, pitch, yaw, ' '.join(repr(float(x)) for x in m.flatten())))

values = [0.0, 1.5, -1.0, -0.5, 0.1, -0.1, 2047.999, -2048.0, 32767.25, -32768.0, 1e-7, -1e-7]
values += [random.uniform(-2000, 2000) for _ in range(20)]
for v in values:
    f32 = struct.pack('>f', v).hex()
    a1220 = fixed(v, 20, 32)
    a1632 = fixed(v, 32, 48)
    fp1220 = '%08x' % a1220
    fp1632 = '%08x%04x' % (a1632 & 0xFFFFFFFF, a1632 >> 32)  # fraction first
    f64 = struct.pack('>d', v).hex()
    lines.append('number %r %s %s %s %s' % (v, f32, fp1220, fp1632, f64))

with open('reference.txt', 'w') as out:
    out.write('\n'.join(lines) + '\n')
