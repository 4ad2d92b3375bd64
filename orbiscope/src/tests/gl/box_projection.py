#!/usr/bin/python3
"""Projects the 3-D view's box with the matrices GLU and OpenGL define (gluPerspective,
glTranslated, glRotated), independently of the program, and prints the window bounding
box of its corners: xmin xmax ymin ymax, in image pixels (rows counted from the top).

Usage: box_projection.py WIDTH HEIGHT ANGLE_DEG AXIS_X AXIS_Y AXIS_Z
"""
import sys

import numpy as np


def perspective(fovy, aspect, near, far):
    # gluPerspective's reference matrix.
    f = 1.0 / np.tan(np.radians(fovy) / 2.0)
    return np.array([[f / aspect, 0, 0, 0],
                     [0, f, 0, 0],
                     [0, 0, (far + near) / (near - far), 2 * far * near / (near - far)],
                     [0, 0, -1, 0]])


def translate(x, y, z):
    m = np.eye(4)
    m[:3, 3] = [x, y, z]
    return m


def rotate(angle, axis):
    # glRotated's matrix.
    a = np.asarray(axis, dtype=float)
    n = np.linalg.norm(a)
    if n == 0 or angle == 0:
        return np.eye(4)
    x, y, z = a / n
    c, s = np.cos(np.radians(angle)), np.sin(np.radians(angle))
    r = np.array([[x * x * (1 - c) + c, x * y * (1 - c) - z * s, x * z * (1 - c) + y * s],
                  [y * x * (1 - c) + z * s, y * y * (1 - c) + c, y * z * (1 - c) - x * s],
                  [x * z * (1 - c) - y * s, y * z * (1 - c) + x * s, z * z * (1 - c) + c]])
    m = np.eye(4)
    m[:3, :3] = r
    return m


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    angle = float(sys.argv[3])
    axis = [float(v) for v in sys.argv[4:7]]
    corners = np.array([[sx * 0.2845, sy * 0.2, sz * 0.4, 1.0]
                        for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]).T
    clip = perspective(40.0, w / h, 0.1, 10.0) @ translate(0, 0, -2) @ rotate(angle, axis) @ corners
    ndc = clip[:3] / clip[3]
    xs = (ndc[0] + 1) / 2 * w
    ys = (1 - (ndc[1] + 1) / 2) * h
    print(f"{xs.min():.3f} {xs.max():.3f} {ys.min():.3f} {ys.max():.3f}")


if __name__ == "__main__":
    main()
