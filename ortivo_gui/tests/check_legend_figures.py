#!/usr/bin/python3
"""Compares rendered legend figures with the shapes filled independently by PIL.

Usage: check_legend_figures.py KIND PNG R G B   (KIND: dot or arrow)
Pixels well inside the shape must be the colour and opaque; pixels clear of it (the edge
band left to antialiasing) must be transparent.
"""
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter


def main():
    kind, png = sys.argv[1], sys.argv[2]
    colour = tuple(int(v) for v in sys.argv[3:6])
    img = np.asarray(Image.open(png).convert("RGBA")).astype(int)
    h, w = img.shape[:2]
    mask = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(mask)
    if kind == "arrow":
        c, a = h // 2, h // 3
        m = a // 2
        draw.polygon([(0, c - m), (0.75 * w, c - m), (0.75 * w, c - a), (w, c), (0.75 * w, c + a),
                      (0.75 * w, c + m), (0, c + m)], fill=255)
        shape = np.asarray(mask) > 0
    else:
        # The ellipse in the rectangle (0, 0, w - 1, h - 1), stroked with a one-pixel pen:
        # pixel centres within half a pixel of it.
        ys, xs = np.indices((h, w)) + 0.5
        cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
        shape = ((xs - cx) / (w / 2.0)) ** 2 + ((ys - cy) / (h / 2.0)) ** 2 <= 1.0
    mask = Image.fromarray((shape * 255).astype(np.uint8))
    # Antialiasing: one pixel at the polygon's edges; the stroked ellipse's soft edge is
    # allowed two.
    band = 3 if kind == "arrow" else 5
    # Filtered with a margin: outside the figure counts as outside the shape.
    pad = band
    padded = Image.new("L", (w + 2 * pad, h + 2 * pad), 0)
    padded.paste(mask, (pad, pad))
    inner = np.asarray(padded.filter(ImageFilter.MinFilter(band)))[pad:pad + h, pad:pad + w] > 0
    outer = np.asarray(padded.filter(ImageFilter.MaxFilter(band)))[pad:pad + h, pad:pad + w] > 0
    failures = []
    inside = img[inner]
    if inside.size == 0:
        failures.append("no inner pixels")
    elif not ((inside[:, 3] >= 250).all() and (np.abs(inside[:, :3] - colour) <= 2).all()):
        failures.append("inner pixels not the colour: %s" % inside[(inside[:, 3] < 250)][:3])
    outside = img[~outer]
    if outside.size and (outside[:, 3] != 0).any():
        failures.append("%d painted pixels clear of the shape" % int((outside[:, 3] != 0).sum()))
    painted = img[..., 3] > 127
    if (painted & ~outer).any() or (~painted & inner).any():
        failures.append("coverage differs from the polygon")
    for f in failures:
        print(kind, f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
