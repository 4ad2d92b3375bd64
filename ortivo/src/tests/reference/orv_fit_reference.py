#!/usr/bin/python3
"""Independent references for the mapping estimator, on the same samples.

    /usr/bin/python3 orv_fit_reference.py ORVFIT ROWS

ROWS holds "mx my mz zx zy zz" rows (orvfit --output writes them). The first half of
the rows is the fitting set, the second half is held out. orvfit is run on the fitting
set, and two references are fitted to the same set:
- a geometric fit: minimise sum (|D m + o| - 1)^2 over an upper-triangular D and o
  (scipy.optimize.least_squares);
- the algebraic ellipsoid fit of Li and Griffiths (2004), "Least squares ellipsoid
  specific fitting" (numpy).
The script prints D^T D and the centre -D^-1 o of each, and the RMS length error of each
on the held-out rows. It exits with 1 when ours differs from the geometric fit by more
than the tolerances below, or when our held-out RMS is more than 5 % above its RMS.
"""
import subprocess
import sys
import tempfile

import numpy as np
from scipy.optimize import least_squares


def orvfit(program, rows):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for r in rows:
            f.write(" ".join(repr(float(v)) for v in r) + "\n")
        path = f.name
    out = subprocess.run([program, "--input", path], capture_output=True, text=True).stdout
    d = o = None
    for line in out.splitlines():
        if line.startswith("D = ["):
            d = np.array([float(v) for v in line[5:-1].replace(";", " ").split()]).reshape(3, 3)
        if line.startswith("o = ("):
            o = np.array([float(v) for v in line[5:-1].split(",")])
    return d, o, out


def geometric(mag):
    def residual(p):
        d = np.array([[p[0], p[1], p[2]], [0, p[3], p[4]], [0, 0, p[5]]])
        return np.linalg.norm(mag @ d.T + p[6:9], axis=1) - 1.0

    centre = mag.mean(axis=0)
    scale = 1.0 / np.mean(np.linalg.norm(mag - centre, axis=1))
    p0 = np.array([scale, 0, 0, scale, 0, scale, *(-scale * centre)])
    p = least_squares(residual, p0, xtol=1e-14, ftol=1e-14, gtol=1e-14).x
    return np.array([[p[0], p[1], p[2]], [0, p[3], p[4]], [0, 0, p[5]]]), p[6:9]


def li_griffiths(mag):
    x, y, z = mag.T
    dm = np.array([x * x, y * y, z * z, 2 * y * z, 2 * x * z, 2 * x * y, 2 * x, 2 * y, 2 * z, np.ones_like(x)])
    s = dm @ dm.T
    k = 4.0
    c1 = np.zeros((6, 6))
    c1[:3, :3] = k / 2 - 1
    np.fill_diagonal(c1[:3, :3], -1)
    c1[3:, 3:] = -k * np.eye(3)
    s11, s12, s22 = s[:6, :6], s[:6, 6:], s[6:, 6:]
    m = np.linalg.inv(c1) @ (s11 - s12 @ np.linalg.solve(s22, s12.T))
    w, v = np.linalg.eig(m)
    v1 = np.real(v[:, np.argmax(np.real(w))])
    if v1[0] < 0:
        v1 = -v1
    v2 = -np.linalg.solve(s22, s12.T @ v1)
    a, b, c, f, g, h = v1
    p, q, r, dd = v2
    quad = np.array([[a, h, g], [h, b, f], [g, f, c]])
    lin = 2 * np.array([p, q, r])
    centre = -0.5 * np.linalg.solve(quad, lin)
    scale = centre @ quad @ centre - dd
    shape = quad / scale  # (m - centre)^T shape (m - centre) = 1
    l = np.linalg.cholesky(shape)
    return l.T, -l.T @ centre


def rms(d, o, mag):
    return np.sqrt(np.mean((np.linalg.norm(mag @ d.T + o, axis=1) - 1.0) ** 2))


def main():
    program, path = sys.argv[1], sys.argv[2]
    rows = np.loadtxt(path)
    half = len(rows) // 2
    fit, held = rows[:half], rows[half:]
    ours_d, ours_o, text = orvfit(program, fit)
    if ours_d is None:
        print(text)
        return 1
    results = {"ours": (ours_d, ours_o), "geometric": geometric(fit[:, :3]), "Li-Griffiths": li_griffiths(fit[:, :3])}
    for name, (d, o) in results.items():
        print("%-12s D^T D = %s centre = %s held-out RMS = %.6g" % (
            name, np.array2string((d.T @ d).ravel(), precision=5), np.array2string(-np.linalg.solve(d, o), precision=5),
            rms(d, o, held[:, :3])))
    gd, go = results["geometric"]
    dd = np.max(np.abs(ours_d.T @ ours_d - gd.T @ gd))
    dc = np.max(np.abs(np.linalg.solve(ours_d, ours_o) - np.linalg.solve(gd, go)))
    ratio = rms(ours_d, ours_o, held[:, :3]) / rms(gd, go, held[:, :3])
    print("max |D^T D - geometric| = %.3g, max |centre - geometric| = %.3g, held-out RMS ratio = %.4f" % (dd, dc, ratio))
    return 0 if dd < 2e-3 and dc < 2e-3 and ratio < 1.05 else 1


if __name__ == "__main__":
    sys.exit(main())
