#!/usr/bin/env python3
"""Decodes the first image of a picture file with an independent decoder and prints its size
and 8-bit RGBA pixels (top row first) as "width height hex". Used by the picture format tests.

    decode_picture.py pillow FILE
    decode_picture.py magick FILE
    decode_picture.py ddsfloat FILE

Neither tool reads 128-bit float DirectDraw Surfaces, so "ddsfloat" reads them here from the
format's published layout and prints the raw RGBA floats (little-endian) as hex instead.

Exit code 2: the decoder is not installed here; 1: it could not read the file."""
import shutil
import subprocess
import sys


def pillow(path):
    try:
        from PIL import Image
    except ImportError:
        sys.exit(2)
    with Image.open(path) as picture:
        picture.seek(0)
        rgba = picture.convert("RGBA")
        return rgba.width, rgba.height, rgba.tobytes()


def magick(path):
    convert = shutil.which("convert")
    identify = shutil.which("identify")
    if convert is None or identify is None:
        sys.exit(2)
    version = subprocess.run([convert, "-version"], capture_output=True, text=True)
    if "ImageMagick" not in version.stdout:
        sys.exit(2)
    size = subprocess.run([identify, "-format", "%w %h", path + "[0]"],
                          capture_output=True, text=True, check=True)
    width, height = (int(v) for v in size.stdout.split())
    pixels = subprocess.run([convert, path + "[0]", "-depth", "8", "rgba:-"],
                            capture_output=True, check=True)
    return width, height, pixels.stdout


def ddsfloat(path):
    import struct
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"DDS " or struct.unpack_from("<I", data, 4)[0] != 124:
        raise ValueError("not a DirectDraw Surface")
    height, width = struct.unpack_from("<II", data, 12)
    flags, fourcc = struct.unpack_from("<II", data, 80)
    if not flags & 0x4 or fourcc != 116:  # D3DFMT_A32B32G32R32F
        raise ValueError("not a 128-bit float surface")
    pixels = data[128:128 + width * height * 16]
    if len(pixels) != width * height * 16:
        raise ValueError("truncated")
    return width, height, pixels


def main():
    tool, path = sys.argv[1], sys.argv[2]
    try:
        width, height, data = {"pillow": pillow, "magick": magick, "ddsfloat": ddsfloat}[tool](path)
    except SystemExit:
        raise
    except Exception as error:  # the tool is here but refuses the file
        print(error, file=sys.stderr)
        sys.exit(1)
    if len(data) != width * height * (16 if tool == "ddsfloat" else 4):
        print("decoder returned %d bytes for %dx%d" % (len(data), width, height), file=sys.stderr)
        sys.exit(1)
    print(width, height, data.hex())


main()
