#!/usr/bin/env python3
"""Reads and writes high dynamic range pictures with decoders that are not ours, for the
cross-checks of the Radiance HDR and OpenEXR formats.

    hdr_tools.py read opencv FILE        OpenCV (EXR needs OPENCV_IO_ENABLE_OPENEXR=1, set here)
    hdr_tools.py read magick FILE        ImageMagick's convert, as 32-bit float samples (its
                                         16-bit build limits them to 0..1)
    hdr_tools.py write opencv FILE KIND  KIND: float, half (EXR) or rgbe (HDR)
    hdr_tools.py write magick FILE       an .hdr converted by ImageMagick from a PFM made here

"read" prints "width height channels" and then every sample, R, G, B[, A] per pixel, top row
first, as decimal floats; "write" prints the same for the values it meant to store (the
pattern, as half floats for KIND half), so the caller can compare what it reads.

Exit code 2: the tool is not installed here; 1: it failed."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"


def cv():
    try:
        import cv2
        import numpy
    except ImportError:
        sys.exit(2)
    return cv2, numpy


def magick_tool():
    convert = shutil.which("convert")
    if convert is None:
        sys.exit(2)
    version = subprocess.run([convert, "-version"], capture_output=True, text=True)
    if "ImageMagick" not in version.stdout:
        sys.exit(2)
    return convert


def pattern(width, height, channels, limit):
    """Varied values; above 1 (up to about 40) unless `limit`, for tools that clamp to 0..1."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            pixel = []
            for c in range(channels):
                v = ((x * 7 + y * 13 + c * 5) % 23 + 1) / 23.0
                if not limit and c == 0:
                    v *= 1.0 + x * 3.5
                if c == 3:
                    v = 0.25 + 0.5 * v
                pixel.append(v)
            row.append(pixel)
        rows.append(row)
    return rows


def emit(width, height, channels, samples):
    print(width, height, channels)
    print(" ".join(repr(float(v)) for v in samples))


def read_opencv(path):
    cv2, _ = cv()
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED | cv2.IMREAD_ANYDEPTH | cv2.IMREAD_ANYCOLOR)
    if image is None:
        raise ValueError("OpenCV could not read " + path)
    if image.ndim == 2:
        image = image[:, :, None]
    height, width, channels = image.shape
    samples = []
    for y in range(height):
        for x in range(width):
            p = [float(v) for v in image[y, x]]
            if channels >= 3:  # OpenCV keeps B, G, R[, A]
                p[0], p[2] = p[2], p[0]
            samples.extend(p)
    emit(width, height, channels, samples)


def read_magick(path):
    convert = magick_tool()
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                          text=True, check=True)
    width, height = (int(v) for v in size.stdout.split())
    # The file's linear values as they are: without the relabelling, the raw output would be
    # converted to sRGB.
    raw = subprocess.run([convert, path, "-set", "colorspace", "sRGB", "-depth", "32", "-define",
                          "quantum:format=floating-point", "-endian", "LSB", "rgb:-"],
                         capture_output=True, check=True).stdout
    samples = struct.unpack("<%df" % (width * height * 3), raw)
    emit(width, height, 3, samples)


def write_opencv(path, kind):
    cv2, numpy = cv()
    width, height = 13, 6
    channels = 3 if kind == "rgbe" else 4
    values = numpy.array(pattern(width, height, channels, False), dtype=numpy.float32)
    bgr = values.copy()
    bgr[:, :, 0], bgr[:, :, 2] = values[:, :, 2], values[:, :, 0]
    params = []
    if kind == "float":
        params = [cv2.IMWRITE_EXR_TYPE, cv2.IMWRITE_EXR_TYPE_FLOAT]
    elif kind == "half":
        params = [cv2.IMWRITE_EXR_TYPE, cv2.IMWRITE_EXR_TYPE_HALF]
        values = values.astype(numpy.float16).astype(numpy.float32)
    if not cv2.imwrite(path, bgr, params):
        raise ValueError("OpenCV could not write " + path)
    emit(width, height, channels, values.reshape(-1))


def write_magick(path):
    convert = magick_tool()
    width, height = 11, 5
    values = pattern(width, height, 3, True)
    with tempfile.TemporaryDirectory() as folder:
        pfm = os.path.join(folder, "in.pfm")
        with open(pfm, "wb") as f:
            f.write(b"PF\n%d %d\n-1.0\n" % (width, height))
            for row in reversed(values):  # bottom row first
                for pixel in row:
                    f.write(struct.pack("<3f", *pixel))
        subprocess.run([convert, pfm, path], check=True, capture_output=True)
    emit(width, height, 3, [v for row in values for pixel in row for v in pixel])


def main():
    action, tool, path = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        if action == "read":
            {"opencv": read_opencv, "magick": read_magick}[tool](path)
        elif tool == "opencv":
            write_opencv(path, sys.argv[4])
        else:
            write_magick(path)
    except SystemExit:
        raise
    except Exception as error:  # the tool is here but failed
        print(error, file=sys.stderr)
        sys.exit(1)


main()
