#!/usr/bin/env python3
"""Checks the look-around page in a real browser: Debian's headless chromium (software WebGL)
opens a preview page at a fixed #yaw=..&pitch=..&fov=.. fragment and takes a screenshot, which
must match the `view` output of the same sky and view.

Usage: preview_browser_check.py <orvelgen binary> [work folder]
Exits 77 (skipped) when no chromium is installed.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_remap_check import panorama, psnr  # noqa: E402

MIN_PSNR = 30.0

# page, fragment, and the view output it must show: name, width, height, fov, yaw, pitch, roll
CASES = [
    ("pano", "yaw=30&pitch=10&fov=70", ("front", 320, 240, 70, 30, 10, 0)),
    ("pano", "yaw=-150&pitch=-20&fov=90", ("behind", 300, 200, 90, -150, -20, 0)),
    # A view's page shows the view's picture where it lies in the sky.
    ("wide", "yaw=-25&pitch=0&fov=50&roll=10", ("inside", 256, 192, 50, -25, 0, 10)),
]

DEFINITION = """[project]
output=pano, wide, {views}
output_image_format=png

[pano]
type=sphere_map
height=1024
sphere_width=2049
preview=1
layers=photo

[wide]
type=view
width=800
height=600
fov=100
yaw=-20
pitch=5
roll=10
preview=1
layers=photo

{sections}
[photo]
type=sphere_map
bitmap=photo.png
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def screenshot(browser, page, fragment, width, height, work, tag):
    shot = os.path.join(work, tag + "_browser.png")
    profile = tempfile.mkdtemp(prefix="profile_", dir=work)
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--use-gl=angle",
               "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--no-first-run", "--user-data-dir=" + profile, "--force-device-scale-factor=1",
               "--hide-scrollbars", "--virtual-time-budget=10000",
               f"--window-size={width},{height}", "--screenshot=" + shot,
               "file://" + os.path.abspath(page) + "#" + fragment]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    shutil.rmtree(profile, ignore_errors=True)
    if run.returncode != 0 or not os.path.exists(shot):
        print(run.stdout, run.stderr)
        return None
    return cv2.imread(shot, cv2.IMREAD_COLOR)


def self_contained(page):
    """Nothing in the page is fetched: the only source is the picture's data URL."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    sources = re.findall(r'src="([^"]{0,30})', text)
    return (all(s.startswith("data:image/png;base64,") for s in sources) and len(sources) == 1
            and "http://" not in text and "https://" not in text)


def main():
    binary = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="preview_browser_")
    os.makedirs(work, exist_ok=True)
    browser = chromium()
    if browser is None:
        print("chromium is not installed (make deps installs it): skipped")
        return 77
    cv2.imwrite(os.path.join(work, "photo.png"), panorama(2049, 1024))
    sections = "".join(
        f"[{n}]\ntype=view\nwidth={w}\nheight={h}\nfov={fov}\nyaw={yaw}\npitch={pitch}\n"
        f"roll={roll}\nlayers=photo\n\n" for _, _, (n, w, h, fov, yaw, pitch, roll) in CASES)
    with open(os.path.join(work, "sky.ini"), "w") as f:
        f.write(DEFINITION.format(views=", ".join(c[2][0] for c in CASES), sections=sections))
    run = subprocess.run([binary, "sky.ini"], cwd=work, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return 1
    failed = False
    for page in ("pano", "wide"):
        if not self_contained(os.path.join(work, page + ".html")):
            print(f"{page}.html loads something besides its embedded picture")
            failed = True
    for page, fragment, (name, w, h, *_) in CASES:
        expected = cv2.imread(os.path.join(work, name + ".png"), cv2.IMREAD_COLOR)
        shot = screenshot(browser, os.path.join(work, page + ".html"), fragment, w, h, work, name)
        if shot is None:
            print(f"{page}.html#{fragment}: chromium took no screenshot")
            failed = True
            continue
        if shot.shape != expected.shape:
            print(f"{page}.html#{fragment}: screenshot is {shot.shape}, view is {expected.shape}")
            failed = True
            continue
        value = psnr(shot, expected)
        print(f"{page}.html#{fragment} against view {name} ({w}x{h}): PSNR {value:.2f} dB")
        failed = failed or value < MIN_PSNR
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
