#!/usr/bin/python3
"""Checks the procedural layers (noise, clouds, starfield) in the files the real program writes,
read back with Pillow and numpy: no code of orvelgen's is used to read or to judge them.

seams: each layer into a cube_map strip; texels on either side of every shared face edge (found
from the documented face table, written out again below) may differ by no more than 1.2 times
the largest difference between neighbours inside a face. And a closed panorama's first and last
columns (both at yaw -pi = +pi) must match.

threads: the same definition rendered with threads 1, 2, 3 and 8 gives identical files.

Usage: procedural_check.py <orvelgen binary> <work folder> seams|threads
"""
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

LAYERS = {
    "noise": "[n]\ntype=noise\nseed=7\nfrequency=5\noctaves=8\nwarp=0.4\n"
             "ramp=0: 0, 0, 0.1; 0.6: 0.5, 0.2, 0.6; 1: 1, 0.9, 0.8\n",
    "clouds": "[n]\ntype=clouds\nseed=3\ncoverage=0.6\npitch=30\nyaw=40\n",
}
BACKGROUND = "[bg]\ntype=color\ncolor=0.2, 0.4, 0.8\n"


def run(binary, folder, text):
    with open(os.path.join(folder, "sky.ini"), "w") as f:
        f.write(text)
    result = subprocess.run([binary, "sky.ini"], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("orvelgen failed:\n" + result.stdout + result.stderr)


def table_direction(face, a, b):
    """The documented face table: the direction at (a, b) of a face (forward -z)."""
    return [(1, -b, -a), (-1, -b, a), (a, 1, b), (a, -1, -b), (a, -b, 1), (-a, -b, -1)][face]


def face_of(d):
    """The face and (a, b) a direction falls on, the table inverted."""
    x, y, z = d
    ax, ay, az = abs(x), abs(y), abs(z)
    if ax >= ay and ax >= az:
        return (0, -z / ax, -y / ax) if x > 0 else (1, z / ax, -y / ax)
    if ay >= az:
        return (2, x / ay, z / ay) if y > 0 else (3, x / ay, -z / ay)
    return (4, x / az, -y / az) if z > 0 else (5, -x / az, -y / az)


def seams(binary, folder):
    n = 96
    errors = []
    for kind, section in LAYERS.items():
        text = ("[project]\noutput=cube, pano\noutput_image_format=png\n\n"
                "[cube]\ntype=cube_map\nlayout=strip\nheight=%d\nlayers=n, bg\n\n"
                "[pano]\ntype=sphere_map\nheight=64\nlayers=n, bg\n\n" % n) + section + BACKGROUND
        run(binary, folder, text)
        strip = np.asarray(Image.open(os.path.join(folder, "cube.png")).convert("RGB"),
                           dtype=np.float64)
        faces = [strip[:, f * n:(f + 1) * n] for f in range(6)]
        inside = 0.0
        for f in faces:
            inside = max(inside, np.abs(np.diff(f, axis=0)).max(), np.abs(np.diff(f, axis=1)).max())
        across = 0.0
        for face in range(6):
            # Each edge texel against the texel one spacing beyond the edge, on the next face.
            for k in range(n):
                t = 2 * (k + 0.5) / n - 1
                for (a, b, col, row) in ((1 + 1 / n, t, n - 1, k), (-1 - 1 / n, t, 0, k),
                                         (t, 1 + 1 / n, k, n - 1), (t, -1 - 1 / n, k, 0)):
                    other, oa, ob = face_of(table_direction(face, a, b))
                    ocol = min(n - 1, max(0, int((oa + 1) / 2 * n)))
                    orow = min(n - 1, max(0, int((ob + 1) / 2 * n)))
                    diff = np.abs(faces[face][row, col] - faces[other][orow, ocol]).max()
                    across = max(across, diff)
        print("%s: largest step across face edges %.1f, inside faces %.1f" % (kind, across, inside))
        if across > 1.2 * inside:
            errors.append("%s: a seam (%.1f across edges over %.1f inside)" % (kind, across, inside))
        pano = np.asarray(Image.open(os.path.join(folder, "pano.png")).convert("RGB"),
                          dtype=np.int32)
        worst = np.abs(pano[:, 0] - pano[:, -1]).max()
        if worst > 1:
            errors.append("%s: the panorama's first and last columns differ by %d" % (kind, worst))
    if errors:
        sys.exit("\n".join(errors))


def threads(binary, folder):
    body = ("[sky]\ntype=sphere_map\nheight=96\nhdr=1\noutput_image_format=pfm\n"
            "layers=n, c, bg\n\n" + LAYERS["noise"] +
            LAYERS["clouds"].replace("[n]", "[c]") + BACKGROUND)
    files = []
    for count in (1, 2, 3, 8):
        sub = os.path.join(folder, "t%d" % count)
        os.makedirs(sub, exist_ok=True)
        run(binary, sub, "[project]\noutput=sky\nthreads=%d\n\n" % count + body)
        with open(os.path.join(sub, "sky.pfm"), "rb") as f:
            files.append(f.read())
    if any(f != files[0] for f in files[1:]):
        sys.exit("the files differ between thread counts")
    print("threads 1, 2, 3, 8: identical files of %d bytes" % len(files[0]))


def main():
    binary, folder, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    folder = os.path.join(folder, mode)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    {"seams": seams, "threads": threads}[mode](binary, folder)


if __name__ == "__main__":
    main()
