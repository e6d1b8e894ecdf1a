#!/usr/bin/env python3
"""ASTC cube maps decompressed by the astcenc command-line tool, which shares no code with ours:
each face of level 0 is cut out of our KTX2 file, wrapped in an .astc header and decompressed,
and compared with the uncompressed cube map of the same sky. A sphere map's 2D texture the same
way, against its PNG.

    astc_check.py ORVELGEN [FOLDER]

LDR: PSNR of R, G and B over the six faces; HDR: the average PSNR of the pictures tone-mapped at
-2, 0 and +2 stops (Reinhard, then sRGB, 8-bit). Prints the table; exits 1 when a figure is below
its floor (77 when astcenc, NumPy, Pillow or OpenCV is missing)."""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bc_faces  # noqa: E402

SKY = bc_faces.afternoon_sky()

# name, keys, hdr, PSNR floor in dB
CASES = [
    ("astc_6x6", "compression = astc\nsrgb = 0\nmipmaps = 1\n", False, 38.0),
    ("astc_4x4_srgb", "compression = astc\nastc_block = 4x4\ncompression_quality = fast\n", False, 38.0),
    ("astc_8x8_hdr", "hdr = 1\ncompression = astc\nastc_block = 8x8\n", True, 36.0),
]
SIZE = 256


def ktx2_faces(path):
    """(block width, block height, vkFormat, the six faces' bytes of level 0)."""
    data = open(path, "rb").read()
    vk = struct.unpack_from("<I", data, 12)[0]
    width = struct.unpack_from("<I", data, 20)[0]
    offset, length = struct.unpack_from("<QQ", data, 80)
    dfd = struct.unpack_from("<I", data, 48)[0]
    bw, bh = data[dfd + 4 + 12] + 1, data[dfd + 4 + 13] + 1
    face = ((width + bw - 1) // bw) * ((width + bh - 1) // bh) * 16
    if length != 6 * face:
        raise ValueError("level 0 holds %d bytes, not six faces of %d" % (length, face))
    return bw, bh, vk, width, [data[offset + face * f: offset + face * (f + 1)] for f in range(6)]


def astc_file(bw, bh, width, blocks, height=None):
    size = width.to_bytes(3, "little")
    rows = (width if height is None else height).to_bytes(3, "little")
    return struct.pack("<I", 0x5CA1AB13) + bytes([bw, bh, 1]) + size + rows + (1).to_bytes(3, "little") + blocks


def sphere_psnr(tool, folder, numpy, Image):
    """A sphere map's 2D KTX2 texture: level 0 decompressed by astcenc against the PNG of the same
    sky, with the file's sizes and level index as ktx-parse would read them."""
    data = open(os.path.join(folder, "astc_sphere.ktx2"), "rb").read()
    width, height = struct.unpack_from("<II", data, 20)
    faces, levels = struct.unpack_from("<II", data, 36)
    offset, length = struct.unpack_from("<QQ", data, 80)
    dfd = struct.unpack_from("<I", data, 48)[0]
    bw, bh = data[dfd + 4 + 12] + 1, data[dfd + 4 + 13] + 1
    if (width, height, faces, levels, bw, bh) != (2 * SIZE, SIZE, 1, 10, 6, 6) or \
            length != ((width + bw - 1) // bw) * ((height + bh - 1) // bh) * 16:
        print("astc_sphere: header %s" % ((width, height, faces, levels, bw, bh, length),))
        return 0.0
    packed = os.path.join(folder, "astc_sphere.astc")
    with open(packed, "wb") as out:
        out.write(astc_file(bw, bh, width, data[offset:offset + length], height))
    subprocess.run([tool, "-ds", packed, packed + ".png"], check=True, stdout=subprocess.DEVNULL)
    decoded = numpy.asarray(Image.open(packed + ".png").convert("RGB"), numpy.float64)
    reference = numpy.asarray(Image.open(os.path.join(folder, "reference_sphere.png")).convert("RGB"),
                              numpy.float64)
    return psnr(decoded, reference, numpy)


def dds_faces(path, numpy):
    """The six level-0 faces of our uncompressed DDS cube map as float arrays (R, G, B)."""
    data = open(path, "rb").read()
    width = struct.unpack_from("<I", data, 16)[0]
    if data[84:88] == b"DX10":
        texels = numpy.frombuffer(data, numpy.float16, 6 * width * width * 4, 148).astype(numpy.float64)
        return [texels[f * width * width * 4:(f + 1) * width * width * 4].reshape(-1, 4)[:, :3]
                for f in range(6)]
    texels = numpy.frombuffer(data, numpy.uint8, 6 * width * width * 4, 128).astype(numpy.float64)
    return [texels[f * width * width * 4:(f + 1) * width * width * 4].reshape(-1, 4)[:, 2::-1]
            for f in range(6)]


def tone(values, stop, numpy):
    x = numpy.maximum(values * 2.0 ** stop, 0)
    x = x / (1 + x)
    x = numpy.where(x <= 0.0031308, 12.92 * x, 1.055 * numpy.power(x, 1 / 2.4) - 0.055)
    return numpy.round(numpy.clip(x, 0, 1) * 255)


def psnr(a, b, numpy):
    mse = float(numpy.mean((a - b) ** 2))
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def main():
    tool = shutil.which("astcenc")
    try:
        import cv2
        import numpy
        from PIL import Image
    except ImportError:
        sys.exit(77)
    if tool is None:
        sys.exit(77)
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as scratch:
        folder = sys.argv[2] if len(sys.argv) > 2 else scratch
        names = ["reference", "reference_hdr", "reference_sphere", "astc_sphere"]
        names += [c[0] for c in CASES]
        ini = "[project]\noutput = %s\noutput_path = .\n" % ", ".join(names)
        ini += "\n[reference]\ntype = cube_map\nheight = %d\noutput_image_format = dds\n" % SIZE
        ini += "layers = afternoon\n"
        ini += "\n[reference_hdr]\ntype = cube_map\nheight = %d\nhdr = 1\nhalf = 1\n" % SIZE
        ini += "output_image_format = dds\nlayers = afternoon\n"
        for name, keys, _, _ in CASES:
            ini += "\n[%s]\ntype = cube_map\nheight = %d\noutput_image_format = ktx2\n" % (name, SIZE)
            ini += "layers = afternoon\n" + keys
        ini += "\n[reference_sphere]\nheight = %d\noutput_image_format = png\n" % SIZE
        ini += "layers = afternoon\n"
        ini += "\n[astc_sphere]\nheight = %d\noutput_image_format = ktx2\n" % SIZE
        ini += "compression = astc\nmipmaps = 1\nlayers = afternoon\n"
        with open(os.path.join(folder, "sky.ini"), "w") as f:
            f.write(ini + SKY)
        subprocess.run([binary, "sky.ini"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        references = {False: dds_faces(os.path.join(folder, "reference.dds"), numpy),
                      True: dds_faces(os.path.join(folder, "reference_hdr.dds"), numpy)}
        failed = False
        for name, keys, hdr, floor in CASES:
            bw, bh, vk, width, faces = ktx2_faces(os.path.join(folder, name + ".ktx2"))
            srgb = not hdr and vk % 2 == 0  # the UNORM and SRGB numbers alternate from 157
            figures = []
            for stop in ((-2, 0, 2) if hdr else (None,)):
                ours, theirs = [], []
                for f, blocks in enumerate(faces):
                    packed = os.path.join(folder, "%s_%d.astc" % (name, f))
                    with open(packed, "wb") as out:
                        out.write(astc_file(bw, bh, width, blocks))
                    picture = packed + (".hdr" if hdr else ".png")
                    if not os.path.exists(picture):
                        mode = "-dh" if hdr else "-ds" if srgb else "-dl"
                        subprocess.run([tool, mode, packed, picture], check=True,
                                       stdout=subprocess.DEVNULL)
                    if hdr:
                        decoded = cv2.imread(picture, cv2.IMREAD_UNCHANGED)[:, :, 2::-1]
                        decoded = decoded.reshape(-1, 3).astype(numpy.float64)
                        ours.append(tone(references[True][f], stop, numpy))
                        theirs.append(tone(decoded, stop, numpy))
                    else:
                        decoded = numpy.asarray(Image.open(picture).convert("RGB"), numpy.float64)
                        ours.append(references[False][f])
                        theirs.append(decoded.reshape(-1, 3))
                figures.append(psnr(numpy.concatenate(ours), numpy.concatenate(theirs), numpy))
            value = sum(figures) / len(figures)
            print("%-14s %s %7.2f dB (floor %.0f)" % (name, "HDR" if hdr else "LDR", value, floor))
            failed = failed or not value >= floor
        value = sphere_psnr(tool, folder, numpy, Image)
        print("%-14s %s %7.2f dB (floor %.0f)" % ("astc_sphere", "LDR", value, 38.0))
        failed = failed or not value >= 38.0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
