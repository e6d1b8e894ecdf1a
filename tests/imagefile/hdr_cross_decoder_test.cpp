// Radiance HDR and OpenEXR files checked against decoders that are not ours, through
// hdr_tools.py: what we write, OpenCV (and ImageMagick, for .hdr) must read as our floats; what
// they write, we must read as theirs. Float EXR exactly, half EXR within half precision, RGBE
// within 1 % of the pixel's largest channel. Skipped where python3 with OpenCV, or ImageMagick,
// is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

struct TToolPicture {
    int width = 0, height = 0, channels = 0;
    std::vector<float> samples;  // R, G, B[, A] per pixel, top row first
    int exit_code = -1;          // 2: the tool is not installed
};

TToolPicture RunTool(const std::string& arguments) {
    const std::string script = std::string(ORVEL_SOURCE_DIR) + "/tests/imagefile/hdr_tools.py";
    TToolPicture picture;
    // The system's python3 first: it is the one Debian's OpenCV is installed for.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::string output;
        const std::string command = std::string(python) + " " + script + " " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            continue;
        }
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        const int status = pclose(pipe);
        picture.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (picture.exit_code == 2 || picture.exit_code == 127) {
            continue;  // another python may have the tool
        }
        std::istringstream in(output);
        in >> picture.width >> picture.height >> picture.channels;
        for (std::string word; in >> word;) {
            picture.samples.push_back(static_cast<float>(std::strtod(word.c_str(), nullptr)));
        }
        return picture;
    }
    picture.exit_code = 2;
    return picture;
}

enum class TPrecision { Exact, Half, Rgbe };

// Whether `got` is `want` within the precision of the file that carried it; `largest` is the
// largest colour channel of the pixel.
void ExpectClose(float got, float want, float largest, TPrecision precision,
                 const std::string& where) {
    switch (precision) {
        case TPrecision::Exact:
            EXPECT_EQ(got, want) << where;
            break;
        case TPrecision::Half:
            // 11 significant bits, rounded to nearest.
            EXPECT_NEAR(got, want, std::fabs(want) / 2048.0f) << where;
            break;
        case TPrecision::Rgbe:
            EXPECT_NEAR(got, want, largest / 100.0f) << where;
            break;
    }
}

// Compares a picture of ours with the tool's samples (colour channels; alpha when both have it).
void Compare(const TImageData& ours, const TToolPicture& theirs, TPrecision precision) {
    ASSERT_EQ(theirs.width, ours.Width);
    ASSERT_EQ(theirs.height, ours.Height);
    ASSERT_GE(theirs.channels, 3);
    ASSERT_EQ(theirs.samples.size(),
              static_cast<std::size_t>(theirs.width * theirs.height * theirs.channels));
    for (std::int32_t y = 0; y < ours.Height; ++y) {
        for (std::int32_t x = 0; x < ours.Width; ++x) {
            const TColorFPRec p = GetPixelFP(ours, x, y);
            const float* q =
                &theirs.samples[static_cast<std::size_t>((y * ours.Width + x) * theirs.channels)];
            const float largest = std::max({q[0], q[1], q[2]});
            const std::string where = std::to_string(x) + ", " + std::to_string(y);
            ExpectClose(p.R, q[0], largest, precision, where + " R");
            ExpectClose(p.G, q[1], largest, precision, where + " G");
            ExpectClose(p.B, q[2], largest, precision, where + " B");
            if (theirs.channels == 4) {
                ExpectClose(p.A, q[3], 1.0f, precision, where + " A");
            }
        }
    }
}

// Our pictures: channels above 1 and far below, alpha below 1; `limit` keeps them in 0..1 for
// a tool that clamps.
TImageData OurPicture(TImageFormat format, bool limit) {
    TImageData image;
    EXPECT_TRUE(NewImage(17, 9, format, image));
    for (std::int32_t y = 0; y < 9; ++y) {
        for (std::int32_t x = 0; x < 17; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float scale = limit ? 1.0f : 1.0f + fx * fx;
            SetPixelFP(image, x, y,
                       TColorFPRec{.B = (fy + 1.0f) / 11.0f,
                                   .G = 0.003f * fx + 0.01f,
                                   .R = scale * (fx + 1.0f) / 19.0f,
                                   .A = (fx + fy + 1.0f) / 27.0f});
        }
    }
    return image;
}

struct TOursCase {
    const char* label;
    const char* extension;
    TImageFormat format;  // of the picture we save
    const char* tool;
    TPrecision precision;
};

const TOursCase OursCases[] = {
    {"ExrFloat_OpenCV", "exr", TImageFormat::ifA32B32G32R32F, "opencv", TPrecision::Exact},
    {"ExrHalf_OpenCV", "exr", TImageFormat::ifA16B16G16R16F, "opencv", TPrecision::Half},
    {"ExrEightBit_OpenCV", "exr", TImageFormat::ifA8R8G8B8, "opencv", TPrecision::Half},
    {"Hdr_OpenCV", "hdr", TImageFormat::ifA32B32G32R32F, "opencv", TPrecision::Rgbe},
    {"Hdr_ImageMagick", "hdr", TImageFormat::ifA32B32G32R32F, "magick", TPrecision::Rgbe},
};

class OursReadByToolTest : public testing::TestWithParam<TOursCase> {};

TEST_P(OursReadByToolTest, ToolReadsOurFloats) {
    const TOursCase& c = GetParam();
    TScratchDir dir;
    const std::string file = dir.File(std::string("ours.") + c.extension);
    const TImageData image = OurPicture(c.format, std::string(c.tool) == "magick");
    ASSERT_TRUE(SaveImageToFile(file, image));
    const TToolPicture theirs = RunTool(std::string("read ") + c.tool + " " + file);
    if (theirs.exit_code == 2) {
        GTEST_SKIP() << c.tool << " is not installed";
    }
    ASSERT_EQ(theirs.exit_code, 0);
    // HDR files have no alpha; the EXR of a picture with alpha below 1 must carry it.
    EXPECT_EQ(theirs.channels, std::string(c.extension) == "exr" ? 4 : 3);
    Compare(image, theirs, c.precision);
}

INSTANTIATE_TEST_SUITE_P(HdrFormats, OursReadByToolTest, testing::ValuesIn(OursCases),
                         [](const auto& test) { return std::string(test.param.label); });

struct TTheirsCase {
    const char* label;
    const char* file;
    const char* arguments;  // of hdr_tools.py's "write"
    TPrecision precision;
};

const TTheirsCase TheirsCases[] = {
    {"ExrFloat_OpenCV", "theirs.exr", "opencv %s float", TPrecision::Exact},
    {"ExrHalf_OpenCV", "theirs.exr", "opencv %s half", TPrecision::Exact},
    {"Hdr_OpenCV", "theirs.hdr", "opencv %s rgbe", TPrecision::Rgbe},
    {"Hdr_ImageMagick", "theirs.hdr", "magick %s", TPrecision::Rgbe},
};

class ToolWrittenReadByUsTest : public testing::TestWithParam<TTheirsCase> {};

TEST_P(ToolWrittenReadByUsTest, WeReadTheirFloats) {
    const TTheirsCase& c = GetParam();
    TScratchDir dir;
    const std::string file = dir.File(c.file);
    char arguments[512];
    std::snprintf(arguments, sizeof arguments, c.arguments, file.c_str());
    const TToolPicture written = RunTool(std::string("write ") + arguments);
    if (written.exit_code == 2) {
        GTEST_SKIP() << "the tool is not installed";
    }
    ASSERT_EQ(written.exit_code, 0);
    TImageData ours;
    ASSERT_TRUE(LoadImageFromFile(file, ours));
    // The half case: the tool reports the values it meant, rounded to half as it stores them.
    Compare(ours, written, c.precision);
}

INSTANTIATE_TEST_SUITE_P(HdrFormats, ToolWrittenReadByUsTest, testing::ValuesIn(TheirsCases),
                         [](const auto& test) { return std::string(test.param.label); });

// A panorama loaded from EXR holds the very floats the same picture holds from PFM.
TEST(HdrFormats, ExrAndPfmOfOneRenderLoadTheSameFloats) {
    TScratchDir dir;
    const TImageData image = OurPicture(TImageFormat::ifA32B32G32R32F, false);
    TImageData opaque = image;
    for (std::int32_t y = 0; y < image.Height; ++y) {
        for (std::int32_t x = 0; x < image.Width; ++x) {
            TColorFPRec p = GetPixelFP(image, x, y);
            p.A = 1.0f;  // PFM has no alpha
            SetPixelFP(opaque, x, y, p);
        }
    }
    ASSERT_TRUE(SaveImageToFile(dir.File("sky.exr"), opaque));
    ASSERT_TRUE(SaveImageToFile(dir.File("sky.pfm"), opaque));
    TImageData exr, pfm;
    ASSERT_TRUE(LoadImageFromFile(dir.File("sky.exr"), exr));
    ASSERT_TRUE(LoadImageFromFile(dir.File("sky.pfm"), pfm));
    EXPECT_EQ(exr.Format, pfm.Format);
    EXPECT_EQ(exr.Bits, pfm.Bits);
}

}  // namespace
}  // namespace orvel
