#!/usr/bin/python3
"""The starfield layer read back from the real program's files with numpy.

shapes: one seed rendered as a panorama and as a cube map (a strip of six faces) of about the same
pixel size. Every lit pixel becomes a direction and a solid angle by the documented mappings of
the two outputs, written out here again; pixels are grouped into stars by direction, and each
star's flux-weighted centroid and total flux are compared between the two files: the centroids
must agree within 0.3 pixel, the fluxes within 4 % (spots 1.5 pixels wide, sampled at pixel
centres, sum to their flux within about 3 % wherever they fall).

threads: the same panorama at 1, 2, 3 and 8 threads must be the same file, byte for byte.

Usage: starfield_check.py <orvelgen binary> <work folder>
"""
import math
import os
import subprocess
import sys

import numpy as np

FIELD = """
[field]
type=starfield
seed=2026
density=20
magnitude_limit=6
star_size=1.5
"""


def run(binary, folder, name, text):
    path = os.path.join(folder, name + ".ini")
    with open(path, "w") as f:
        f.write(text + FIELD)
    result = subprocess.run([binary, name + ".ini"], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("orvelgen failed:\n" + result.stdout[-3000:] + result.stderr)


def read_pfm(path):
    """A colour PFM, little-endian, bottom row first; returned with row 0 at the top."""
    with open(path, "rb") as f:
        data = f.read()
    header, size, scale, pixels = data.split(b"\n", 3)
    assert header == b"PF" and float(scale) < 0, "not a little-endian colour PFM"
    width, height = map(int, size.split())
    return np.frombuffer(pixels, dtype="<f4").reshape(height, width, 3)[::-1]


def panorama_samples(image):
    """Directions, solid angles and green values of the lit pixels of a closed panorama: column 0
    and the last at yaw -pi and +pi, row 0 straight up, yaw from -z towards +x."""
    height, width, _ = image.shape
    ys, xs = np.nonzero(image[:, :, 1] > 0)
    yaw = (xs / (width - 1) - 0.5) * 2 * math.pi
    pitch = (0.5 - ys / (height - 1)) * math.pi
    dirs = np.stack([np.cos(pitch) * np.sin(yaw), np.sin(pitch), -np.cos(yaw) * np.cos(pitch)], 1)
    solid = np.cos(pitch) * (2 * math.pi / (width - 1)) * (math.pi / (height - 1))
    return dirs, solid, image[ys, xs, 1].astype(np.float64)


def cube_samples(strip):
    """The same for a strip of six N x N faces +X, -X, +Y, -Y, +Z, -Z with forward=-z: pixel
    (c, r) of a face shows the face table's direction at a = 2 (c + 0.5) / N - 1,
    b = 2 (r + 0.5) / N - 1."""
    n = strip.shape[0]
    out = ([], [], [])
    for face in range(6):
        part = strip[:, face * n:(face + 1) * n, 1]
        rs, cs = np.nonzero(part > 0)
        a = 2 * (cs + 0.5) / n - 1
        b = 2 * (rs + 0.5) / n - 1
        one = np.ones_like(a)
        d = [(one, -b, -a), (-one, -b, a), (a, one, b), (a, -one, -b), (a, -b, one),
             (-a, -b, -one)][face]
        d = np.stack(d, 1)
        out[0].append(d / np.linalg.norm(d, axis=1)[:, None])
        out[1].append((2 / n) ** 2 / (1 + a * a + b * b) ** 1.5)
        out[2].append(part[rs, cs].astype(np.float64))
    return tuple(np.concatenate(x) for x in out)


def stars(samples, radius):
    """Groups lit pixels into stars, brightest pixel first, each pixel joining the first star
    within `radius` radians; returns (unit centroid, flux) per star."""
    dirs, solid, value = samples
    order = np.argsort(-value, kind="stable")
    centres, members = [], []
    for i in order:
        for k, c in enumerate(centres):
            if np.dot(c, dirs[i]) > math.cos(radius):
                members[k].append(i)
                break
        else:
            centres.append(dirs[i])
            members.append([i])
    result = []
    for m in members:
        w = value[m] * solid[m]
        c = (dirs[m] * w[:, None]).sum(0)
        result.append((c / np.linalg.norm(c), w.sum()))
    return result


def check_shapes(binary, folder):
    width, face = 2048, 512  # pixel angles 2 pi / 2047 and, at a face's centre, (pi / 2) / 512
    run(binary, folder, "shapes",
        "[project]\noutput=pano, cube\nthreads=2\noutput_image_format=pfm\n"
        "[pano]\ntype=sphere_map\nheight=%d\nhdr=1\nlayers=field\n"
        "[cube]\ntype=cube_map\nheight=%d\nlayout=strip\nhdr=1\nlayers=field\n"
        % (width // 2, face))
    pixel = 2 * math.pi / (width - 1)
    pano = stars(panorama_samples(read_pfm(os.path.join(folder, "pano.pfm"))), 6 * pixel)
    cube = stars(cube_samples(read_pfm(os.path.join(folder, "cube.pfm"))), 6 * pixel)
    # The panorama repeats its seam column and stretches its pixels towards the poles: only
    # stars well inside it are compared, and only those with no other star near enough for
    # their spots to touch.
    compared, worst_px, worst_flux = 0, 0.0, 0.0
    for centre, flux in pano:
        yaw = math.atan2(centre[0], -centre[2])
        if abs(math.asin(centre[1])) > math.radians(70) or abs(yaw) > math.radians(175):
            continue
        if sum(1 for other, _ in pano if np.dot(other, centre) > math.cos(12 * pixel)) > 1:
            continue
        best = max(cube, key=lambda s: float(np.dot(s[0], centre)))
        offset = math.acos(min(1.0, float(np.dot(best[0], centre)))) / pixel
        worst_px = max(worst_px, offset)
        worst_flux = max(worst_flux, abs(best[1] / flux - 1))
        compared += 1
    print("%d stars in the panorama, %d in the cube map, %d compared; worst centroid offset "
          "%.3f px, worst flux ratio off by %.2f %%" % (len(pano), len(cube), compared, worst_px,
                                                         100 * worst_flux))
    if compared < 100 or worst_px > 0.3 or worst_flux > 0.04:
        sys.exit("FAILED: the panorama and the cube map disagree")


def check_threads(binary, folder):
    files = []
    for threads in (1, 2, 3, 8):
        run(binary, folder, "t%d" % threads,
            "[project]\noutput=t%d\nthreads=%d\noutput_image_format=pfm\n"
            "[t%d]\ntype=sphere_map\nheight=256\nhdr=1\nlayers=field\n"
            % (threads, threads, threads))
        with open(os.path.join(folder, "t%d.pfm" % threads), "rb") as f:
            files.append(f.read())
    if any(f != files[0] for f in files[1:]):
        sys.exit("FAILED: thread counts 1, 2, 3 and 8 give different files")
    print("thread counts 1, 2, 3 and 8 give the same file")


def main():
    binary, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    check_shapes(binary, folder)
    check_threads(binary, folder)


if __name__ == "__main__":
    main()
