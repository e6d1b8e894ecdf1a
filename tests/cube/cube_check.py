#!/usr/bin/python3
"""Checks the cube_map output and input against readings independent of orvelgen's own code.

directions: renders a panorama whose pixels encode their own direction into every layout and
container of the cube_map output, reads the files back with Pillow (PNG) or a DDS parser written
here, and checks the direction each face pixel shows against the face table of the documented
convention, written out again below, within one pixel.

roundtrips: panorama -> cube_map (each layout, each forward, DDS, KTX2) -> cube_map input ->
panorama of the same size, compared with the panorama rendered directly; and q3_cube_map ->
cube_map input with faces=q3. Each must agree at 40 dB PSNR or better.

Usage: cube_check.py <orvelgen binary> directions|roundtrips
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image


def table_direction(face, a, b):
    """The face table: the file direction at (a, b) of a face."""
    return [(1, -b, -a), (-1, -b, a), (a, 1, b), (a, -1, -b), (a, -b, 1), (-a, -b, -1)][face]


def normalized(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


def angle(u, v):
    u, v = normalized(u), normalized(v)
    return math.acos(max(-1.0, min(1.0, sum(p * q for p, q in zip(u, v)))))


def write_pfm(path, width, height, pixel):
    """A colour PFM, little-endian, bottom row first; pixel(x, y) with row 0 at the top."""
    rows = []
    for y in range(height - 1, -1, -1):
        for x in range(width):
            rows.append(struct.pack("<3f", *pixel(x, y)))
    with open(path, "wb") as f:
        f.write(b"PF\n%d %d\n-1.0\n" % (width, height))
        f.write(b"".join(rows))


def panorama_direction(x, y, width, height):
    """The documented sphere_map picture: a closed panorama, column 0 and the last at yaw -pi and
    +pi, row 0 straight up; yaw turns from straight ahead (-z) towards +x."""
    yaw = (x / (width - 1) - 0.5) * 2 * math.pi
    pitch = (0.5 - y / (height - 1)) * math.pi
    return (math.cos(pitch) * math.sin(yaw), math.sin(pitch), -math.cos(yaw) * math.cos(pitch))


def run(binary, folder, text):
    with open(os.path.join(folder, "sky.ini"), "w") as f:
        f.write(text)
    result = subprocess.run([binary, "sky.ini"], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("orvelgen failed:\n" + result.stdout[-3000:] + result.stderr)


def png_pixels(path):
    image = Image.open(path).convert("RGBA")
    w, h = image.size
    data = image.load()
    return w, h, lambda x, y: tuple(c / 255 for c in data[x, y])


def dds_faces(path):
    """The six faces of every level of a DDS cube map, as functions (x, y) -> RGBA floats."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"DDS ", "not a DDS file"
    size, flags, height, width = struct.unpack_from("<4I", data, 4)
    assert size == 124 and width == height
    mips = struct.unpack_from("<I", data, 28)[0] if flags & 0x20000 else 1
    mips = max(mips, 1)
    pf_flags, fourcc = struct.unpack_from("<I4s", data, 80)
    caps, caps2 = struct.unpack_from("<2I", data, 108)
    assert caps & 0x1000 and caps & 0x8, "texture and complex caps"
    assert caps2 & 0xFE00 == 0xFE00, "cube map with all six faces"
    offset = 128
    if pf_flags & 0x4 and fourcc == b"DX10":
        dxgi, dimension, misc, array = struct.unpack_from("<4I", data, 128)
        assert dimension == 3 and misc & 0x4 and array == 1
        offset += 20
        texel, kind = {2: (16, "f"), 10: (8, "e")}[dxgi]
    else:
        bits, r, g, b, a = struct.unpack_from("<5I", data, 88)
        assert (bits, r, g, b, a) == (32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
        texel, kind = 4, "bgra"
    faces = []
    for face in range(6):
        levels = []
        for level in range(mips):
            n = max(1, width >> level)
            start = offset

            def read(x, y, start=start, n=n):
                at = start + (y * n + x) * texel
                if kind == "bgra":
                    b_, g_, r_, a_ = data[at:at + 4]
                    return (r_ / 255, g_ / 255, b_ / 255, a_ / 255)
                return struct.unpack_from("<4" + kind, data, at)

            levels.append((n, read))
            offset += n * n * texel
        faces.append(levels)
    assert offset == len(data), "file size matches the chain"
    return faces


def check_face(label, face, n, read, forward, errors):
    """Every pixel of one face against the table, within one pixel (2 / n radians)."""
    worst = 0.0
    for r in range(n):
        for c in range(n):
            a = 2 * (c + 0.5) / n - 1
            b = 2 * (r + 0.5) / n - 1
            x, y, z = table_direction(face, a, b)
            if forward == "+z":
                z = -z
            pixel = read(c, r)
            shown = tuple(2 * v - 1 for v in pixel[:3])
            worst = max(worst, angle((x, y, z), shown))
    if worst > 2 / n:
        errors.append("%s face %d (%dx%d): worst error %.4f rad over %.4f" %
                      (label, face, n, n, worst, 2 / n))
    return worst


def directions(binary, folder):
    width, height = 512, 256

    def encode(x, y):
        return tuple((v + 1) / 2 for v in panorama_direction(x, y, width, height))

    write_pfm(os.path.join(folder, "dirs.pfm"), width, height, encode)
    n = 16
    cases = []
    for forward in ("-z", "+z"):
        for layout in ("faces", "strip", "cross"):
            cases.append(("%s_%s" % (layout, forward[0] == "+" and "p" or "n"), layout, forward,
                          "png", ""))
        cases.append(("dds8_" + (forward[0] == "+" and "p" or "n"), "faces", forward, "dds",
                      "mipmaps=1\n"))
    cases.append(("ddsf", "faces", "-z", "dds", "hdr=1\nmipmaps=1\n"))
    cases.append(("ddsh", "faces", "+z", "dds", "hdr=1\nhalf=1\n"))
    text = "[project]\noutput=" + ", ".join(c[0] for c in cases) + "\ninput_path=.\n" \
           "output_path=.\n\n[dirs]\ntype=sphere_map\nbitmap=dirs.pfm\n"
    for name, layout, forward, ext, extra in cases:
        text += "\n[%s]\ntype=cube_map\nheight=%d\nlayout=%s\nforward=%s\n" \
                "output_image_format=%s\nlayers=dirs\n%s" % (name, n, layout, forward, ext, extra)
    run(binary, folder, text)

    errors = []
    worst = 0.0
    suffixes = ["_px", "_nx", "_py", "_ny", "_pz", "_nz"]
    cross = [(2, 1), (0, 1), (1, 0), (1, 2), (1, 1), (3, 1)]
    for name, layout, forward, ext, extra in cases:
        path = os.path.join(folder, name)
        if ext == "dds":
            faces = dds_faces(path + ".dds")
            expected_levels = 5 if "mipmaps" in extra else 1
            if len(faces[0]) != expected_levels:
                errors.append("%s: %d levels" % (name, len(faces[0])))
            for face in range(6):
                for size, read in faces[face]:
                    worst = max(worst, check_face(name, face, size, read, forward, errors))
            continue
        for face in range(6):
            if layout == "faces":
                w, h, read = png_pixels(path + suffixes[face] + ".png")
                assert (w, h) == (n, n)
                left, top = 0, 0
            else:
                w, h, read = png_pixels(path + ".png")
                if layout == "strip":
                    assert (w, h) == (6 * n, n)
                    left, top = face * n, 0
                else:
                    assert (w, h) == (4 * n, 3 * n)
                    left, top = cross[face][0] * n, cross[face][1] * n
            worst = max(worst, check_face(name, face, n, lambda x, y, r=read, l=left, t=top:
                                          r(l + x, t + y), forward, errors))
        if layout == "cross":
            # The cells without a face are transparent black.
            w, h, read = png_pixels(path + ".png")
            for column, row in [(0, 0), (2, 0), (3, 0), (0, 2), (2, 2), (3, 2)]:
                if read(column * n + n // 2, row * n + n // 2) != (0, 0, 0, 0):
                    errors.append("%s: cell (%d, %d) is not transparent" % (name, column, row))
    print("worst direction error: %.5f rad (one pixel: %.5f)" % (worst, 2 / n))
    if errors:
        sys.exit("\n".join(errors))


def read_any(path):
    if path.endswith(".pfm"):
        with open(path, "rb") as f:
            data = f.read()
        header = data.split(b"\n", 3)
        w, h = map(int, header[1].split())
        body = header[3]
        values = struct.unpack("<%df" % (3 * w * h), body[:12 * w * h])
        return w, h, lambda x, y: values[3 * ((h - 1 - y) * w + x):3 * ((h - 1 - y) * w + x) + 3]
    return png_pixels(path)


def psnr(path_a, path_b):
    wa, ha, a = read_any(path_a)
    wb, hb, b = read_any(path_b)
    assert (wa, ha) == (wb, hb)
    total = 0.0
    for y in range(ha):
        for x in range(wa):
            pa, pb = a(x, y), b(x, y)
            total += sum((pa[i] - pb[i]) ** 2 for i in range(3))
    mse = total / (3 * wa * ha)
    return float("inf") if mse == 0 else 10 * math.log10(1 / mse)


def roundtrips(binary, folder):
    width, height = 512, 256

    # Detail at several scales, smooth everywhere on the sphere (no seam, no pole artefact).
    def pattern(x, y):
        d = panorama_direction(x, y, width, height)
        return (0.5 + 0.4 * math.sin(7 * d[0] + 3 * d[1]) * math.cos(5 * d[2]),
                0.5 + 0.4 * math.sin(11 * d[1] - 4 * d[2]),
                0.5 + 0.3 * math.cos(9 * d[0] * d[2] + 6 * d[1]))

    write_pfm(os.path.join(folder, "src.pfm"), width, height, pattern)
    face = 192
    outs = [("direct", "[direct]\ntype=sphere_map\nheight=128\nlayers=src\n")]
    cases = []
    for forward in ("-z", "+z"):
        tag = forward[0] == "+" and "p" or "n"
        for layout in ("faces", "strip", "cross"):
            cases.append(("%s_%s" % (layout, tag), "layout=%s\nforward=%s\n" % (layout, forward),
                          "bitmap=%s_%s.png\nforward=%s\n%s" %
                          (layout, tag, forward, "faces=api\n" if layout == "faces" else "")))
    cases.append(("dds", "output_image_format=dds\nmipmaps=1\n", "bitmap=dds.dds\n"))
    cases.append(("ktx", "output_image_format=ktx2\nmipmaps=1\nforward=+z\n",
                  "bitmap=ktx.ktx2\nforward=+z\n"))
    cases.append(("ddsh", "output_image_format=dds\nhdr=1\nhalf=1\n", "bitmap=ddsh.dds\n"))
    # A mirrored file (engine=three's) reads back with the same key, turned as well.
    cases.append(("mirror", "output_image_format=ktx2\nmirror=1\nforward=+z\n",
                  "bitmap=mirror.ktx2\nmirror=1\nforward=+z\n"))
    for name, out_keys, _ in cases:
        outs.append((name, "[%s]\ntype=cube_map\nheight=%d\nlayers=src\n%s" %
                     (name, face, out_keys)))
    outs.append(("q3", "[q3]\ntype=q3_cube_map\nheight=%d\nlayers=src\n" % face))
    cases.append(("q3", "", "bitmap=q3.png\nfaces=q3\n"))
    text = "[project]\noutput=" + ", ".join(o[0] for o in outs) + \
           "\ninput_path=.\noutput_path=.\noutput_image_format=png\n\n" \
           "[src]\ntype=sphere_map\nbitmap=src.pfm\n\n" + "\n".join(o[1] for o in outs)
    run(binary, folder, text)
    text = "[project]\noutput=" + ", ".join("back_" + c[0] for c in cases) + \
           "\ninput_path=.\noutput_path=.\noutput_image_format=png\n"
    for name, _, in_keys in cases:
        text += "\n[back_%s]\ntype=sphere_map\nheight=128\nlayers=in_%s\n" % (name, name)
        text += "\n[in_%s]\ntype=cube_map\n%s" % (name, in_keys)
    run(binary, folder, text)
    failures = []
    for name, _, _ in cases:
        value = psnr(os.path.join(folder, "direct.png"), os.path.join(folder, "back_%s.png" % name))
        print("round trip %-8s PSNR %.2f dB" % (name, value))
        if value < 40:
            failures.append(name)
    if failures:
        sys.exit("below 40 dB: " + ", ".join(failures))


if __name__ == "__main__":
    check = {"directions": directions, "roundtrips": roundtrips}[sys.argv[2]]
    with tempfile.TemporaryDirectory(prefix="orvel_cube_") as scratch:
        check(os.path.abspath(sys.argv[1]), scratch)
