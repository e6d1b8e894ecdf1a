// straight_alpha: colour divided by alpha before it is stored, reported only when given, and a
// file written that way composites in a straight-alpha reader (Pillow) as the layers do in ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "imagefile/image_data.h"
#include "output/output_fixture.h"
#include "output/output_layer.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

struct TStraightCase {
    const char* keys;
    const char* color;
    const char* line;      // the report line, or "" when none may appear
    std::uint8_t bgra[4];  // the stored first pixel (alpha 255 for RGB8)
};

// A colour (0, 0.2, 1) at alpha 0.4 is stored premultiplied as (0, 20, 102, 102) and straight as
// (0, 51, 255, 102): 0.08 x 65535 rounds to 5243, / 257 = 20; 0.2 gives 51.
const TStraightCase StraightCases[] = {
    {"alpha=1", "0, 0.2, 1, 0.4", "", {102, 20, 0, 102}},
    {"alpha=1\nstraight_alpha=0",
     "0, 0.2, 1, 0.4",
     "  [sky]:straight_alpha is false.",
     {102, 20, 0, 102}},
    {"alpha=1\nstraight_alpha=1",
     "0, 0.2, 1, 0.4",
     "  [sky]:straight_alpha is true.",
     {255, 51, 0, 102}},
    {"alpha=1\nstraight_alpha=\"1\"",
     "0, 0.2, 1, 0.4",
     "  [sky]:straight_alpha is true.",
     {255, 51, 0, 102}},
    {"alpha=1\nstraight_alpha=yes",
     "0, 0.2, 1, 0.4",
     "  [sky]:straight_alpha is false.",
     {102, 20, 0, 102}},
    {"alpha=1\nstraight_alpha=", "0, 0.2, 1, 0.4", "", {102, 20, 0, 102}},
    {"straight_alpha=1", "0, 0.2, 1, 0.4", "  [sky]:straight_alpha is true.", {255, 51, 0, 255}},
    // Opaque colour is unchanged.
    {"alpha=1\nstraight_alpha=1",
     "1, 0.5, 0",
     "  [sky]:straight_alpha is true.",
     {0, 127, 255, 255}},
};

TEST(StraightAlpha, StoredColourAndReport) {
    for (const TStraightCase& c : StraightCases) {
        SCOPED_TRACE(c.keys);
        std::ostringstream log;
        auto orvel = BuildProject(std::string("[sky]\nheight=2\nsphere_width=4\nlayers=c\n") +
                                      c.keys + "\n[c]\ntype=color\ncolor=" + c.color + "\n",
                                  log);
        TAbstractOutputLayer& out = *orvel->Outputs().at(0);
        out.Iterate();
        const TImageData& image = out.Image();
        const std::size_t step = image.Format == TImageFormat::ifA8R8G8B8 ? 4 : 3;
        for (std::size_t i = 0; i < step; ++i) {
            EXPECT_EQ(image.Bits[i], c.bgra[i]) << "channel " << i;
        }
        const std::string text = log.str();
        if (*c.line != '\0') {
            EXPECT_NE(testing_support::LineIndex(text, c.line), -1) << text;
        } else {
            EXPECT_EQ(text.find("straight_alpha"), std::string::npos) << text;
        }
    }
}

TEST(StraightAlpha, FloatsAreDividedAndVanishingAlphaKeepsItsColour) {
    std::ostringstream log;
    auto orvel = BuildProject(
        "[project]\noutput=a,b\n[a]\nheight=2\nhdr=1\nstraight_alpha=1\nlayers=veil\n"
        "[b]\nheight=2\nhdr=1\nstraight_alpha=1\nlayers=faint\n"
        "[veil]\ntype=color\ncolor=2, 0.5, -0.25, 0.5\n"
        "[faint]\ntype=color\ncolor=1, 1, 1, 0.001\nopacity=0.2\n",
        log);
    for (int i = 0; i < 2; ++i) {
        orvel->Outputs()[i]->Iterate();
    }
    const TColorFPRec veil = GetPixelFP(orvel->Outputs()[0]->Image(), 0, 0);
    EXPECT_EQ(veil.R, 1.0f / 0.5f);
    EXPECT_EQ(veil.G, 0.25f / 0.5f);
    EXPECT_EQ(veil.B, -0.125f / 0.5f);
    EXPECT_EQ(veil.A, 0.5f);
    // Opacity applied twice leaves alpha 0.00004, below 0.0001: the colour is kept as blended
    // (equal to the alpha here), not divided up to 1.
    const TColorFPRec faint = GetPixelFP(orvel->Outputs()[1]->Image(), 0, 0);
    EXPECT_GT(faint.A, 0.0f);
    EXPECT_LT(faint.A, 0.0001f);
    EXPECT_EQ(faint.R, faint.A);
}

std::string RunCommand(const std::string& command) {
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

// An overlay whose alpha varies across the picture (a gradient fading out), written with
// straight_alpha and laid by Pillow over a plain background, against the same layers rendered
// over that background by the tool. Without straight_alpha the soft edge would come out dark.
TEST(StraightAlpha, PillowCompositesTheOverlayAsTheToolDoes) {
    if (RunCommand("/usr/bin/python3 -c 'import PIL; print(1)' 2>/dev/null") != "1\n") {
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }
    std::ostringstream log;
    auto orvel = BuildProject(
        "[project]\noutput=overlay,together\n"
        "[overlay]\nheight=16\nalpha=1\nstraight_alpha=1\nlayers=sun\n"
        "[together]\nheight=16\nlayers=sun,ground\n"
        "[sun]\ntype=gradient\nstart_color=1, 0.7, 0.2\nstart_angle=0\nend_angle=100\n"
        "[ground]\ntype=color\ncolor=0.2, 0.4, 0.6\n",
        log);
    for (int i = 0; i < 2; ++i) {
        orvel->Outputs()[i]->Iterate();
    }
    const std::string file = testing::TempDir() + "straight_alpha_overlay.png";
    ASSERT_TRUE(SaveImageToFile(file, orvel->Outputs()[0]->Image()));
    // Pillow's composite over the ground's stored bytes (51, 102, 153).
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "o = Image.open(sys.argv[1]).convert('RGBA')\n"
        "g = Image.new('RGBA', o.size, (51, 102, 153, 255))\n"
        "c = Image.alpha_composite(g, o)\n"
        "print(o.size[0], o.size[1], sum(1 for p in o.getdata() if 0 < p[3] < 255))\n"
        "print(' '.join(str(v) for p in c.getdata() for v in p[:3]))\n";
    std::istringstream in(RunCommand("/usr/bin/python3 -c \"" + script + "\" '" + file + "'"));
    int width = 0, height = 0, partial = 0;
    in >> width >> height >> partial;
    const TImageData& together = orvel->Outputs()[1]->Image();
    ASSERT_EQ(width, together.Width);
    ASSERT_EQ(height, together.Height);
    EXPECT_GT(partial, 20);  // enough pixels of partial alpha to prove something
    int worst = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* bgr =
                together.Bits.data() + 3 * (static_cast<std::size_t>(y) * width + x);
            int rgb[3];
            in >> rgb[0] >> rgb[1] >> rgb[2];
            worst = std::max({worst, std::abs(rgb[0] - bgr[2]), std::abs(rgb[1] - bgr[1]),
                              std::abs(rgb[2] - bgr[0])});
        }
    }
    ASSERT_FALSE(in.fail());
    // Both round to 8 bits on the way, the overlay twice (colour and alpha).
    EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace orvel
