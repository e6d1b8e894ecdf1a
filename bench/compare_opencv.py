#!/usr/bin/python3
"""The W1 and W2 mappings done with OpenCV's cv2.remap (INTER_LANCZOS4), as a yardstick.

    compare_opencv.py w1|w2 <folder holding panorama.png> <output folder> [threads]

Loads the panorama, builds the remap tables for exactly the directions the renderer samples
(W1: a 4096 x 2048 closed sphere map of the panorama turned by yaw 30 and pitch 10; W2: the six
1024 x 1024 cube faces with their sine-spaced rays), remaps with INTER_LANCZOS4 and writes BMP
files. The whole process is what bench/run times, table building included. Differences from the
renderer that do not change the cost: OpenCV's 8 x 8 Lanczos-4 kernel instead of the 6 x 6
Lanczos-3 one, and at the poles OpenCV's wrap reads the opposite edge's rows where the renderer
reads the same rows half a turn around. W1's sprite and gradient are not drawn here.

threads: OpenCV's worker count (default: all cores).
"""
import os
import sys

import cv2
import numpy as np

F = np.float32


def rotate(angle, axis):
    """The renderer's rotation matrix (the transpose of the right-hand one), 3 x 3."""
    s, c = np.sin(angle), np.cos(angle)
    k = 1.0 - c
    x, y, z = axis
    return np.array([
        [k * x * x + c, k * x * y + z * s, k * x * z - y * s],
        [k * x * y - z * s, k * y * y + c, k * y * z + x * s],
        [k * x * z + y * s, k * y * z - x * s, k * z * z + c],
    ])


def transform(m, vx, vy, vz):
    """Rows of m applied to the column vectors (vx, vy, vz)."""
    m = m.astype(F)
    return (m[0, 0] * vx + m[0, 1] * vy + m[0, 2] * vz,
            m[1, 0] * vx + m[1, 1] * vy + m[1, 2] * vz,
            m[2, 0] * vx + m[2, 1] * vy + m[2, 2] * vz)


def unproject(vx, vy, vz, width, height):
    """Closed sphere-map input: direction to picture position, column period width - 1."""
    inv = F(1) / np.sqrt(vx * vx + vy * vy + vz * vz)
    pitch = np.arcsin(np.clip(vy * inv, F(-1), F(1)))
    yaw = np.arctan2(vx, -vz)
    period = width - 1
    map_y = (F(0.5) - pitch / F(np.pi)) * F(height - 1)
    map_x = (F(0.5) + yaw / F(2 * np.pi)) * F(period)
    return map_x.astype(F), map_y.astype(F)


def remap(source, map_x, map_y):
    # The closed panorama's last column repeats its first: wrap at width - 1.
    return cv2.remap(source[:, :source.shape[1] - 1], map_x, map_y, cv2.INTER_LANCZOS4,
                     borderMode=cv2.BORDER_WRAP)


def w1(source, out_dir):
    width, height = 4096, 2048
    x = np.arange(width, dtype=F)
    y = np.arange(height, dtype=F)
    psi = (((x / F(width - 1)) - F(0.5)) * F(2)) * F(np.pi)
    theta = (F(0.5) - y / F(height - 1)) * F(np.pi)
    ct, st = np.cos(theta)[:, None], np.sin(theta)[:, None]
    vx = ct * np.sin(psi)[None, :]
    vy = np.broadcast_to(st, (height, width))
    vz = -np.cos(psi)[None, :] * ct
    m = np.eye(3) @ rotate(np.radians(10.0), (1, 0, 0)) @ rotate(np.radians(30.0), (0, -1, 0))
    map_x, map_y = unproject(*transform(m, vx, vy, vz), source.shape[1], source.shape[0])
    cv2.imwrite(os.path.join(out_dir, "w1.bmp"), remap(source, map_x, map_y))


# Face suffix and rotation of each cube face, in the renderer's order.
FACES = [
    ("_ft", np.eye(3)),
    ("_lf", rotate(np.pi / 2, (0, -1, 0))),
    ("_rt", rotate(-np.pi / 2, (0, -1, 0))),
    ("_bk", rotate(np.pi, (0, -1, 0))),
    ("_up", rotate(-np.pi / 2, (1, 0, 0)) @ rotate(np.pi / 2, (0, 0, -1))),
    ("_dn", rotate(np.pi / 2, (1, 0, 0)) @ rotate(-np.pi / 2, (0, 0, -1))),
]


def w2(source, out_dir):
    size = 1024
    t = np.arange(size, dtype=F)
    a = np.sin((F(0.5) - t / F(size - 1)) * F(np.pi / 2))
    rx = np.broadcast_to(a[None, :], (size, size))
    ry = np.broadcast_to(a[:, None], (size, size))
    rz = F(-0.70710677)
    inv = F(1) / np.sqrt(rx * rx + ry * ry + rz * rz)
    rx, ry, rz = rx * inv, ry * inv, rz * inv
    for suffix, m in FACES:
        map_x, map_y = unproject(*transform(m, rx, ry, rz), source.shape[1], source.shape[0])
        cv2.imwrite(os.path.join(out_dir, "w2" + suffix + ".bmp"), remap(source, map_x, map_y))


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("w1", "w2"):
        sys.exit(__doc__)
    if len(sys.argv) > 4:
        cv2.setNumThreads(int(sys.argv[4]))
    source = cv2.imread(os.path.join(sys.argv[2], "panorama.png"), cv2.IMREAD_COLOR)
    if source is None:
        sys.exit("compare_opencv.py: cannot read panorama.png")
    (w1 if sys.argv[1] == "w1" else w2)(source, sys.argv[3])


if __name__ == "__main__":
    main()
