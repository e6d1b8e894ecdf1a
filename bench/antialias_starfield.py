#!/usr/bin/env python3
"""Antialiasing on the case it is for: a star field (isolated bright pixels on black) shrunk
into the 1024 x 512 game sky. Renders it at every `antialias` value, times each render as a whole
process, and reports the PSNR of each to the antialias=8 render.

Usage: antialias_starfield.py <orvelgen> [work folder] [panorama width] [threads]
"""
import math
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np


def star_field(width, height, seed=3):
    """Black with one star per 256 pixels on average, each a single pixel of 50 to 100 %."""
    rng = np.random.default_rng(seed)
    picture = np.zeros((height, width), np.uint8)
    count = width * height // 256
    ys = rng.integers(0, height, count)
    xs = rng.integers(0, width - 1, count)
    picture[ys, xs] = rng.integers(128, 256, count)
    picture[:, -1] = picture[:, 0]  # a closed panorama repeats its first column
    return cv2.merge([picture, picture, picture])


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    binary = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="starfield_")
    width = int(sys.argv[3]) if len(sys.argv) > 3 else 8192
    threads = sys.argv[4] if len(sys.argv) > 4 else ""
    os.makedirs(work, exist_ok=True)
    cv2.imwrite(os.path.join(work, "stars.png"), star_field(width, width // 2))
    pictures = {}
    for n in range(0, 9):
        with open(os.path.join(work, f"aa{n}.ini"), "w") as f:
            f.write("[project]\noutput=sky\noutput_image_format=png\n" +
                    (f"threads={threads}\n" if threads else "") +
                    f"[sky]\ntype=gzdoom_sky\nantialias={n}\nlayers=stars\n"
                    "[stars]\ntype=sphere_map\nbitmap=stars.png\n")
        start = time.perf_counter()
        subprocess.run([binary, f"aa{n}.ini"], cwd=work, check=True, capture_output=True)
        seconds = time.perf_counter() - start
        os.replace(os.path.join(work, "sky.png"), os.path.join(work, f"sky_aa{n}.png"))
        pictures[n] = (cv2.imread(os.path.join(work, f"sky_aa{n}.png")), seconds)
    reference = pictures[8][0]
    for n in range(0, 9):
        picture, seconds = pictures[n]
        print(f"antialias={n}: {seconds:6.2f} s, PSNR to antialias=8: {psnr(picture, reference):6.2f} dB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
