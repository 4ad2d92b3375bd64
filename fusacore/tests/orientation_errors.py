#!/usr/bin/env python3
"""Recomputes the error statistics of one core filter run from its CSV.

Columns: t, valid, truth w x y z, estimate w x y z, free acceleration x y z, declination (rad).
Over the valid samples from 30 s on: tilt (estimated against true vertical), heading (twist about
the vertical of estimate * truth^-1, less the expected -declination offset), total angle against the
offset truth, each as RMS, 95th percentile and maximum, and the free-acceleration RMS. Prints
"name value" lines with 17 significant digits.
"""
import sys

import numpy as np


def qmul(p, q):
    w1, x1, y1, z1 = p.T
    w2, x2, y2, z2 = q.T
    return np.stack([w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2, w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2,
                     w1 * y2 + y1 * w2 + z1 * x2 - x1 * z2, w1 * z2 + z1 * w2 + x1 * y2 - y1 * x2], axis=1)


def conj(q):
    return q * np.array([1.0, -1.0, -1.0, -1.0])


def up_in_sensor(q):
    # third row of R(q): R^T e_z
    w, x, y, z = q.T
    return np.stack([2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)], axis=1)


def main(path):
    d = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    d = d[(d[:, 1] != 0) & (d[:, 0] >= 30.0)]
    q, qh, fa, dec = d[:, 2:6], d[:, 6:10], d[:, 10:13], d[:, 13]
    a, b = up_in_sensor(q), up_in_sensor(qh)
    tilt = np.degrees(np.arctan2(np.linalg.norm(np.cross(a, b), axis=1), np.sum(a * b, axis=1)))
    r = qmul(qh, conj(q))
    twist = np.arctan2(np.sin(2 * np.arctan2(r[:, 3], r[:, 0])), np.cos(2 * np.arctan2(r[:, 3], r[:, 0])))
    heading = np.degrees(twist + dec)
    offset = np.stack([np.cos(-dec / 2), 0 * dec, 0 * dec, np.sin(-dec / 2)], axis=1)
    expected = qmul(offset, q)
    e = qmul(qh, conj(expected))
    total = np.degrees(2 * np.arctan2(np.linalg.norm(e[:, 1:], axis=1), np.abs(e[:, 0])))
    out = {}
    for name, v in (("tilt", tilt), ("heading", np.abs(heading)), ("total", total)):
        out[name + "Rms"] = np.sqrt(np.mean(v * v))
        out[name + "P95"] = np.percentile(v, 95)
        out[name + "Max"] = np.max(v)
    out["freeAccRms"] = np.sqrt(np.mean(np.sum(fa * fa, axis=1)))
    for k, v in out.items():
        print("%s %.17g" % (k, v))


if __name__ == "__main__":
    main(sys.argv[1])
