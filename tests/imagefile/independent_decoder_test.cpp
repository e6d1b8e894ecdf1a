// What the writers produce, read back by decoders that are not ours: Pillow for TGA, BMP, PNG,
// JPEG, PGM and PPM; Netpbm's pamtopng (then Pillow) for PAM; for PFM, Netpbm's pfmtopam must
// accept the file and a few lines of Python's struct read the floats. Skipped where Python with
// Pillow (or Netpbm, for PAM and PFM) is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "imagefile/test_pictures.h"

namespace orvel {
namespace {

using testing_pictures::TScratchDir;

// Prints the file's decoder name, mode, width and height on one line and every sample value,
// row by row, on the next.
constexpr const char* DecodeScript = R"PY(
import struct, subprocess, sys
from PIL import Image
path = sys.argv[1]
ext = path.rsplit('.', 1)[1].lower()
if ext == 'pfm':
    with open(path, 'rb') as f:
        subprocess.run(['pfmtopam'], stdin=f, stdout=subprocess.DEVNULL, check=True)
    data = open(path, 'rb').read()
    fields = data.split(maxsplit=4)
    magic, width, height, scale = fields[0], int(fields[1]), int(fields[2]), float(fields[3])
    channels = 3 if magic == b'PF' else 1
    raster = data[len(data) - width * height * channels * 4:]
    order = '<' if scale < 0 else '>'
    values = struct.unpack(order + 'f' * (width * height * channels), raster)
    rows = [values[r * width * channels:(r + 1) * width * channels] for r in range(height)]
    print('PFM', 'RGB' if channels == 3 else 'F', width, height)
    print(' '.join(repr(v) for row in reversed(rows) for v in row))
    sys.exit(0)
if ext == 'pam':
    png = path + '.png'
    with open(path, 'rb') as f, open(png, 'wb') as out:
        subprocess.run(['pamtopng'], stdin=f, stdout=out, check=True)
    path = png
im = Image.open(path)
im.load()
print(im.format, im.mode, im.size[0], im.size[1])
print(' '.join(str(v) for px in im.getdata() for v in (px if isinstance(px, tuple) else (px,))))
)PY";

std::string Run(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        output.append(buffer, n);
    }
    return output;
}

// The Python that has Pillow: Debian's first, since a private installation may shadow it.
std::string FindPython() {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        if (Run(std::string(candidate) + " -c 'import PIL; print(1)' 2>/dev/null") == "1\n") {
            return candidate;
        }
    }
    return {};
}

bool HasTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct TDecoded {
    std::string decoder, mode;
    int width = 0, height = 0;
    std::vector<double> samples;
};

TDecoded Decode(const std::string& python, const std::string& script, const std::string& file) {
    TDecoded d;
    std::istringstream in(Run(python + " " + script + " '" + file + "' 2>&1"));
    in >> d.decoder >> d.mode >> d.width >> d.height;
    double v;
    while (in >> v) {
        d.samples.push_back(v);
    }
    return d;
}

struct TIndependentCase {
    const char* extension;
    TImageFormat source;
    const char* mode;  // what the decoder must report
    int channels;
    double tolerance;  // in the decoder's units
};

const TIndependentCase Cases[] = {
    {"tga", TImageFormat::ifR8G8B8, "RGB", 3, 0},
    {"tga", TImageFormat::ifA8R8G8B8, "RGBA", 4, 0},
    {"tga", TImageFormat::ifA32B32G32R32F, "RGBA", 4, 0},
    {"bmp", TImageFormat::ifR8G8B8, "RGB", 3, 0},
    {"bmp", TImageFormat::ifA8R8G8B8, "RGBA", 4, 0},
    {"bmp", TImageFormat::ifA32B32G32R32F, "RGBA", 4, 0},
    {"png", TImageFormat::ifR8G8B8, "RGB", 3, 0},
    {"png", TImageFormat::ifA8R8G8B8, "RGBA", 4, 0},
    {"png", TImageFormat::ifA32B32G32R32F, "RGBA", 4, 1},  // Pillow keeps the high byte
    {"jpg", TImageFormat::ifR8G8B8, "RGB", 3, 1},
    {"jpg", TImageFormat::ifA8R8G8B8, "RGB", 3, 1},
    {"jpg", TImageFormat::ifA32B32G32R32F, "RGB", 3, 1},
    {"pgm", TImageFormat::ifR8G8B8, "L", 1, 0},
    {"pgm", TImageFormat::ifA8R8G8B8, "L", 1, 0},
    {"pgm", TImageFormat::ifA32B32G32R32F, "I", 1, 0},
    {"ppm", TImageFormat::ifR8G8B8, "RGB", 3, 0},
    {"ppm", TImageFormat::ifA8R8G8B8, "RGB", 3, 0},
    {"ppm", TImageFormat::ifA32B32G32R32F, "RGB", 3, 1},  // Pillow scales to 8 bits
    {"pam", TImageFormat::ifR8G8B8, "RGB", 3, 0},
    {"pam", TImageFormat::ifA8R8G8B8, "RGBA", 4, 0},
    {"pam", TImageFormat::ifA32B32G32R32F, "RGBA", 4, 1},
    {"pfm", TImageFormat::ifR8G8B8, "RGB", 3, 0},
    {"pfm", TImageFormat::ifA8R8G8B8, "RGB", 3, 0},
    {"pfm", TImageFormat::ifA32B32G32R32F, "RGB", 3, 0},
};

// A smooth picture (JPEG keeps it well) whose float version leaves 0..1 at the edges.
TImageData Picture(TImageFormat format) {
    TImageData image;
    EXPECT_TRUE(NewImage(16, 8, format, image));
    const bool hdr = format == TImageFormat::ifA32B32G32R32F;
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            TColorFPRec c;
            c.R = static_cast<float>(x) / 15.0f;
            c.G = static_cast<float>(y) / 7.0f;
            c.B = 0.25f + static_cast<float>(x + y) / 44.0f;
            c.A = 1.0f - static_cast<float>(x) / 30.0f;
            if (hdr) {
                c.R = c.R * 1.4f - 0.2f;
                c.G = c.G * 0.5f + 0.3f;
            }
            SetPixelFP(image, x, y, c);
        }
    }
    return image;
}

// The samples that the file holds, in the decoder's units and channel order (R, G, B, A).
double ExpectedSample(const TImageData& stored, const TIndependentCase& c, std::int32_t x,
                      std::int32_t y, int channel) {
    const TColorFPRec p = GetPixelFP(stored, x, y);
    const float rgba[4] = {p.R, p.G, p.B, p.A};
    const float v = c.channels == 1 ? p.R : rgba[channel];
    if (std::string(c.extension) == "pfm") {
        return static_cast<double>(v);
    }
    if (std::string(c.mode) == "I") {
        return std::round(static_cast<double>(v) * 65535.0);
    }
    return std::round(static_cast<double>(v) * 255.0);
}

void PrintTo(const TIndependentCase& c, std::ostream* os) {
    *os << c.extension << " from " << VyFormatName(c.source);
}

class IndependentDecoderTest : public testing::TestWithParam<TIndependentCase> {};

TEST_P(IndependentDecoderTest, AcceptsWhatTheWriterStores) {
    const TIndependentCase& c = GetParam();
    const std::string python = FindPython();
    if (python.empty()) {
        GTEST_SKIP() << "Python 3 with Pillow is not installed";
    }
    if ((std::string(c.extension) == "pam" && !HasTool("pamtopng")) ||
        (std::string(c.extension) == "pfm" && !HasTool("pfmtopam"))) {
        GTEST_SKIP() << "Netpbm is not installed";
    }
    TScratchDir dir;
    const std::string script = dir.File("decode.py");
    testing_pictures::WriteBytes(
        script, std::vector<std::uint8_t>(DecodeScript, DecodeScript + std::strlen(DecodeScript)));
    const TImageData picture = Picture(c.source);
    const std::string file = dir.File(std::string("sky.") + c.extension);
    ASSERT_TRUE(SaveImageToFile(file, picture));

    // The file's own samples: the picture as the writer table converts it; for JPEG, what our
    // decoder reads from the file (the loss itself is checked with the writer table).
    const TFileFormat* writer = FindFormatByExtension(c.extension);
    TImageData stored;
    if (std::string(c.extension) == "jpg") {
        ASSERT_TRUE(LoadImageFromFile(file, stored));
    } else {
        ASSERT_TRUE(ConvertImage(picture, writer->save_format(picture.Format), stored));
    }

    const TDecoded d = Decode(python, script, file);
    ASSERT_EQ(d.mode, c.mode) << d.decoder;
    ASSERT_EQ(d.width, 16);
    ASSERT_EQ(d.height, 8);
    ASSERT_EQ(d.samples.size(), static_cast<std::size_t>(16 * 8 * c.channels));
    double worst = 0;
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const double got =
                    d.samples[static_cast<std::size_t>((y * 16 + x) * c.channels + ch)];
                const double want = ExpectedSample(stored, c, x, y, ch);
                worst = std::max(worst, std::fabs(got - want));
                ASSERT_LE(std::fabs(got - want), c.tolerance)
                    << "pixel (" << x << ", " << y << ") channel " << ch;
            }
        }
    }
    RecordProperty("worst_difference", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Writers, IndependentDecoderTest, testing::ValuesIn(Cases),
                         [](const auto& test) {
                             const char* source =
                                 test.param.source == TImageFormat::ifR8G8B8     ? "Rgb8"
                                 : test.param.source == TImageFormat::ifA8R8G8B8 ? "Rgba8"
                                                                                 : "Float";
                             return std::string(test.param.extension) + "_" + source;
                         });

}  // namespace
}  // namespace orvel
