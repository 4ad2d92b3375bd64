#!/usr/bin/env python3
"""Recomputes the error statistics of simulated filter runs from their CSVs.

  orientation_errors.py <csv> [from]               one run
  orientation_errors.py --from <from> <csv> ...    several, each preceded by "file <k>"

Columns: t, valid, truth w x y z, estimate w x y z, estimated free acceleration x y z, true free
acceleration x y z. Over the samples marked valid from the start time (s; default 30)
on: total angle 2 acos|<estimate, truth>|, tilt (estimated vertical against the true one), heading
(twist about the vertical of truth * estimate^-1), each as RMS, 95th percentile and maximum in
degrees, and the free-acceleration RMS. Prints "name value" lines with 17 significant digits.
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


def main(path, start):
    d = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    d = d[(d[:, 1] != 0) & (d[:, 0] >= start)]
    d = d[np.all(np.isfinite(d[:, 6:13]), axis=1)]
    q, qh, fa, ta = d[:, 2:6], d[:, 6:10], d[:, 10:13], d[:, 13:16]
    dot = np.abs(q[:, 0] * qh[:, 0] + q[:, 1] * qh[:, 1] + q[:, 2] * qh[:, 2] + q[:, 3] * qh[:, 3])
    total = np.degrees(2 * np.arccos(np.minimum(1.0, dot)))
    a, b = up_in_sensor(q), up_in_sensor(qh)
    tilt = np.degrees(np.arctan2(np.linalg.norm(np.cross(a, b), axis=1), np.sum(a * b, axis=1)))
    r = qmul(q, conj(qh))
    twist = 2 * np.arctan2(r[:, 3], r[:, 0])
    heading = np.degrees(np.abs(np.arctan2(np.sin(twist), np.cos(twist))))
    out = {}
    for name, v in (("total", total), ("tilt", tilt), ("heading", heading)):
        out[name + "Rms"] = np.sqrt(np.mean(v * v))
        out[name + "P95"] = np.percentile(v, 95)
        out[name + "Max"] = np.max(v)
    out["freeAccRms"] = np.sqrt(np.mean(np.sum((fa - ta) ** 2, axis=1)))
    out["valid"] = len(d)
    for k, v in out.items():
        print("%s %.17g" % (k, v))


if __name__ == "__main__":
    if sys.argv[1] == "--from":
        for k, path in enumerate(sys.argv[3:]):
            print("file %d" % k)
            main(path, float(sys.argv[2]))
    else:
        main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 30.0)
