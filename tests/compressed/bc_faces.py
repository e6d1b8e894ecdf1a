#!/usr/bin/env python3
"""Reads the six level-0 faces of a DDS cube map through Pillow, which reads only a file's first
surface: each face's bytes are wrapped in a flat DDS header of their own first.

    bc_faces.py psnr REFERENCE.dds COMPRESSED.dds   prints the PSNR (dB) of RGB over all faces

Exit code 2: Pillow is not installed here."""
import io
import math
import struct
import sys

BLOCK_BYTES = {71: 8, 72: 8, 77: 16, 78: 16, 95: 16, 96: 16, 98: 16, 99: 16}
LEGACY = {71: b"DXT1", 72: b"DXT1", 77: b"DXT5", 78: b"DXT5"}


def afternoon_sky(section="afternoon", sun_angle=0.8):
    """The clear afternoon the compression checks render, as a definition section: a daylight sky
    whose sun disc (`sun_angle` degrees) gives the blocks a sharp edge to hold."""
    return f"""
[{section}]
type = daylight
turbidity = 2.5
pitch = 35
yaw = 40
scale = 0.05
ground_color = 0.16, 0.18, 0.11
sun_color = 30, 29, 27
sun_angle = {sun_angle:g}
"""


def flat_dds(width, height, dxgi, data):
    """A one-surface DDS around `data`: BC1 and BC3 with the legacy header's codes, which this
    Pillow reads (it knows no extended-header code for them), the others with the extended."""
    header = bytearray(128)
    header[0:4] = b"DDS "
    struct.pack_into("<IIIIIII", header, 4, 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000, height,
                     width, len(data), 0, 1)
    struct.pack_into("<I", header, 76, 32)
    struct.pack_into("<I", header, 80, 0x4)
    struct.pack_into("<I", header, 108, 0x1000)
    if dxgi in LEGACY:
        header[84:88] = LEGACY[dxgi]
        return bytes(header) + data
    header[84:88] = b"DX10"
    return bytes(header) + struct.pack("<IIIII", dxgi, 3, 0, 1, 0) + data


def faces(path):
    """Level 0 of each face as (width, RGBA bytes), decoded by Pillow."""
    from PIL import Image
    data = open(path, "rb").read()
    if data[:4] != b"DDS ":
        raise ValueError("not a DDS file")
    height, width = struct.unpack_from("<II", data, 12)
    levels = max(1, struct.unpack_from("<I", data, 28)[0])
    fourcc = data[84:88]
    if fourcc == b"DX10":
        dxgi = struct.unpack_from("<I", data, 128)[0]
        start = 148
    else:
        dxgi = {b"DXT1": 71, b"DXT5": 77}.get(fourcc)
        start = 128
    if dxgi in BLOCK_BYTES:
        sizes = [((max(1, width >> m) + 3) // 4) ** 2 * BLOCK_BYTES[dxgi] for m in range(levels)]
    else:  # 8-bit B, G, R, A texels
        sizes = [max(1, width >> m) ** 2 * 4 for m in range(levels)]
    chain = sum(sizes)
    out = []
    for face in range(6):
        at = start + chain * face
        raw = data[at:at + sizes[0]]
        if dxgi in BLOCK_BYTES:
            picture = Image.open(io.BytesIO(flat_dds(width, height, dxgi, raw)))
            rgba = picture.convert("RGBA").tobytes()
        else:
            rgba = bytearray(raw)
            rgba[0::4], rgba[2::4] = raw[2::4], raw[0::4]
            rgba = bytes(rgba)
        out.append((width, rgba))
    return out


def psnr(reference, compressed):
    import numpy
    total, count = 0.0, 0
    for (_, a), (_, b) in zip(faces(reference), faces(compressed)):
        x = numpy.frombuffer(a, numpy.uint8).reshape(-1, 4)[:, :3].astype(numpy.float64)
        y = numpy.frombuffer(b, numpy.uint8).reshape(-1, 4)[:, :3].astype(numpy.float64)
        total += float(((x - y) ** 2).sum())
        count += x.size
    mse = total / count
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def main():
    try:
        import PIL  # noqa: F401
    except ImportError:
        sys.exit(2)
    if sys.argv[1] == "psnr":
        print("%.2f" % psnr(sys.argv[2], sys.argv[3]))


if __name__ == "__main__":
    main()
