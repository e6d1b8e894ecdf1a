#!/usr/bin/env python3
"""Checks the tone curves and the sRGB encoding against three.js 0.187 in a real browser.

A ramp of linear values (0, then log-spaced from 2^-10 to 64) in grey and in saturated colours
is written as a float PFM panorama and rendered by orvelgen with each `tonemap` and
`transfer = srgb` into 8-bit PNG files. Debian's headless chromium (WebGL in software) draws the
same ramp as a float texture with three.js's own WebGLRenderer, its `toneMapping` set to the
matching curve, `toneMappingExposure` 1 and the sRGB output colour space, and reads the canvas
back. Every channel of every value must agree within 1/255.

Usage: tonemap_three_check.py <orvelgen binary> <work folder>
Exits 77 (skipped) when no chromium is installed or it cannot start; fails when three.js is
missing (`make deps` installs it).
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
THREE = os.path.join(HERE, "node_modules", "three", "build")

# Our curve name and three.js's constant for it.
CURVES = [("reinhard", "ReinhardToneMapping"), ("aces", "ACESFilmicToneMapping"),
          ("agx", "AgXToneMapping"), ("neutral", "NeutralToneMapping")]
STEPS = 48  # 0, then 47 log-spaced values from 2^-10 to 2^6
TINTS = [(1.0, 1.0, 1.0), (1.0, 0.4, 0.1), (0.1, 0.3, 1.0), (0.0, 1.0, 0.0)]
CELL_W, CELL_H = 4, 24  # each value fills a cell of the panorama, read at its centre
TOLERANCE = 1  # in 8-bit steps


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def ramp():
    """[tint][step] -> (r, g, b) as 32-bit floats."""
    levels = [0.0] + [2.0 ** (-10 + 16 * i / (STEPS - 2)) for i in range(STEPS - 1)]
    return [[tuple(f32(v * t) for t in tint) for v in levels] for tint in TINTS]


def write_pfm(path, values):
    width, height = STEPS * CELL_W, len(TINTS) * CELL_H
    rows = []
    for y in range(height):
        band = values[y // CELL_H]
        rows.append(b"".join(struct.pack("<3f", *band[x // CELL_W]) for x in range(width)))
    with open(path, "wb") as f:
        f.write(b"PF\n%d %d\n-1.0\n" % (width, height))
        f.write(b"".join(reversed(rows)))  # bottom row first
    return height


def read_pfm(path):
    with open(path, "rb") as f:
        kind, size, scale, raster = f.read().split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    order = "<" if float(scale) < 0 else ">"
    values = struct.unpack(order + "f" * (width * height * 3), raster[: width * height * 12])
    return lambda x, y: values[((height - 1 - y) * width + x) * 3:((height - 1 - y) * width + x) * 3 + 3]


def render_ours(tool, work, values):
    height = write_pfm(os.path.join(work, "ramp.pfm"), values)
    outputs = ["ramp_float"] + [f"ramp_{name}" for name, _ in CURVES]
    sections = [f"[ramp_float]\ntype=sphere_map\nheight={height}\nhdr=1\n"
                "output_image_format=pfm\nlayers=ramp\n"]
    sections += [f"[ramp_{name}]\ntype=sphere_map\nheight={height}\noutput_image_format=png\n"
                 f"tonemap={name}\ntransfer=srgb\nlayers=ramp\n" for name, _ in CURVES]
    definition = (f"[project]\noutput={', '.join(outputs)}\n\n" + "\n".join(sections)
                  + "\n[ramp]\ntype=sphere_map\nbitmap=ramp.pfm\n")
    with open(os.path.join(work, "ramp.ini"), "w") as f:
        f.write(definition)
    run = subprocess.run([tool, "ramp.ini"], cwd=work, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"orvelgen failed:\n{run.stdout}{run.stderr}")
    # The panorama must pass the ramp through unchanged at the cell centres, or the comparison
    # below would measure resampling instead of the curves.
    pixel = read_pfm(os.path.join(work, "ramp_float.pfm"))
    for band, tint_values in enumerate(values):
        for step, expected in enumerate(tint_values):
            got = pixel(step * CELL_W + CELL_W // 2, band * CELL_H + CELL_H // 2)
            if any(abs(g - e) > 1e-5 * max(1.0, e) for g, e in zip(got, expected)):
                sys.exit(f"the float panorama does not hold the ramp: {got} for {expected}")
    result = {}
    for name, _ in CURVES:
        image = Image.open(os.path.join(work, f"ramp_{name}.png")).convert("RGB")
        result[name] = [[image.getpixel((step * CELL_W + CELL_W // 2, band * CELL_H + CELL_H // 2))
                         for step in range(STEPS)] for band in range(len(TINTS))]
    return result


PAGE = """<!DOCTYPE html>
<html><body><pre id="result">pending</pre>
<script type="module">
import * as THREE from './three.module.js';
const values = VALUES;
const curves = CURVES;
const width = values[0].length, height = values.length;
const data = new Float32Array(width * height * 4);
values.forEach((row, y) => row.forEach((rgb, x) => {
  data.set([rgb[0], rgb[1], rgb[2], 1], (y * width + x) * 4);
}));
const texture = new THREE.DataTexture(data, width, height, THREE.RGBAFormat, THREE.FloatType);
texture.magFilter = THREE.NearestFilter;
texture.minFilter = THREE.NearestFilter;
texture.needsUpdate = true;
const out = {};
try {
  for (const [name, mapping] of curves) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
    renderer.setPixelRatio(1);
    renderer.toneMapping = THREE[mapping];
    renderer.toneMappingExposure = 1;
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    const scene = new THREE.Scene();
    scene.add(new THREE.Mesh(new THREE.PlaneGeometry(2, 2),
                             new THREE.MeshBasicMaterial({ map: texture })));
    const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.1, 10);
    camera.position.z = 1;
    renderer.render(scene, camera);
    const gl = renderer.getContext();
    const pixels = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    // Texture row y (from the bottom) is canvas row y from the bottom, as readPixels counts.
    out[name] = values.map((row, y) => row.map((_, x) => {
      const i = (y * width + x) * 4;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    }));
    renderer.dispose();
  }
  document.getElementById('result').textContent = 'RESULT' + JSON.stringify(out) + 'END';
} catch (e) {
  document.getElementById('result').textContent = 'FAILED ' + e;
}
</script></body></html>
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def render_three(browser, work, values):
    for name in ("three.module.js", "three.core.js"):
        shutil.copy(os.path.join(THREE, name), work)
    page = os.path.join(work, "three_ramp.html")
    with open(page, "w") as f:
        f.write(PAGE.replace("VALUES", json.dumps(values))
                .replace("CURVES", json.dumps(CURVES)))
    profile = tempfile.mkdtemp(prefix="profile_", dir=work)
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--use-gl=angle",
               "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
               "--allow-file-access-from-files", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run",
               "--user-data-dir=" + profile, "--virtual-time-budget=10000", "--dump-dom",
               "file://" + page]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        print(f"chromium did not run: {e}")
        sys.exit(77)
    found = re.search(r'<pre id="result">RESULT(\{.*?\})END</pre>', run.stdout, re.S)
    if found:
        return json.loads(found.group(1))
    if "<pre" not in run.stdout:  # no page at all: the browser itself did not start
        print(f"chromium did not start (exit {run.returncode}):\n{run.stderr[-2000:]}")
        sys.exit(77)
    sys.exit(f"three.js gave no result; the page holds:\n{run.stdout[-2000:]}\n{run.stderr[-2000:]}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.isdir(THREE):
        sys.exit(f"{THREE} is missing: run `make deps`")
    browser = chromium()
    if browser is None:
        print("chromium is not installed: skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    values = ramp()
    ours = render_ours(tool, work, values)
    # three's texture rows count from the bottom like its canvas; pass the bands in that order.
    theirs = render_three(browser, work, values)
    failures = []
    for name, _ in CURVES:
        worst = 0
        for band in range(len(TINTS)):
            for step in range(STEPS):
                a, b = ours[name][band][step], tuple(theirs[name][band][step])
                diff = max(abs(x - y) for x, y in zip(a, b))
                worst = max(worst, diff)
                if diff > TOLERANCE:
                    failures.append(f"{name}: tint {TINTS[band]}, linear {values[band][step]}: "
                                    f"ours {a}, three.js {b}")
        print(f"{name}: largest difference {worst}/255 over {STEPS * len(TINTS)} colours")
    for failure in failures[:40]:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
