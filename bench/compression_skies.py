#!/usr/bin/env python3
"""The quality of each compression on three kinds of sky, as 512-pixel cube maps (level 0 of the
compressed file against the uncompressed one): the afternoon daylight sky, the noise nebula of
the recipes over its star field, and a bare star field. BC7 and BC1 decoded by Pillow, ASTC 6x6
(LDR) by the astcenc tool, BC6H by our decoder (bench/compression_figures; Pillow decodes BC6H only
to clamped 8-bit values), BC6H as the average PSNR of the pictures tone-mapped at -2, 0 and +2
stops (Reinhard, sRGB). A figure for the table of docs/definition.md, not a test.

    bench/compression_skies.py ORVELGEN COMPRESSION_FIGURES
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "compressed"))
import astc_check  # noqa: E402
import bc_faces  # noqa: E402

SKIES = {
    "afternoon": bc_faces.afternoon_sky("sky"),
    "nebula": """
[sky]
type = group
layers = dust, gas, stars

[gas]
type = noise
seed = 21
frequency = 2.5
octaves = 7
warp = 0.7
contrast = 1.6
threshold = 0.5
ramp = 0: 0.25, 0.05, 0.35, 0; 0.4: 0.55, 0.12, 0.45, 0.55; 0.8: 1, 0.5, 0.4, 0.8; 1: 1, 0.9, 0.75, 0.9

[dust]
type = noise
seed = 22
frequency = 3
octaves = 6
warp = 0.5
contrast = 1.5
threshold = 0.6
ramp = 0: 0.03, 0.02, 0.04, 0; 1: 0.03, 0.02, 0.04, 0.9

[stars]
type = starfield
seed = 7
density = 200
magnitude_limit = 7
brightness = 3
""",
    "stars": """
[sky]
type = starfield
seed = 2026
density = 150
magnitude_limit = 7
brightness = 30
""",
}
SIZE = 512
OUTPUTS = [
    ("reference", "dds", ""),
    ("reference_hdr", "ktx2", "hdr = 1\nhalf = 1\n"),
    ("bc7", "dds", "compression = bc7\n"),
    ("bc1", "dds", "compression = bc1\n"),
    ("bc6h", "ktx2", "hdr = 1\ncompression = bc6h\n"),
    ("astc", "ktx2", "compression = astc\nsrgb = 0\n"),
]


def astc_psnr(folder, reference, numpy):
    from PIL import Image
    bw, bh, _, width, faces = astc_check.ktx2_faces(os.path.join(folder, "astc.ktx2"))
    ours, theirs = [], []
    for f, blocks in enumerate(faces):
        packed = os.path.join(folder, "astc_%d.astc" % f)
        with open(packed, "wb") as out:
            out.write(astc_check.astc_file(bw, bh, width, blocks))
        subprocess.run(["astcenc", "-dl", packed, packed + ".png"], check=True,
                       stdout=subprocess.DEVNULL)
        decoded = numpy.asarray(Image.open(packed + ".png").convert("RGB"), numpy.float64)
        ours.append(reference[f])
        theirs.append(decoded.reshape(-1, 3))
    return astc_check.psnr(numpy.concatenate(ours), numpy.concatenate(theirs), numpy)


def main():
    import numpy
    binary, figures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    print("%-10s %8s %8s %8s %8s" % ("sky", "bc7", "bc1", "bc6h", "astc6x6"))
    for sky, text in SKIES.items():
        with tempfile.TemporaryDirectory() as folder:
            ini = "[project]\noutput = %s\noutput_path = .\n" % ", ".join(o[0] for o in OUTPUTS)
            for name, ext, keys in OUTPUTS:
                ini += "\n[%s]\ntype = cube_map\nheight = %d\noutput_image_format = %s\n" % (
                    name, SIZE, ext)
                ini += "layers = sky\n" + keys
            with open(os.path.join(folder, "sky.ini"), "w") as f:
                f.write(ini + text)
            subprocess.run([binary, "sky.ini"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
            reference = os.path.join(folder, "reference.dds")
            bc7 = bc_faces.psnr(reference, os.path.join(folder, "bc7.dds"))
            bc1 = bc_faces.psnr(reference, os.path.join(folder, "bc1.dds"))
            run = subprocess.run([figures, os.path.join(folder, "reference_hdr.ktx2"),
                                  os.path.join(folder, "bc6h.ktx2")],
                                 capture_output=True, text=True, check=True)
            bc6h = float(run.stdout.strip().splitlines()[-1].split()[1])  # "PSNR x dB"
            astc = astc_psnr(folder, astc_check.dds_faces(reference, numpy), numpy)
            print("%-10s %8.2f %8.2f %8.2f %8.2f" % (sky, bc7, bc1, bc6h, astc))


if __name__ == "__main__":
    main()
