#!/usr/bin/env python3
"""Checks the `view` output against OpenCV: a camera view of a photographic-looking panorama,
rendered by orvelgen, must agree with the same view computed by cv2.remap from the view's
pixel-to-direction formula, read independently of our code.

Usage: view_remap_check.py <orvelgen binary> [work folder]
"""
import math
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

MIN_PSNR = 35.0

# Views spread over the sky, away from the poles (where OpenCV's border and the panorama's
# wrap over the pole differ), with every angle used.
VIEWS = [
    # name, width, height, fov, yaw, pitch, roll
    ("front", 480, 270, 90, 0, 0, 0),
    ("turned", 400, 300, 70, -130, 20, 25),
    ("seam", 320, 320, 60, 180, -15, -40),
]


def panorama(width, height, seed=7):
    """A closed equirectangular picture with the statistics of a photograph: a 1/f spectrum
    (detail at every scale), a sky that brightens towards the horizon, a dark ridge of hills with
    a sharp, ragged outline, and coloured texture. Its last column repeats its first."""
    rng = np.random.default_rng(seed)
    period = width - 1
    fy = np.fft.fftfreq(height)[:, None]
    fx = np.fft.fftfreq(period)[None, :] * period / height
    f = np.sqrt(fx * fx + fy * fy)
    f[0, 0] = 1.0

    def fractal(slope):
        spectrum = (rng.standard_normal((height, period)) +
                    1j * rng.standard_normal((height, period))) / f ** slope
        spectrum[0, 0] = 0
        n = np.real(np.fft.ifft2(spectrum))
        return (n - n.mean()) / n.std()

    rows = np.linspace(0.0, 1.0, height)[:, None]
    cols = np.arange(period)[None, :]
    sky = np.stack([0.35 + 0.45 * rows, 0.5 + 0.35 * rows, 0.9 - 0.1 * rows], axis=-1)
    clouds = np.clip(fractal(1.1) * 0.35 + 0.1, 0, 1)[..., None]
    picture = sky * (1 - clouds) + clouds * 0.95
    ridge = (0.52 + 0.05 * np.sin(cols * 2 * np.pi * 3 / period) +
             0.03 * np.cumsum(rng.standard_normal(period)) / np.sqrt(period) * 10)
    ridge = ridge - ridge.mean() + 0.55
    ground = rows >= ridge
    texture = fractal(0.9)
    earth = np.stack([0.12 + 0.06 * texture, 0.25 + 0.08 * texture, 0.18 + 0.05 * texture], -1)
    picture = np.where(ground[..., None], earth, picture)
    picture = np.clip(picture, 0, 1)
    closed = np.concatenate([picture, picture[:, :1]], axis=1)
    # OpenCV stores blue first.
    return (closed[..., ::-1] * 255 + 0.5).astype(np.uint8)


def frame(yaw, pitch, roll):
    """Right, up and forward of the camera in the sky's frame."""
    psi, theta, rho = (math.radians(a) for a in (yaw, pitch, roll))
    forward = np.array([math.cos(theta) * math.sin(psi), math.sin(theta),
                        -math.cos(psi) * math.cos(theta)])
    right0 = np.array([math.cos(psi), 0.0, math.sin(psi)])
    up0 = np.cross(right0, forward)
    # Clockwise as the camera sees it: its up turns towards its right.
    right = right0 * math.cos(rho) - up0 * math.sin(rho)
    up = up0 * math.cos(rho) + right0 * math.sin(rho)
    return right, up, forward


def remap_view(source, width, height, fov, yaw, pitch, roll):
    right, up, forward = frame(yaw, pitch, roll)
    t = math.tan(math.radians(fov) / 2)
    c = np.arange(width)[None, :]
    r = np.arange(height)[:, None]
    u = 2 * (c + 0.5) / width - 1
    v = 2 * (r + 0.5) / height - 1
    a = (u * t)[..., None]
    b = (-v * t * height / width)[..., None]
    d = a * right + b * up + forward
    d = d / np.linalg.norm(d, axis=-1, keepdims=True)
    longitude = np.arctan2(d[..., 0], -d[..., 2])  # 0 straight ahead (-Z), +pi/2 towards +X
    latitude = np.arcsin(np.clip(d[..., 1], -1, 1))
    src_h, src_w = source.shape[:2]
    period = src_w - 1
    # Column 0 and the last column lie on the seam behind the viewer; row 0 is the zenith.
    map_x = ((longitude / (2 * np.pi) + 0.5) * period) % period
    map_y = (0.5 - latitude / np.pi) * (src_h - 1)
    return cv2.remap(source[:, :period], map_x.astype(np.float32), map_y.astype(np.float32),
                     interpolation=cv2.INTER_LANCZOS4, borderMode=cv2.BORDER_WRAP)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    binary = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="view_remap_")
    os.makedirs(work, exist_ok=True)
    source = panorama(2049, 1024)
    cv2.imwrite(os.path.join(work, "photo.png"), source)
    sections = []
    for name, w, h, fov, yaw, pitch, roll in VIEWS:
        sections.append(f"[{name}]\ntype=view\nwidth={w}\nheight={h}\nfov={fov}\nyaw={yaw}\n"
                        f"pitch={pitch}\nroll={roll}\nlayers=photo\n")
    definition = ("[project]\noutput=" + ", ".join(v[0] for v in VIEWS) +
                  "\noutput_image_format=png\n\n" + "\n".join(sections) +
                  "\n[photo]\ntype=sphere_map\nbitmap=photo.png\n")
    with open(os.path.join(work, "sky.ini"), "w") as f:
        f.write(definition)
    run = subprocess.run([binary, "sky.ini"], cwd=work, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return 1
    failed = False
    for name, w, h, fov, yaw, pitch, roll in VIEWS:
        ours = cv2.imread(os.path.join(work, name + ".png"), cv2.IMREAD_COLOR)
        theirs = remap_view(source, w, h, fov, yaw, pitch, roll)
        value = psnr(ours, theirs)
        print(f"{name}: {w}x{h} fov {fov} yaw {yaw} pitch {pitch} roll {roll}: "
              f"PSNR {value:.2f} dB")
        if ours.shape != theirs.shape or value < MIN_PSNR:
            failed = True
            cv2.imwrite(os.path.join(work, name + "_opencv.png"), theirs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
