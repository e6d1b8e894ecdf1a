#!/usr/bin/env python3
"""Shows the cube maps of `engine=three` in three.js itself (npm, tests/engine) in Debian's
headless chromium, and checks that three's background shows each direction of the sky where the
sky has it: three looks cube maps up in its own convention, so a file in the plain convention
shows the sky mirrored there.

The sky is a panorama whose colour encodes its direction, (R, G, B) = 128 + 100 (x, y, z) in the
sky's frame (+X right, +Y up, -Z straight ahead, which is also three's world with its default
camera). The page aims three's camera at each direction and reads the pixel in the middle.

Cases: the KTX2 file engine=three writes with nothing else set (BC7), its float twin (six
Radiance faces for three's HDRCubeTextureLoader), six PNG faces for three's CubeTextureLoader,
and, as the control that shows the check can fail, a BC7 KTX2 without the preset, which three
must show mirrored.

Usage: three_check.py <orvelgen binary> [work folder]
Exits 77 (skipped) when chromium or the npm module is missing.
"""
import functools
import http.server
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
THREE = os.path.join(HERE, "node_modules", "three")
TOLERANCE = 12  # 8-bit levels: BC7, sRGB round trips and the filters stay well inside it

# Directions in three's world; none of them has a small x or z, so either mirror shows.
DIRECTIONS = [(0.6, 0.2, -0.77), (-0.7, -0.3, -0.65), (0.65, 0.35, 0.68), (-0.6, 0.55, 0.58),
              (0.8, -0.45, -0.4)]

DEFINITION = """[project]
output=three_ktx2, three_hdr, three_faces, plain_ktx2
output_image_format=tga

[three_ktx2]
type=cube_map
height=64
engine=three
layers=pano

[three_hdr]
type=cube_map
height=64
engine=three
hdr=1
layers=pano

[three_faces]
type=cube_map
height=64
engine=three
output_image_format=png
layers=pano

[plain_ktx2]
type=cube_map
height=64
output_image_format=ktx2
compression=bc7
layers=pano

[pano]
type=sphere_map
bitmap=pano.png
"""

PAGE = """<!DOCTYPE html>
<html><body><pre id="out">pending</pre>
<script type="importmap">
{"imports": {"three": "./three/build/three.module.js",
             "three/addons/": "./three/examples/jsm/"}}
</script>
<script type="module">
import * as THREE from 'three';
import { KTX2Loader } from 'three/addons/loaders/KTX2Loader.js';
import { HDRCubeTextureLoader } from 'three/addons/loaders/HDRCubeTextureLoader.js';
const out = document.getElementById('out');
try {
  const renderer = new THREE.WebGLRenderer({ preserveDrawingBuffer: true });
  renderer.setSize(32, 32);
  document.body.appendChild(renderer.domElement);
  const ktx2 = new KTX2Loader().detectSupport(renderer);
  const suffixes = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
  const faces = suffixes.map(f => 'three_faces_' + f + '.png');
  const hdrFaces = suffixes.map(f => 'three_hdr_' + f + '.hdr');
  const textures = {
    three_ktx2: await ktx2.loadAsync('three_ktx2.ktx2'),
    three_hdr: await new HDRCubeTextureLoader().loadAsync(hdrFaces),
    three_faces: await new THREE.CubeTextureLoader().loadAsync(faces),
    plain_ktx2: await ktx2.loadAsync('plain_ktx2.ktx2'),
  };
  textures.three_faces.colorSpace = THREE.SRGBColorSpace;
  const camera = new THREE.PerspectiveCamera(10, 1, 0.1, 10);
  const scene = new THREE.Scene();
  const gl = renderer.getContext();
  const result = {};
  for (const [name, texture] of Object.entries(textures)) {
    scene.background = texture;
    result[name] = [];
    for (const d of DIRECTIONS) {
      camera.lookAt(d[0], d[1], d[2]);
      renderer.render(scene, camera);
      const px = new Uint8Array(4);
      gl.readPixels(16, 16, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      result[name].push(Array.from(px.slice(0, 3)));
    }
  }
  out.textContent = 'RESULT' + JSON.stringify(result) + 'END';
} catch (e) {
  out.textContent = 'FAILED ' + e;
}
</script></body></html>
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def expected(d, linear):
    """The bytes three shows: the sky's values as they are, or, from a float file, which three
    takes as linear light, encoded with the sRGB curve on the way to the screen."""
    n = math.sqrt(sum(c * c for c in d))
    values = [(128 + 100 * c / n) / 255 for c in d]
    if linear:
        values = [12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
                  for v in values]
    return [255 * v for v in values]


def panorama(width, height):
    """Closed panorama: column (W - 1) / 2 straight ahead, 3/4 of the way to the right, the top
    row straight up; colour 128 + 100 * direction."""
    u = np.arange(width) / (width - 1)
    v = (np.arange(height) + 0.5) / height
    lon = (u - 0.5) * 2 * math.pi
    lat = (0.5 - v) * math.pi
    lon, lat = np.meshgrid(lon, lat)
    d = np.stack([np.cos(lat) * np.sin(lon), np.sin(lat), -np.cos(lat) * np.cos(lon)], axis=-1)
    return Image.fromarray(np.round(128 + 100 * d).astype(np.uint8), "RGB")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    binary = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="three_check_")
    os.makedirs(work, exist_ok=True)
    browser = chromium()
    if browser is None or not os.path.isdir(THREE):
        print("chromium or tests/engine/node_modules/three is missing (make deps): skipped")
        return 77
    panorama(513, 256).save(os.path.join(work, "pano.png"))
    with open(os.path.join(work, "sky.ini"), "w") as f:
        f.write(DEFINITION)
    run = subprocess.run([binary, "sky.ini"], cwd=work, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return 1
    link = os.path.join(work, "three")
    if not os.path.exists(link):
        os.symlink(THREE, link)
    with open(os.path.join(work, "index.html"), "w") as f:
        f.write(PAGE.replace("DIRECTIONS", json.dumps(DIRECTIONS)))
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=work))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="profile_", dir=work)
    try:
        page = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--use-gl=angle",
             "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run", "--user-data-dir=" + profile, "--virtual-time-budget=20000",
             "--dump-dom", f"http://127.0.0.1:{server.server_address[1]}/index.html"],
            capture_output=True, text=True, timeout=120)
    finally:
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    found = re.search(r"RESULT(.*)END", page.stdout)
    if not found:
        print("three.js did not report:", page.stdout[-2000:], page.stderr[-2000:])
        return 1
    result = json.loads(found.group(1))
    failed = False
    for name, pixels in result.items():
        for d, got in zip(DIRECTIONS, pixels):
            want = expected(d, name == "three_hdr")
            error = max(abs(g - w) for g, w in zip(got, want))
            right = error <= TOLERANCE
            # The control must be caught: three mirrors a file in the plain convention.
            ok = right != (name == "plain_ktx2")
            print(f"{name} direction {d}: three shows {got}, the sky has "
                  f"{[round(w) for w in want]} ({'ok' if ok else 'WRONG'})")
            failed = failed or not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
