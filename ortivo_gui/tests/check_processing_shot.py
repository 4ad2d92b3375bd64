#!/usr/bin/python3
"""Reads a grab of the processing page back: the grade cell's background, and the norm
plot's red ("After ORV") and blue ("Before ORV") points against the pixel rows that the
plot area and the y axis range give for their norms.

Usage: check_processing_shot.py PNG CELL_X CELL_Y PLOT_X PLOT_Y PLOT_W PLOT_H Y0 Y1 MEAS_MIN MEAS_MAX
"""
import sys

import numpy as np
from PIL import Image


def main():
    png = sys.argv[1]
    cx, cy, px, py = (int(v) for v in sys.argv[2:6])
    pw, ph, y0, y1, meas_min, meas_max = (float(v) for v in sys.argv[6:12])
    img = np.asarray(Image.open(png).convert("RGB")).astype(int)
    failures = []
    cell = tuple(img[cy, cx])
    if cell != (51, 255, 51):
        failures.append("grade cell %s, not (51, 255, 51)" % (cell,))

    def row_of(norm):
        return py + ph - (norm - y0) / (y1 - y0) * ph

    area = img[py:int(py + ph), px:int(px + pw)]
    r, g, b = area[..., 0], area[..., 1], area[..., 2]
    # The legend sits inside the upper right corner of the plot: its sample lines are no points.
    rows, cols = np.indices(r.shape)
    outside_legend = ~((cols > 0.55 * pw) & (rows < 0.45 * ph))
    red_rows = np.nonzero((r > 200) & (g < 90) & (b < 90) & outside_legend)[0] + py
    blue_rows = np.nonzero((b > 200) & (r < 90) & (g < 90) & outside_legend)[0] + py
    margin = 3  # the drawn point's half size and antialiasing
    if red_rows.size == 0:
        failures.append("no red points in the plot area")
    else:
        top, bottom = row_of(1.01) - margin, row_of(0.99) + margin
        outside = red_rows[(red_rows < top) | (red_rows > bottom)]
        if outside.size:
            failures.append("%d red pixels outside rows %.1f..%.1f (e.g. %s)" % (outside.size, top, bottom, outside[:5]))
    if blue_rows.size == 0:
        failures.append("no blue points in the plot area")
    else:
        top, bottom = row_of(meas_max) - margin, row_of(meas_min) + margin
        outside = blue_rows[(blue_rows < top) | (blue_rows > bottom)]
        if outside.size:
            failures.append("%d blue pixels outside rows %.1f..%.1f" % (outside.size, top, bottom))
        # The measured norms spread: the blue points reach both ends of their range.
        if blue_rows.min() > row_of(meas_max) + 3 * margin or blue_rows.max() < row_of(meas_min) - 3 * margin:
            failures.append("blue rows %d..%d do not span %.1f..%.1f" %
                            (blue_rows.min(), blue_rows.max(), row_of(meas_max), row_of(meas_min)))
    print("cell %s, red rows %s..%s, blue rows %s..%s, band %.1f..%.1f" %
          (cell, red_rows.min() if red_rows.size else "-", red_rows.max() if red_rows.size else "-",
           blue_rows.min() if blue_rows.size else "-", blue_rows.max() if blue_rows.size else "-",
           row_of(1.01), row_of(0.99)))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
