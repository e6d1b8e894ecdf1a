#!/usr/bin/python3
"""Renders every picture in docs/ with orvelgen, from definitions kept in docs/.

  make_docs.py --tool ORVELGEN --painter PAINTER --work DIR (--update | --check) [--only PART]

Two parts:
  pictures  every docs/pictures/src/*.ini is rendered with the files beside it; the PNG
            outputs become docs/pictures/<output>.png. Cube faces <name>_ft .. <name>_dn are
            laid side by side into <name>_faces.png. game_sky_rows.pfm holds the latitude of
            every game sky row: it is written out as docs/pictures/game_sky_rows.txt and plotted
            into game_sky_rows.png.
  recipes   every ```ini block in docs/getting-started.md and docs/recipes.md that follows a
            `<!-- recipe: NAME -->` line is saved verbatim as NAME.ini in one folder, in the
            order of the documents, and run there, after the example painter and docs/pictures/src/clouds.pgm have put their
            pictures in that folder (so a recipe may use what an earlier one wrote). The pictures
            each run writes become docs/pictures/recipe_<file>.png; a float PFM, Radiance HDR or
            OpenEXR picture is shown at half exposure, a picture wider than 512 pixels at half
            size. Files that are not pictures are checked instead: a KTX2 cube map must hold six
            square faces with its full chain of levels, and level 0 must match the cross picture
            the same recipe writes; a look-around page must embed its picture. The frames of a
            sequence (<name>_0000.png, ...) are shown as one sheet, <name>_frames.png.

--update writes the pictures into docs/pictures/. --check compares them with the committed ones
by their decoded pixels (exactly; the plot by the numbers it is drawn from) and fails on any
difference, on a committed picture that nothing renders and on a picture a document names that
does not exist. Decoding and composing use Pillow (and OpenCV for HDR and OpenEXR), not the
tool's own image library.
"""
import argparse
import base64
import io
import os
import re
import shutil
import struct
import subprocess
import sys

from PIL import Image

DOCS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(DOCS)
PICTURES = os.path.join(DOCS, "pictures")
SOURCES = os.path.join(PICTURES, "src")
FACES = ("ft", "lf", "rt", "bk", "up", "dn")
RECIPE_DOCS = ("getting-started.md", "recipes.md")


def run_tool(tool, folder, definition):
    result = subprocess.run([tool, definition], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{definition} failed in {folder}:\n{result.stdout}{result.stderr}")


def read_pfm(path):
    """Rows top first, each a list of (r, g, b) floats."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    kind, size, scale, raster = parts[0], parts[1], float(parts[2]), parts[3]
    width, height = (int(v) for v in size.split())
    channels = 3 if kind == b"PF" else 1
    order = "<" if scale < 0 else ">"
    values = struct.unpack(order + "f" * (width * height * channels),
                           raster[: width * height * channels * 4])
    rows = []
    for y in range(height):  # stored bottom row first
        start = (height - 1 - y) * width * channels
        row = values[start: start + width * channels]
        rows.append([tuple(row[i * channels: i * channels + channels]) for i in range(width)])
    return rows


def pfm_to_picture(path):
    """A float picture at half exposure: 0 to 2 become 0 to 255."""
    rows = read_pfm(path)
    image = Image.new("RGB", (len(rows[0]), len(rows)))
    for y, row in enumerate(rows):
        for x, p in enumerate(row):
            rgb = p if len(p) == 3 else (p[0],) * 3
            image.putpixel((x, y), tuple(max(0, min(255, int(v * 0.5 * 255 + 0.5))) for v in rgb))
    return image


def float_picture_to_picture(path):
    """A Radiance HDR or OpenEXR file, decoded by OpenCV, at half exposure like a PFM."""
    os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"  # read when OpenCV loads
    import cv2

    pixels = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if pixels is None:
        sys.exit(f"{path}: OpenCV cannot read it")
    height, width = pixels.shape[:2]
    image = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            b, g, r = (float(v) for v in pixels[y, x][:3])
            image.putpixel((x, y), tuple(max(0, min(255, int(v * 0.5 * 255 + 0.5)))
                                         for v in (r, g, b)))
    return image


KTX2_IDENTIFIER = b"\xabKTX 20\xbb\r\n\x1a\n"
VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB = 37, 43
# Block-compressed formats: bytes per 4 x 4 block (BC1 RGB, BC3, BC6H unsigned, BC7).
BLOCK_BYTES = {131: 8, 132: 8, 137: 16, 138: 16, 143: 16, 145: 16, 146: 16}


def check_ktx2(path, cross):
    """A KTX2 cube map: six square faces, every level down to 1 x 1, each level's data inside the
    file and of its size. For 8-bit texels, level 0 must hold what the cross picture `cross`
    (if the recipe wrote one of the same face size) shows. Returns what is wrong, or None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:12] != KTX2_IDENTIFIER or len(data) < 80:
        return "not a KTX2 file"
    vk_format, type_size, width, height, depth, layers, faces, levels, scheme = struct.unpack_from(
        "<9I", data, 12)
    if faces != 6 or width != height or depth != 0 or layers != 0 or scheme != 0:
        return f"not an uncompressed cube map: {width}x{height}, {faces} faces"
    if levels != width.bit_length():
        return f"{levels} levels for {width}x{width} faces, expected {width.bit_length()}"
    texel = {VK_FORMAT_R8G8B8A8_UNORM: 4, VK_FORMAT_R8G8B8A8_SRGB: 4}.get(vk_format, 4 * type_size)
    block = BLOCK_BYTES.get(vk_format)
    level0 = None
    for level in range(levels):
        offset, length, _ = struct.unpack_from("<3Q", data, 80 + 24 * level)
        size = max(1, width >> level)
        if block:  # 4 x 4 blocks: level 0 is not compared with the cross
            if length != 6 * ((size + 3) // 4) ** 2 * block or offset + length > len(data):
                return f"level {level} holds {length} bytes, not six {size}x{size} faces in blocks"
            continue
        if length != 6 * size * size * texel or offset + length > len(data):
            return f"level {level} holds {length} bytes at {offset}, not six {size}x{size} faces"
        if level == 0:
            level0 = data[offset: offset + length]
    if cross is None or texel != 4 or block:
        return None
    if cross.size != (4 * width, 3 * width):
        return f"the cross picture is {cross.size}, not 4 x 3 faces of {width}"
    cells = ((2, 1), (0, 1), (1, 0), (1, 2), (1, 1), (3, 1))  # +X, -X, +Y, -Y, +Z, -Z
    face_bytes = width * width * 4
    for face, (column, row) in enumerate(cells):
        stored = Image.frombytes("RGBA", (width, width),
                                 level0[face * face_bytes: (face + 1) * face_bytes])
        shown = cross.crop((column * width, row * width, (column + 1) * width, (row + 1) * width))
        if stored.convert("RGB").tobytes() != shown.convert("RGB").tobytes():
            return f"face {face} of level 0 differs from the cross picture"
    return None


def check_page(path):
    """A look-around page: self-contained, with its picture embedded as a PNG that Pillow reads."""
    with open(path, encoding="utf-8") as f:
        page = f.read()
    found = re.search(r"data:image/png;base64,([A-Za-z0-9+/=]+)", page)
    if not found:
        return "embeds no PNG picture"
    try:
        Image.open(io.BytesIO(base64.b64decode(found.group(1)))).load()
    except Exception as e:  # noqa: BLE001 - any decoding failure is the finding
        return f"its embedded picture does not decode: {e}"
    return None


def lay_out_faces(folder, base):
    faces = [Image.open(os.path.join(folder, f"{base}_{f}.png")).convert("RGB") for f in FACES]
    size, gap = faces[0].width, 4
    sheet = Image.new("RGB", (6 * size + 5 * gap, size), (255, 255, 255))
    for i, face in enumerate(faces):
        sheet.paste(face, (i * (size + gap), 0))
    return sheet


def lay_out_frames(folder, names):
    """The frames of a sequence as one sheet: each 128 pixels wide, six to a row."""
    frames = [Image.open(os.path.join(folder, n)).convert("RGB") for n in sorted(names)]
    width = 128
    height = max(1, frames[0].height * width // frames[0].width)
    gap, columns = 4, min(6, len(frames))
    rows = (len(frames) + columns - 1) // columns
    sheet = Image.new("RGB", (columns * (width + gap) - gap, rows * (height + gap) - gap),
                      (255, 255, 255))
    for i, frame in enumerate(frames):
        sheet.paste(frame.resize((width, height), Image.Resampling.BOX),
                    ((i % columns) * (width + gap), (i // columns) * (height + gap)))
    return sheet


def collect(folder, names, prefix):
    """The pictures made from the files `names` written in `folder`: {file name: image}."""
    result = {}
    bases = set()
    # A sequence's frames (<name>_0000.png, <name>_0001.png, ...) become one sheet.
    sequences = {}
    for name in names:
        match = re.fullmatch(r"(.*)_([0-9]{4,})\.png", name)
        if match:
            sequences.setdefault(match.group(1), []).append(name)
    for base, frames in sorted(sequences.items()):
        if len(frames) > 1:
            result[prefix + base + "_frames.png"] = lay_out_frames(folder, frames)
            names = set(names) - set(frames)
    for name in sorted(names):
        stem, ext = os.path.splitext(name)
        match = re.fullmatch(r"(.*)_(ft|lf|rt|bk|up|dn)", stem)
        if ext == ".png" and match and all(f"{match.group(1)}_{f}.png" in names for f in FACES):
            bases.add(match.group(1))
        elif ext == ".png":
            image = Image.open(os.path.join(folder, name))
            if image.width > 512:  # the 1024-wide game sky: shown at half size
                image = image.reduce(2)
            result[prefix + name] = image
        elif ext == ".pfm":
            result[prefix + stem + ".png"] = pfm_to_picture(os.path.join(folder, name))
        elif ext in (".hdr", ".exr"):
            result[prefix + stem + ".png"] = float_picture_to_picture(os.path.join(folder, name))
    for base in sorted(bases):
        result[prefix + base + "_faces.png"] = lay_out_faces(folder, base)
    return result


def game_sky_rows(path):
    """(row, latitude in degrees) from the rendered picture: value v is (90 - latitude) / 180."""
    rows = read_pfm(path)
    return [(y, 90 - 180 * row[0][0]) for y, row in enumerate(rows)]


def plot_rows(rows, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plt.rcParams["svg.hashsalt"] = "orvelgen"
    fig, ax = plt.subplots(figsize=(6, 3.6), dpi=80)
    ax.plot([r for r, _ in rows], [lat for _, lat in rows], label="game sky rows")
    ax.plot([0, 511], [68, -75], "--", color="grey", label="evenly spaced, same ends")
    ax.axhline(0, color="black", linewidth=0.6)
    ax.axvline(207.5, color="black", linewidth=0.6, linestyle=":")
    ax.set_xlabel("row")
    ax.set_ylabel("latitude (degrees)")
    ax.set_xlim(0, 511)
    ax.grid(True, linewidth=0.3)
    ax.legend(loc="upper right")
    fig.tight_layout()
    fig.savefig(path, metadata={"Software": None})
    plt.close(fig)


def render_pictures(tool, work):
    folder = os.path.join(work, "pictures")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(SOURCES, folder)
    before = set(os.listdir(folder))
    for name in sorted(before):
        if name.endswith(".ini"):
            run_tool(tool, folder, name)
    written = set(os.listdir(folder)) - before
    rows = game_sky_rows(os.path.join(folder, "game_sky_rows.pfm"))
    written.discard("game_sky_rows.pfm")
    pictures = collect(folder, written, "")
    numbers = "".join(f"{r} {lat:.3f}\n" for r, lat in rows)
    return pictures, {"game_sky_rows.txt": numbers}, rows


def recipe_blocks():
    """(name, definition) of every recipe: getting-started's first sky, then recipes.md's."""
    pattern = re.compile(r"<!-- recipe: ([a-z0-9_]+) -->\s*\n```ini\n(.*?)```", re.S)
    blocks = []
    for doc in RECIPE_DOCS:
        with open(os.path.join(DOCS, doc), encoding="utf-8") as f:
            blocks += pattern.findall(f.read())
    return blocks


def render_recipes(tool, painter, work):
    folder = os.path.join(work, "recipes")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run([painter, folder], check=True, capture_output=True)
    shutil.copy(os.path.join(SOURCES, "clouds.pgm"), folder)
    pictures = {}
    blocks = recipe_blocks()
    if len(blocks) < 8:
        sys.exit(f"docs/recipes.md: found {len(blocks)} recipes, expected at least 8")
    for name, definition in blocks:
        with open(os.path.join(folder, name + ".ini"), "w", encoding="utf-8") as f:
            f.write(definition)
        before = {n: os.path.getmtime(os.path.join(folder, n)) for n in os.listdir(folder)}
        run_tool(tool, folder, name + ".ini")
        written = {n for n in os.listdir(folder)
                   if n not in before or os.path.getmtime(os.path.join(folder, n)) != before[n]}
        written.discard(name + ".ini")
        made = collect(folder, written, "recipe_")
        if not made:
            sys.exit(f"recipe {name} wrote no picture")
        crosses = [image for image in made.values() if image.width * 3 == image.height * 4]
        for file in sorted(written):
            problem = None
            if file.endswith(".ktx2"):
                problem = check_ktx2(os.path.join(folder, file), crosses[0] if crosses else None)
            elif file.endswith(".html"):
                problem = check_page(os.path.join(folder, file))
            if problem:
                sys.exit(f"recipe {name}: {file}: {problem}")
        pictures.update(made)
    return pictures


def same_pixels(a, b):
    return a.mode == b.mode and a.size == b.size and a.tobytes() == b.tobytes()


def referenced_pictures():
    names = set()
    for doc in [os.path.join(ROOT, "README.md")] + [
            os.path.join(DOCS, n) for n in os.listdir(DOCS) if n.endswith(".md")]:
        with open(doc, encoding="utf-8") as f:
            names.update(re.findall(r"pictures/([A-Za-z0-9_.-]+\.png)", f.read()))
    return names


def game_sky_table_failures(rows):
    """The reference's table of game sky rows against the latitudes the tool renders."""
    with open(os.path.join(DOCS, "definition.md"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"^\| row \|(.*)\|\n\|[-| ]*\|\n\| latitude \|(.*)\|$", text, re.M)
    if not found:
        return ["definition.md: the game sky's table of rows is missing"]
    table_rows = [int(v) for v in found.group(1).split("|")]
    latitudes = [float(v.strip().rstrip("°").replace("−", "-")) for v in found.group(2).split("|")]
    failures = []
    for row, documented in zip(table_rows, latitudes):
        if abs(rows[row][1] - documented) > 0.005:
            failures.append(f"definition.md: row {row} of the game sky is documented at {documented}°,"
                            f" rendered at {rows[row][1]:.3f}°")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--painter", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", choices=("pictures", "recipes"))
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--update", action="store_true")
    mode.add_argument("--check", action="store_true")
    args = parser.parse_args()
    tool, painter = os.path.abspath(args.tool), os.path.abspath(args.painter)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    pictures, texts, rows = {}, {}, None
    if args.only != "recipes":
        p, texts, rows = render_pictures(tool, work)
        pictures.update(p)
    if args.only != "pictures":
        pictures.update(render_recipes(tool, painter, work))

    if args.update:
        for name, image in pictures.items():
            image.save(os.path.join(PICTURES, name), optimize=True)
        for name, text in texts.items():
            with open(os.path.join(PICTURES, name), "w") as f:
                f.write(text)
        if rows is not None:
            plot_rows(rows, os.path.join(PICTURES, "game_sky_rows.png"))
        if args.only is None:  # a picture nothing renders any more goes
            made = set(pictures) | set(texts) | {"game_sky_rows.png"}
            for name in os.listdir(PICTURES):
                if name.endswith((".png", ".txt")) and name not in made:
                    os.remove(os.path.join(PICTURES, name))
        print(f"wrote {len(pictures) + len(texts)} pictures into {PICTURES}")
        return 0

    failures = []
    for name, image in sorted(pictures.items()):
        path = os.path.join(PICTURES, name)
        if not os.path.exists(path):
            failures.append(f"{name}: rendered but not committed (run `make docs`)")
        elif not same_pixels(Image.open(path), image):
            failures.append(f"{name}: differs from what its definition renders (run `make docs`)")
    for name, text in texts.items():
        with open(os.path.join(PICTURES, name)) as f:
            if f.read() != text:
                failures.append(f"{name}: differs from the numbers the tool writes")
    # Each part answers for its own pictures: the recipes for recipe_*, the diagrams for the rest.
    made = set(pictures) | ({"game_sky_rows.png"} if rows is not None else set())
    committed = {n for n in os.listdir(PICTURES) if n.endswith(".png")}
    for name in sorted(committed - made):
        if args.only is None or (args.only == "recipes") == name.startswith("recipe_"):
            failures.append(f"{name}: committed but rendered by nothing")
    if args.only != "recipes":
        failures += [f"{n}: named in a document but missing"
                     for n in sorted(referenced_pictures() - committed)]
    if rows is not None:
        failures += game_sky_table_failures(rows)
    for failure in failures:
        print(failure)
    print(f"{len(pictures)} pictures compared, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
