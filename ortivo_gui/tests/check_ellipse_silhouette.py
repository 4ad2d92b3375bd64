#!/usr/bin/python3
"""Reads a grab of the sphere-and-ellipse result view back: for each GL widget, the
surface it should show (a sphere of the given centre and radius) is projected with numpy
through the widget's own projection and model-view matrices and viewport, and its
silhouette is compared with the widget's tinted pixels (the translucent surface over the
white scene), except within 2 pixels of the outline.

Usage: check_ellipse_silhouette.py PNG JSON
JSON: a list of {"name", "x", "y", "w", "h", "projection" (16, column-major),
"modelview" (16), "viewport" (4), "centre" (3), "radius"}.
"""
import json
import sys

import numpy as np
from PIL import Image
from scipy.spatial import ConvexHull


def silhouette(widget):
    P = np.array(widget["projection"], dtype=float).reshape(4, 4).T
    M = np.array(widget["modelview"], dtype=float).reshape(4, 4).T
    vx, vy, vw, vh = widget["viewport"]
    theta, phi = np.meshgrid(np.linspace(0, np.pi, 181), np.linspace(0, 2 * np.pi, 361))
    c = np.array(widget["centre"], dtype=float)
    r = float(widget["radius"])
    pts = np.stack([c[0] + r * np.sin(theta) * np.cos(phi), c[1] + r * np.sin(theta) * np.sin(phi),
                    c[2] + r * np.cos(theta), np.ones_like(theta)], axis=-1).reshape(-1, 4)
    clip = pts @ (P @ M).T
    ndc = clip[:, :3] / clip[:, 3:4]
    wx = vx + (ndc[:, 0] + 1) / 2 * vw
    wy = vy + (ndc[:, 1] + 1) / 2 * vh
    # Window rows run downwards; pixel centres at +0.5.
    return np.stack([wx, widget["h"] - wy], axis=1)


def main():
    img = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
    widgets = json.load(open(sys.argv[2]))
    failures = []
    for wd in widgets:
        x, y, w, h = wd["x"], wd["y"], wd["w"], wd["h"]
        area = img[y:y + h, x:x + w]
        red, green, blue = area[..., 0], area[..., 1], area[..., 2]
        tinted = (blue > red + 30) & (blue > green + 10)
        hull = ConvexHull(silhouette(wd))
        eq = hull.equations  # a·p + b <= 0 inside
        rows, cols = np.indices((h, w))
        centres = np.stack([cols.ravel() + 0.5, rows.ravel() + 0.5], axis=1)
        signed = centres @ eq[:, :2].T + eq[:, 2]
        inside = np.all(signed <= 0, axis=1).reshape(h, w)
        # Distance to the outline: inside, to the nearest edge line; outside, at least the
        # largest positive edge distance.
        dist = np.where(inside.ravel(), -signed.max(axis=1), signed.max(axis=1)).reshape(h, w)
        core = dist > 2
        missing = int((inside & core & ~tinted).sum())
        extra = int((~inside & core & tinted).sum())
        area_px = int((inside & core).sum())
        print("%s: silhouette %d px, untinted inside %d, tinted outside %d" % (wd["name"], area_px, missing, extra))
        if area_px < 100:
            failures.append("%s: silhouette of %d px only" % (wd["name"], area_px))
        # The scene's own lines (grid and axes) show through the translucent surface and
        # beside it: at most 2 % of the silhouette's area either way.
        if missing > 0.02 * area_px or extra > 0.02 * area_px:
            failures.append("%s: %d untinted pixels inside, %d tinted outside" % (wd["name"], missing, extra))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
