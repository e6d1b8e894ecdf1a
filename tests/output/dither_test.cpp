// The output keys `dither` and `half`: ordered dither before 8-bit rounding measured on the demo
// sky against its float render, the same dithered picture at every thread count, exact levels
// kept; half floats where the format stores them, and both keys silent when absent.
#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/image_data.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// Reads the example definition from the source tree. If the file cannot be opened, the text comes
// back empty, and every find in PanoramaOnly then reports a failure.
std::string DemoSky() {
    std::ifstream in(std::string(ORVEL_SOURCE_DIR) + "/examples/sky.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The demo sky's panorama alone, with `keys` added to its section and `project` to [project].
std::string PanoramaOnly(const std::string& keys, const std::string& project = "") {
    std::string text = DemoSky();
    // Edits only the first occurrence of `from`. A missing one is recorded as a non-fatal failure
    // naming it and leaves the text unchanged, so the test runs on.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    };
    // Whatever else the demo renders, only its panorama.
    const std::size_t list = text.find("\noutput = ");
    EXPECT_NE(list, std::string::npos);
    if (list != std::string::npos) {
        // `end` is the newline closing that line. Replacing end - list characters from list + 1
        // swaps the whole line with its newline: with list 10 and end 30, the 20 characters from
        // 11 to 30 go. `project` then lands on the next line, in the same section.
        const std::size_t end = text.find('\n', list + 1);
        text.replace(list + 1, end - list, "output = panorama\n" + project);
    }
    // The added keys come straight after the section header, ahead of the section's own keys.
    replace("[panorama]\n", "[panorama]\n" + keys);
    return text;
}

// Builds the project, runs only its first output and returns that output's image by value, so the
// image outlives the project.
TImageData Render(const std::string& text) {
    std::ostringstream log;
    auto orvel = BuildProject(text, log);
    orvel->Outputs().at(0)->Iterate();
    return orvel->Outputs().at(0)->Image();
}

// Each 8 x 8 block's mean of R, G and B, channels limited to 0..1 (what 8 bits can hold).
std::vector<double> BlockMeans(const TImageData& image) {
    std::vector<double> means;
    // Blocks that do not fit whole at the right or bottom edge are skipped; a width of 70 gives 8
    // blocks across, covering 64 pixels.
    for (std::int32_t by = 0; by + 8 <= image.Height; by += 8) {
        for (std::int32_t bx = 0; bx + 8 <= image.Width; bx += 8) {
            double sum[3] = {0, 0, 0};
            for (std::int32_t y = by; y < by + 8; ++y) {
                for (std::int32_t x = bx; x < bx + 8; ++x) {
                    const TColorFPRec p = GetPixelFP(image, x, y);
                    const float c[3] = {p.R, p.G, p.B};
                    for (int i = 0; i < 3; ++i) {
                        // Clamping limits the float render to what an 8-bit image can hold, so
                        // only rounding differences remain.
                        sum[i] += std::clamp(static_cast<double>(c[i]), 0.0, 1.0);
                    }
                }
            }
            // Three values per block, in row-major block order, so means from images of the same
            // size line up index by index.
            for (const double s : sum) {
                means.push_back(s / 64.0);
            }
        }
    }
    return means;
}

// Expects `b` at least as long as `a`; an empty `a` gives 0 / 0.
double RmsDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

// The hdr render is the reference; the plain and dithered renders are 8-bit versions of the same
// panorama. The plain error must be above zero, and the dithered error at most a third of it: a
// plain error of 0.003 allows 0.001 at most.
TEST(Dither, BlockAveragesOfTheDemoSkyComeAtLeastThreeTimesCloserToTheFloatRender) {
    const std::vector<double> truth = BlockMeans(Render(PanoramaOnly("hdr = 1\n")));
    const double plain = RmsDifference(BlockMeans(Render(PanoramaOnly(""))), truth);
    const double dithered = RmsDifference(BlockMeans(Render(PanoramaOnly("dither = 1\n"))), truth);
    RecordProperty("rms_plain", std::to_string(plain));
    RecordProperty("rms_dithered", std::to_string(dithered));
    std::printf("block-average RMS error: %.6f plain, %.6f dithered (%.1f times smaller)\n", plain,
                dithered, plain / dithered);
    EXPECT_GT(plain, 0.0);
    EXPECT_LE(dithered * 3.0, plain);
}

TEST(Dither, SamePictureAtEveryThreadCount) {
    // The single-thread dithered render is the reference for the byte-for-byte comparisons below.
    const TImageData one = Render(PanoramaOnly("dither = 1\n", "threads = 1\n"));
    for (const char* threads : {"threads = 2\n", "threads = 5\n"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(Render(PanoramaOnly("dither = 1\n", threads)).Bits, one.Bits);
    }
    // Flipped pictures are dithered where the pixel is stored: the same matrix, not a mirror.
    const TImageData flipped = Render(PanoramaOnly("dither = 1\nflip = 1\n", "threads = 3\n"));
    EXPECT_EQ(flipped.Bits, Render(PanoramaOnly("dither = 1\nflip = 1\n", "threads = 1\n")).Bits);
}

TEST(Dither, ExactLevelsStayAndFloatOutputsAreUntouched) {
    // 16 x 8 pixels of one colour, 128 in all. 0.2 * 255 is exactly 51, and 1 and 0 are the ends
    // of the range, so dither must not move any of them.
    const auto sky = [](const std::string& keys) {
        return "[sky]\nheight=8\nsphere_width=16\nlayers=c\n" + keys +
               "[c]\ntype=color\ncolor=0.2,1,0\n";
    };
    for (const char* keys : {"dither=1\n", "dither=1\nalpha=1\n"}) {
        SCOPED_TRACE(keys);
        const TImageData image = Render(sky(keys));
        // Alpha makes each pixel 4 bytes instead of 3; the checks read blue, green, red, then
        // alpha.
        const bool alpha = image.Format == TImageFormat::ifA8R8G8B8;
        for (std::size_t p = 0; p < 128; ++p) {
            const std::uint8_t* px = image.Bits.data() + p * (alpha ? 4 : 3);
            ASSERT_EQ(px[0], 0);
            ASSERT_EQ(px[1], 255);
            ASSERT_EQ(px[2], 51);
            if (alpha) {
                ASSERT_EQ(px[3], 255);
            }
        }
    }
    // With hdr the image is float, and dither must leave every bit as it was.
    EXPECT_EQ(Render(sky("hdr=1\ndither=1\n")).Bits, Render(sky("hdr=1\n")).Bits);
}

TEST(OutputKeys, DitherAndHalfAreEchoedOnlyWhenPresent) {
    struct TCase {
        const char* keys;
        const char* lines;  // expected, in this order; empty: neither key is mentioned
    };
    for (const TCase& c :
         {TCase{"", ""}, TCase{"dither=1\n", "  [sky]:dither is true.\n"},
          TCase{"half=0\ndither=0\n", "  [sky]:half is false.\n  [sky]:dither is false.\n"},
          TCase{"half=1\n", "  [sky]:half is true.\n"}}) {
        SCOPED_TRACE(c.keys);
        std::ostringstream log;
        BuildProject(
            std::string("[sky]\nheight=2\nlayers=c\n") + c.keys + "[c]\ntype=color\ncolor=1,1,1\n",
            log);
        const std::string text = log.str();
        // An empty expectation means neither word may appear anywhere in the log. Otherwise the
        // expected lines must appear together and in order, as one substring.
        if (*c.lines == 0) {
            EXPECT_EQ(text.find("dither"), std::string::npos);
            EXPECT_EQ(text.find("half"), std::string::npos);
        } else {
            EXPECT_NE(text.find(c.lines), std::string::npos) << text;
        }
    }
}

// `half` makes an EXR of a float output hold half channels; a format without halves (PFM) keeps
// its floats.
TEST(OutputKeys, HalfStoresHalvesWhereTheFormatHasThem) {
    // The directory name carries the test run's random seed, so runs with different seeds write to
    // different places.
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("orvel_half_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    // 2.5 and -1 are exact halves while 0.1 is not, so only the red channel shows whether halves
    // were stored.
    const std::string sky =
        "[project]\noutput=sky\noutput_path=" + dir.string() +
        "\n[c]\ntype=color\ncolor=0.1,2.5,-1\n[sky]\nheight=4\nhdr=1\nlayers=c\n";
    for (const auto& [keys, extension, half] :
         {std::tuple{"half=1\n", "exr", true}, std::tuple{"half=0\n", "exr", false},
          std::tuple{"", "exr", false}, std::tuple{"half=1\n", "pfm", false}}) {
        SCOPED_TRACE(std::string(keys) + extension);
        std::ostringstream log;
        auto orvel = BuildProject(sky + keys + "output_image_format=" + extension + "\n", log,
                                  (dir / "sky.ini").string());
        // Execute writes the file; on failure the log is shown.
        ASSERT_TRUE(orvel->Execute()) << log.str();
        const std::string file = (dir / (std::string("sky.") + extension)).string();
        TImageData loaded;
        ASSERT_TRUE(LoadImageFromFile(file, loaded));
        const TColorFPRec p = GetPixelFP(loaded, 1, 1);
        // 0.1 is no half: the half nearest to it is 0.0999755859375.
        EXPECT_EQ(p.R, half ? 0.0999755859375f : 0.1f);
        EXPECT_EQ(p.G, 2.5f);
        EXPECT_EQ(p.B, -1.0f);
        // Only an EXR is opened through OpenEXR to read the stored channel type.
        if (std::string(extension) == "exr") {
            Imf::InputFile in(file.c_str());
            EXPECT_EQ(in.header().channels().findChannel("R")->type, half ? Imf::HALF : Imf::FLOAT);
        }
    }
    // Reached only when every assertion passed; an ASSERT failure returns early and leaves the
    // directory behind.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel
