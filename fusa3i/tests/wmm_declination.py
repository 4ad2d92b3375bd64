#!/usr/bin/env python3
"""Declination of the World Magnetic Model, evaluated straight from a coefficient file.

Written for the tests from the model's definition alone (plain floats, math module):
geodetic to geocentric coordinates on the WGS-84 ellipsoid; Schmidt semi-normalised
associated Legendre functions by the three-term recursion in n, their colatitude
derivative from the identity sin(t) dP(n,m)/dt = n cos(t) P(n,m) - (n + m) P(n-1,m)
(unnormalised form); the gradient of the potential; the north component turned from
the geocentric to the geodetic frame.

Usage: wmm_declination.py COF_FILE  and on standard input one point a line:
    year month day latitude_deg longitude_deg altitude_m
Prints the declination in degrees (17 significant digits), a line per point.
"""
import datetime
import math
import sys

A = 6378.137                 # WGS-84 semi-major axis, km
F = 1.0 / 298.257223563      # WGS-84 flattening
E2 = F * (2.0 - F)
RE = 6371.2                  # reference radius of the model, km


def read_cof(path):
    with open(path) as f:
        lines = f.read().splitlines()
    epoch = float(lines[0].split()[0])
    coef = {}
    for line in lines[1:]:
        p = line.split()
        if not p or p[0].startswith("9999"):
            break
        coef[(int(p[0]), int(p[1]))] = tuple(float(v) for v in p[2:6])
    return epoch, coef


def decimal_year(year, month, day):
    start = datetime.date(year, 1, 1)
    days = (datetime.date(year + 1, 1, 1) - start).days
    return year + (datetime.date(year, month, day) - start).days / days


def unnormalised_legendre(nmax, x):
    """P[n][m](x) without the Condon-Shortley phase, and (1 - x^2)^(1/2)."""
    s = math.sqrt(max(0.0, 1.0 - x * x))
    p = [[0.0] * (nmax + 1) for _ in range(nmax + 1)]
    p[0][0] = 1.0
    for m in range(1, nmax + 1):
        p[m][m] = (2 * m - 1) * s * p[m - 1][m - 1]
    for m in range(0, nmax):
        p[m + 1][m] = (2 * m + 1) * x * p[m][m]
    for m in range(0, nmax + 1):
        for n in range(m + 2, nmax + 1):
            p[n][m] = ((2 * n - 1) * x * p[n - 1][m] - (n + m - 1) * p[n - 2][m]) / (n - m)
    return p, s


def declination(cof, year, month, day, lat_deg, lon_deg, alt_m):
    epoch, coef = cof
    t = decimal_year(year, month, day) - epoch
    nmax = max(n for n, _ in coef)
    h = alt_m / 1000.0
    phi = math.radians(lat_deg)
    lam = math.radians(lon_deg)
    # Earth-centred coordinates of the geodetic point.
    rc = A / math.sqrt(1.0 - E2 * math.sin(phi) ** 2)
    p_xy = (rc + h) * math.cos(phi)
    z = (rc * (1.0 - E2) + h) * math.sin(phi)
    r = math.hypot(p_xy, z)
    phi_c = math.asin(z / r)
    theta = math.pi / 2 - phi_c
    x = math.cos(theta)
    p, s = unnormalised_legendre(nmax, x)
    br = bt = bl = 0.0  # radial (out), colatitude (south), longitude (east) components
    for (n, m), (g, hh, gd, hd) in coef.items():
        gt = g + t * gd
        ht = hh + t * hd
        schmidt = 1.0 if m == 0 else math.sqrt(2.0 * math.factorial(n - m) / math.factorial(n + m))
        pnm = schmidt * p[n][m]
        prev = schmidt * p[n - 1][m] if n - 1 >= m else 0.0
        dpnm = (n * x * pnm - (n + m) * prev) / s  # d/dtheta of P(n,m)(cos theta)
        ratio = (RE / r) ** (n + 2)
        c, sn = math.cos(m * lam), math.sin(m * lam)
        br += (n + 1) * ratio * (gt * c + ht * sn) * pnm
        bt += -ratio * (gt * c + ht * sn) * dpnm
        bl += ratio * m * (gt * sn - ht * c) * pnm / s
    north_c, east, down_c = -bt, bl, -br
    psi = phi_c - phi
    north = north_c * math.cos(psi) - down_c * math.sin(psi)
    return math.degrees(math.atan2(east, north))


def main():
    cof = read_cof(sys.argv[1])
    for line in sys.stdin:
        v = line.split()
        if len(v) != 6:
            continue
        d = declination(cof, int(v[0]), int(v[1]), int(v[2]), float(v[3]), float(v[4]), float(v[5]))
        print("%.17g" % d)


if __name__ == "__main__":
    main()
