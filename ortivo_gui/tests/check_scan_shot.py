#!/usr/bin/python3
"""Reads a grab of the scan page back: the text pixels of each device box (pixels that
differ from the box area's background), where they lie and in which colour they are.

Usage: check_scan_shot.py PNG NORMAL_RGB DISABLED_RGB RECT1 ... RECT7
(colours "r,g,b", rectangles "x,y,w,h" of the boxes' text areas in root-window pixels;
the fourth box is the IMU's)
"""
import sys

import numpy as np
from PIL import Image


def main():
    img = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
    normal = tuple(int(v) for v in sys.argv[2].split(","))
    disabled = tuple(int(v) for v in sys.argv[3].split(","))
    rects = [tuple(int(v) for v in r.split(",")) for r in sys.argv[4:]]
    failures = []
    boxes = []
    for i, (x, y, w, h) in enumerate(rects):
        area = img[y:y + h, x:x + w]
        # The background: the most common colour of the area.
        colours, counts = np.unique(area.reshape(-1, 3), axis=0, return_counts=True)
        background = colours[np.argmax(counts)]
        text = np.any(area != background, axis=2)
        rows, cols = np.nonzero(text)
        if rows.size == 0:
            failures.append("box %d: no text pixels" % (i + 1))
            boxes.append(None)
            continue
        n_normal = int(np.all(area == normal, axis=2).sum())
        n_disabled = int(np.all(area == disabled, axis=2).sum())
        boxes.append((x + cols.min(), x + cols.max(), y + rows.min(), y + rows.max(), n_normal, n_disabled))
    if len(boxes) != 7 or boxes[0] is None or boxes[6] is None:
        failures.append("seven boxes with text expected")
    else:
        first, seventh = boxes[0], boxes[6]
        if not seventh[0] > first[1]:
            failures.append("box 7's text (x %d) not right of box 1's (ends at x %d)" % (seventh[0], first[1]))
        if abs(seventh[2] - first[2]) > 1 or abs(seventh[3] - first[3]) > 1:
            failures.append("box 7's text rows %d-%d, box 1's %d-%d" % (seventh[2], seventh[3], first[2], first[3]))
        for i, b in enumerate(boxes):
            if b is None:
                continue
            if i == 3:
                if b[4] != 0 or b[5] == 0:
                    failures.append("IMU box: %d normal, %d disabled text pixels" % (b[4], b[5]))
            elif b[4] == 0:
                failures.append("box %d: no pixel in the normal text colour %s" % (i + 1, normal))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
