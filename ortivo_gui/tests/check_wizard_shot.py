#!/usr/bin/python3
"""Reads a root-window grab of the wizard back: the window covers exactly its area, and
its button row holds About and Help at the left, a gap of the window's background only,
then the remaining buttons in the order given, the last at the right edge.

Usage: check_wizard_shot.py PNG AREA BACKGROUND NAME RECT [NAME RECT ...]
(rectangles as x,y,w,h in root-window pixels, the background as r,g,b; the gap lies
between the second and the third button)
"""
import sys

import numpy as np
from PIL import Image


def rect(text):
    x, y, w, h = (int(v) for v in text.split(","))
    return x, y, w, h


def main():
    img = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
    ax, ay, aw, ah = rect(sys.argv[2])
    background = np.array([int(v) for v in sys.argv[3].split(",")])
    names = sys.argv[4::2]
    buttons = [rect(t) for t in sys.argv[5::2]]
    failures = []

    # The root window outside the wizard is one colour, and the pixels of any other
    # colour span exactly the wizard's area.
    outside = np.ones(img.shape[:2], bool)
    outside[ay:ay + ah, ax:ax + aw] = False
    root = img[outside]
    root_colour = root[0]
    if not (root == root_colour).all():
        failures.append("the root window outside the wizard is not one colour")
    rows, cols = np.nonzero((img != root_colour).any(axis=2))
    if rows.size == 0:
        failures.append("nothing drawn")
    else:
        box = (cols.min(), rows.min(), cols.max() - cols.min() + 1, rows.max() - rows.min() + 1)
        if box != (ax, ay, aw, ah):
            failures.append("drawn pixels span %s, not the area %s" % (box, (ax, ay, aw, ah)))

    # Left to right without overlap, each showing its label.
    for (n0, b0), (n1, b1) in zip(zip(names, buttons), zip(names[1:], buttons[1:])):
        if b0[0] + b0[2] > b1[0]:
            failures.append("%s %s does not end left of %s %s" % (n0, b0, n1, b1))
    for n, b in zip(names, buttons):
        if b[0] < ax or b[1] < ay or b[0] + b[2] > ax + aw or b[1] + b[3] > ay + ah:
            failures.append("%s %s lies outside the window" % (n, b))
        face = img[b[1]:b[1] + b[3], b[0]:b[0] + b[2]]
        # Its label, also in the disabled text colour: pixels well darker than the background.
        dark = (face.sum(axis=2) < background.sum() - 120).sum()
        if dark < 15:
            failures.append("%s shows no label (%d dark pixels)" % (n, dark))
    # About and Help at the left edge, the rest in the right half, the last at the right edge.
    if buttons[0][0] - ax > 30:
        failures.append("%s starts %d px from the left edge" % (names[0], buttons[0][0] - ax))
    if buttons[1][0] + buttons[1][2] > ax + aw // 2 or buttons[2][0] < ax + aw // 2:
        failures.append("%s and %s are not in the left half, or %s not in the right half" % (names[0], names[1], names[2]))
    if ax + aw - (buttons[-1][0] + buttons[-1][2]) > 30:
        failures.append("%s ends %d px from the right edge" % (names[-1], ax + aw - buttons[-1][0] - buttons[-1][2]))

    # The gap between the second and the third button over the row's height: background only.
    top = min(b[1] for b in buttons)
    bottom = max(b[1] + b[3] for b in buttons)
    gap_left = buttons[1][0] + buttons[1][2]
    gap_right = buttons[2][0]
    gap = img[top:bottom, gap_left:gap_right]
    if gap.shape[1] < 100:
        failures.append("the gap %d..%d is narrow" % (gap_left, gap_right))
    else:
        other = (gap != background).any(axis=2).sum()
        if other:
            failures.append("%d pixels of the gap %d..%d are not the background %s" %
                            (other, gap_left, gap_right, tuple(background)))
    print("area %s; %s; gap %d..%d over rows %d..%d" %
          ((ax, ay, aw, ah), ", ".join("%s %s" % nb for nb in zip(names, buttons)), gap_left, gap_right, top, bottom))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
