#!/usr/bin/env python3
"""Sphere maps saved as 2D DDS textures, read by Pillow (which opens the files as they are and
shares no code with ours) and by NumPy from the bytes the DDS layout puts where:

- BC7, BC1 and BC3: Pillow decodes level 0; its PSNR (R, G, B) against the same sky saved as a
  PNG picture must reach the floors of the compressed cube maps.
- Uncompressed with mipmaps=1: Pillow's level 0 equals the PNG; every further level is the mean,
  in linear light, of the area of the level before it covers, checked against the means of the
  float render of the same sky (sRGB-encoded, 8-bit, within one step); the chain ends at 1 x 1
  and the file is exactly the header and the levels. Level 0 is the same with and without the
  levels after it.

    sphere_texture_check.py ORVELGEN [FOLDER]

Prints the table; exits 1 on a failure (77: Pillow or NumPy is missing, reported as skipped)."""
import io
import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bc_faces  # noqa: E402

SKY = bc_faces.afternoon_sky(sun_angle=4)

# name, keys, PSNR floor in dB against the PNG, Pillow's mode
CASES = [
    ("bc7", "compression = bc7\nmipmaps = 1\n", 42.0, "RGBA"),
    ("bc1", "compression = bc1\n", 36.0, "RGBA"),
    ("bc3", "compression = bc3\nmipmaps = 1\n", 36.0, "RGBA"),
]
WIDTH, HEIGHT = 512, 256
# The mip chain's sizes: odd sizes on the way (75 x 37, 37 x 18, ...), so that the area weights
# that split texels are checked too.
MIP_WIDTH, MIP_HEIGHT = 150, 75


def srgb(x, numpy):
    x = numpy.clip(x, 0, 1)
    return numpy.where(x <= 0.0031308, 12.92 * x, 1.055 * numpy.power(x, 1 / 2.4) - 0.055)


def area_halve(picture, numpy):
    """The next level: each texel the mean of the area of `picture` it covers."""
    def taps(size):
        half = max(1, size // 2)
        weights = numpy.zeros((half, size))
        scale = size / half
        for i in range(half):
            start, end = i * scale, (i + 1) * scale
            for j in range(int(math.floor(start)), min(size, int(math.ceil(end)))):
                weights[i, j] = (min(j + 1, end) - max(j, start)) / scale
        return weights
    rows, columns = taps(picture.shape[0]), taps(picture.shape[1])
    return numpy.einsum("ij,jkc,lk->ilc", rows, picture, columns)


def main():
    try:
        import numpy
        from PIL import Image
    except ImportError:
        sys.exit(77)
    binary = os.path.abspath(sys.argv[1])
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        folder = sys.argv[2] if len(sys.argv) > 2 else scratch
        names = ["reference", "floats", "mips", "alone", "chained"] + [c[0] for c in CASES]
        ini = "[project]\noutput = %s\noutput_path = .\n" % ", ".join(names)
        ini += "\n[reference]\nheight = %d\noutput_image_format = png\nlayers = afternoon\n" % HEIGHT
        for name, keys, _, _ in CASES:
            ini += "\n[%s]\nheight = %d\noutput_image_format = dds\n" % (name, HEIGHT)
            ini += "layers = afternoon\n" + keys
        # The float render the levels are checked against, and the chain itself.
        ini += "\n[floats]\nheight = %d\nsphere_width = %d\nhdr = 1\n" % (MIP_HEIGHT, MIP_WIDTH)
        ini += "output_image_format = dds\nlayers = afternoon\n"
        ini += "\n[mips]\nheight = %d\nsphere_width = %d\ntransfer = srgb\n" % (MIP_HEIGHT, MIP_WIDTH)
        ini += "output_image_format = dds\nmipmaps = 1\nlayers = afternoon\n"
        # Level 0 does not depend on the levels after it, whatever the encode stage does.
        for name, extra in (("alone", ""), ("chained", "mipmaps = 1\n")):
            ini += "\n[%s]\nheight = 37\noutput_image_format = dds\nsrgb = 1\nflip = 1\n" % name
            ini += "alpha = 1\nstraight_alpha = 1\ntonemap = agx\ntransfer = srgb\ndither = 1\n"
            ini += "exposure = 1.5\nlayers = afternoon\n" + extra
        with open(os.path.join(folder, "sky.ini"), "w") as f:
            f.write(ini + SKY)
        subprocess.run([binary, "sky.ini"], cwd=folder, check=True, stdout=subprocess.DEVNULL)

        reference = numpy.asarray(Image.open(os.path.join(folder, "reference.png")).convert("RGB"),
                                  numpy.float64)
        for name, _, floor, mode in CASES:
            path = os.path.join(folder, name + ".dds")
            picture = Image.open(path)
            if picture.size != (WIDTH, HEIGHT):
                print("%s: Pillow reads %s, not %dx%d" % (name, picture.size, WIDTH, HEIGHT))
                failed = True
                continue
            decoded = numpy.asarray(picture.convert("RGB"), numpy.float64)
            mse = float(numpy.mean((decoded - reference) ** 2))
            value = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
            print("%-6s %8d bytes %7.2f dB (floor %.0f)" % (name, os.path.getsize(path), value, floor))
            failed = failed or not value >= floor

        # The uncompressed chain: R8G8B8A8_UNORM_SRGB in the extended header, levels in order.
        data = open(os.path.join(folder, "mips.dds"), "rb").read()
        height, width = struct.unpack_from("<II", data, 12)
        count = struct.unpack_from("<I", data, 28)[0]
        dxgi, dimension, misc, array = struct.unpack_from("<IIII", data, 128)
        caps2 = struct.unpack_from("<I", data, 112)[0]
        sizes = [(max(1, MIP_WIDTH >> m), max(1, MIP_HEIGHT >> m)) for m in range(count)]
        header = (width, height, count, dxgi, dimension, misc, array, caps2)
        if header != (MIP_WIDTH, MIP_HEIGHT, 8, 29, 3, 0, 1, 0) or sizes[-1] != (1, 1):
            print("mips.dds: header %s" % (header,))
            failed = True
        elif len(data) != 148 + sum(4 * w * h for w, h in sizes):
            print("mips.dds: %d bytes, not the header and %d levels" % (len(data), count))
            failed = True
        else:
            level0 = numpy.asarray(Image.open(io.BytesIO(data)).convert("RGB"), numpy.float64)
            floats_file = open(os.path.join(folder, "floats.dds"), "rb").read()
            floats = numpy.frombuffer(floats_file, numpy.float32, MIP_WIDTH * MIP_HEIGHT * 4, 128)
            floats = floats.reshape(MIP_HEIGHT, MIP_WIDTH, 4).astype(numpy.float64)
            worst, at = 0.0, 148
            for m, (w, h) in enumerate(sizes):
                stored = numpy.frombuffer(data, numpy.uint8, w * h * 4, at).reshape(h, w, 4)
                at += w * h * 4
                if m == 0:
                    worst = max(worst, float(numpy.abs(stored[:, :, :3] - level0).max()))
                else:
                    floats = area_halve(floats, numpy)
                expected = numpy.round(srgb(floats[:, :, :3], numpy) * 255)
                worst = max(worst, float(numpy.abs(stored[:, :, :3] - expected).max()))
            print("mips   %d levels from %dx%d, largest difference %.0f" % (count, MIP_WIDTH,
                                                                           MIP_HEIGHT, worst))
            failed = failed or worst > 1
        alone = open(os.path.join(folder, "alone.dds"), "rb").read()
        chained = open(os.path.join(folder, "chained.dds"), "rb").read()
        if chained[148:len(alone)] != alone[148:]:
            print("chained.dds: level 0 differs from the file without levels")
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
