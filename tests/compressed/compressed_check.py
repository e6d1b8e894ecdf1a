#!/usr/bin/env python3
"""Block-compressed cube maps read by Pillow, whose decoders share no code with ours: the
afternoon daylight sky as a 512 x 512 cube map, uncompressed and in each compression, and the
PSNR of every compressed file's level 0 (all six faces, R, G and B) against the uncompressed one.

    compressed_check.py ORVELGEN [FOLDER]

Prints the table; exits 1 when a figure is below its floor, 0 when all pass (77: Pillow or
NumPy is missing, which CTest reports as skipped)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bc_faces  # noqa: E402

SKY = bc_faces.afternoon_sky()

# name, keys, PSNR floor in dB. BC7 at `fast` and `best` are listed for the table; the floor
# that matters is `normal`'s.
CASES = [
    ("bc7", "compression = bc7\nmipmaps = 1\n", 42.0),
    ("bc7_fast", "compression = bc7\ncompression_quality = fast\n", 40.0),
    ("bc1", "compression = bc1\n", 36.0),
    ("bc3", "compression = bc3\n", 36.0),
]


def main():
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
    except ImportError:
        sys.exit(77)
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as scratch:
        folder = sys.argv[2] if len(sys.argv) > 2 else scratch
        names = ["reference"] + [c[0] for c in CASES]
        ini = "[project]\noutput = %s\noutput_path = .\n" % ", ".join(names)
        ini += "\n[reference]\ntype = cube_map\nheight = 512\noutput_image_format = dds\n"
        ini += "layers = afternoon\n"
        for name, keys, _ in CASES:
            ini += "\n[%s]\ntype = cube_map\nheight = 512\noutput_image_format = dds\n" % name
            ini += "layers = afternoon\n" + keys
        ini += SKY
        with open(os.path.join(folder, "sky.ini"), "w") as f:
            f.write(ini)
        subprocess.run([binary, "sky.ini"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        failed = False
        reference = os.path.join(folder, "reference.dds")
        for name, _, floor in CASES:
            path = os.path.join(folder, name + ".dds")
            value = bc_faces.psnr(reference, path)
            print("%-10s %8d bytes %7.2f dB (floor %.0f)" % (name, os.path.getsize(path), value,
                                                           floor))
            failed = failed or not value >= floor
        # The extended header's alpha mode: BC7 holds alpha, premultiplied as the uncompressed
        # files label it unless straight_alpha says otherwise.
        with open(os.path.join(folder, "bc7.dds"), "rb") as f:
            header = f.read(148)
        mode = int.from_bytes(header[144:148], "little")
        if header[84:88] != b"DX10" or mode != 2:
            print("bc7.dds: alpha mode %d, not 2 (premultiplied)" % mode)
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
