// Antialiasing: N x N samples per pixel averaged. Absent, it changes no pixel and no report line;
// present, each pixel is the mean of its sub-pixel samples, the same at every thread count, and
// a star field shrunk into a small output comes out much closer to the densely sampled one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "math/fpenv.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test process, removed afterwards.
class TScratch {
public:
    explicit TScratch(const std::string& name)
        : path_(fs::temp_directory_path() /
                ("orvel_antialias_" + name + "_" + std::to_string(getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TScratch() { fs::remove_all(path_); }
    std::string Path(const std::string& file) const { return (path_ / file).string(); }

private:
    fs::path path_;
};

// Renders every output of `definition` (after a [project] line of `project` settings) in
// memory; returns the report lines and each output's pixels as B, G, R, A floats.
struct TRender {
    std::string log;
    std::vector<std::vector<float>> pixels;
};
TRender Render(const std::string& project, const std::string& definition) {
    TRender result;
    std::ostringstream log;
    testing_support::TProgressRecorder orvel("[project]\n" + project + definition, log);
    for (const auto& output : orvel.Outputs()) {
        output->Iterate();
        const TImageData& image = output->Image();
        std::vector<float> pixels;
        for (std::int32_t y = 0; y < image.Height; ++y) {
            for (std::int32_t x = 0; x < image.Width; ++x) {
                const TColorFPRec c = GetPixelFP(image, x, y);
                pixels.insert(pixels.end(), {c.B, c.G, c.R, c.A});
            }
        }
        result.pixels.push_back(std::move(pixels));
    }
    result.log = log.str();
    return result;
}

// Sharp detail everywhere: a narrow bright gradient edge over a blend of two more.
constexpr const char* Sky =
    "[pano]\ntype=sphere_map\nheight=24\nsphere_width=40\nhdr=1\nlayers=spot, band, base\n"
    "[doom]\ntype=gzdoom_sky\nlayers=spot, band, base\n"
    "[cube]\ntype=q3_cube_map\nheight=16\nlayers=spot, band, base\n"
    "[cam]\ntype=view\nwidth=30\nheight=20\nfov=70\nyaw=20\npitch=5\nroll=10\nflip=1\n"
    "layers=spot, band, base\n"
    "[spot]\ntype=gradient\nstart_color=1, 1, 0.9\nend_color=1, 1, 0.9, 0\nstart_angle=9\n"
    "end_angle=10\nyaw=30\npitch=10\n"
    "[band]\ntype=gradient\nstart_color=0.2, 0.4, 0.9\nend_color=0.9, 0.3, 0.1, 0.5\n"
    "end_angle=120\npitch=-70\nmode=screen\n"
    "[base]\ntype=color\ncolor=0.1, 0.1, 0.2\n";

// Sky with `line` added to the section `section`.
std::string SkyWith(const std::string& section, const std::string& line) {
    std::string text = Sky;
    const std::string header = "[" + section + "]\n";
    return text.insert(text.find(header) + header.size(), line);
}

TEST(Antialias, AbsentOrOffChangesNoPixel) {
    const std::string outputs = "output=pano, doom, cube, cam\n";
    const TRender absent = Render(outputs, Sky);
    EXPECT_EQ(absent.log.find("ntialias"), std::string::npos) << "an absent key reports nothing";
    for (const char* off : {"antialias=0\n", "antialias=1\n"}) {
        SCOPED_TRACE(off);
        const TRender render = Render(outputs + off, Sky);
        EXPECT_EQ(render.pixels, absent.pixels);
        EXPECT_GE(testing_support::LineIndex(render.log, "No antialiasing"), 0);
    }
}

TEST(Antialias, PixelIsTheMeanOfItsSubPixelSamples) {
    for (const std::int32_t n : {2, 3, 8}) {
        SCOPED_TRACE(n);
        std::ostringstream log;
        testing_support::TProgressRecorder orvel(
            "[project]\noutput=pano\n" + SkyWith("pano", "antialias=" + std::to_string(n) + "\n"),
            log);
        auto& pano = *orvel.Outputs().at(0);
        ASSERT_EQ(pano.Antialias(), n);
        pano.Iterate();
        const PLayer first = pano.LayerList().data();
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{17, 9}, std::pair{39, 23}}) {
            double sum[4] = {0, 0, 0, 0};
            for (std::int32_t j = 0; j < n; ++j) {
                for (std::int32_t i = 0; i < n; ++i) {
                    TVector3f vector;
                    pano.BitmapToProjectVector(static_cast<float>(x - 0.5 + (i + 0.5) / n),
                                               static_cast<float>(y - 0.5 + (j + 0.5) / n), vector);
                    TColorFPRec c;
                    (*first)->Sample(first + 1, vector, c);
                    for (int k = 0; k < 4; ++k) {
                        sum[k] += static_cast<double>(c.Channel(k));
                    }
                }
            }
            TColorFPRec rendered = GetPixelFP(pano.Image(), x, y);
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(rendered.Channel(k), sum[k] / (n * n), 1e-6) << x << ", " << y;
            }
        }
    }
}

TEST(Antialias, ConstantSkyStaysConstant) {
    const std::string sky =
        "[pano]\ntype=sphere_map\nheight=12\nhdr=1\nlayers=base\n"
        "[cam]\ntype=view\nwidth=16\nhdr=1\nlayers=base\n"
        "[base]\ntype=color\ncolor=0.25, 0.5, 0.75\n";
    const TRender reference = Render("output=pano, cam\n", sky);
    for (std::int32_t n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Render("output=pano, cam\nantialias=" + std::to_string(n) + "\n", sky).pixels,
                  reference.pixels);
    }
}

TEST(Antialias, ProjectSetsTheDefaultAndAnOutputOverridesIt) {
    std::ostringstream log;
    const auto orvel = testing_support::BuildProject(
        "[project]\noutput=pano, cam\nantialias=4\n" + SkyWith("cam", "antialias=0\n"), log);
    EXPECT_EQ(orvel->Outputs().at(0)->Antialias(), 4);
    EXPECT_EQ(orvel->Outputs().at(1)->Antialias(), 0);
    EXPECT_GE(testing_support::LineIndex(log.str(), "Antialiasing 4 x 4 samples per pixel"), 0);
    EXPECT_GE(testing_support::LineIndex(log.str(), "  No antialiasing"), 0);
    // The output that turned it off renders as if no one had asked for it.
    EXPECT_EQ(Render("output=cam\nantialias=4\n", SkyWith("cam", "antialias=0\n")).pixels,
              Render("output=cam\n", Sky).pixels);
}

struct TErrorCase {
    const char* label;
    const char* project;
    const char* output;
    const char* message;
};
const TErrorCase Errors[] = {
    {"ProjectNine", "antialias=9\n", "",
     "[project]:antialias has invalid value 9! Valid values are whole numbers from 0 to 8."},
    {"ProjectNegative", "antialias=-1\n", "",
     "[project]:antialias has invalid value -1! Valid values are whole numbers from 0 to 8."},
    {"OutputFraction", "", "antialias=2.5\n",
     "[cam]:antialias has invalid value 2.5! Valid values are whole numbers from 0 to 8."},
    {"OutputText", "", "antialias=yes\n",
     "[cam]:antialias has invalid value yes! Valid values are whole numbers from 0 to 8."},
};
class AntialiasErrorTest : public testing::TestWithParam<TErrorCase> {};
TEST_P(AntialiasErrorTest, DiesWithMessage) {
    const TErrorCase& c = GetParam();
    std::ostringstream log;
    try {
        testing_support::BuildProject(
            std::string("[project]\noutput=cam\n") + c.project + SkyWith("cam", c.output), log);
        FAIL() << "no error";
    } catch (const EOrvelDie& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}
INSTANTIATE_TEST_SUITE_P(Antialias, AntialiasErrorTest, testing::ValuesIn(Errors),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(Antialias, SameAtEveryThreadCount) {
    const std::string outputs = "output=pano, doom, cube, cam\nantialias=2\n";
    const TRender one = Render(outputs + "threads=1\n", Sky);
    for (const char* threads : {"threads=2\n", "threads=5\n"}) {
        SCOPED_TRACE(threads);
        const TRender many = Render(outputs + threads, Sky);
        EXPECT_TRUE(many.pixels == one.pixels);
    }
}

// Huge channels multiplied overflow in part of the sky: in debug mode those pixels are painted,
// each on its own, the same at every thread count; otherwise the first fault ends the run.
constexpr const char* Overflowing =
    "[sky]\nheight=40\nsphere_width=30\nantialias=2\nlayers=hot, base\n"
    "[hot]\ntype=gradient\nmode=multiply\nstart_color=1e30,1e30,1e30\nend_color=0,0,0,0\n"
    "start_angle=0\nend_angle=90\npitch=-60\n"
    "[base]\ntype=color\ncolor=1e30,0,0\n";

TEST(Antialias, FaultsArePaintedPerPixelInDebugMode) {
    const TRender one = Render("debug=1\nthreads=1\n", Overflowing);
    ASSERT_EQ(one.pixels.size(), 1u);
    std::size_t painted = 0, other = 0;
    for (std::size_t i = 0; i < one.pixels[0].size(); i += 4) {
        const bool magenta =
            one.pixels[0][i] == 1 && one.pixels[0][i + 1] == 0 && one.pixels[0][i + 2] == 1;
        (magenta ? painted : other) += 1;
    }
    EXPECT_GT(painted, 0u);
    EXPECT_GT(other, 0u);
    EXPECT_TRUE(Render("debug=1\nthreads=3\n", Overflowing).pixels == one.pixels);
    std::ostringstream log;
    testing_support::TProgressRecorder orvel(std::string("[project]\n") + Overflowing, log);
    EXPECT_THROW(orvel.Outputs().at(0)->Iterate(), EOrvelFault);
    FpClear();
}

// The case antialiasing is for: isolated bright pixels on black, shrunk 8 times across. The
// issue's measurement renders an 8192 x 4096 field into the 1024 x 512 game sky (bench/
// antialias_starfield.py); here a 2048 x 1024 field goes into a 256 x 128 sphere map, the same
// shrink, fast enough for every test run. 4 x 4 samples must come at least 10 dB closer to the
// 8 x 8 render than one sample does.
TEST(Antialias, StarFieldComesCloserToTheDenseRender) {
    TScratch scratch("stars");
    TImageData stars;
    ASSERT_TRUE(NewImage(2048, 1024, TImageFormat::ifR8G8B8, stars));
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (std::int32_t i = 0; i < 2048 * 1024 / 256; ++i) {
        const auto x = static_cast<std::int32_t>(next() % 2047);
        const auto y = static_cast<std::int32_t>(next() % 1024);
        const float v = 0.5f + static_cast<float>(next() % 128) / 255.0f;
        SetPixelFP(stars, x, y, {v, v, v, 1});
        if (x == 0) {
            SetPixelFP(stars, 2047, y, {v, v, v, 1});  // a closed panorama repeats column 0
        }
    }
    ASSERT_TRUE(SaveImageToFile(scratch.Path("stars.png"), stars));
    const auto render = [&](std::int32_t n) {
        return Render("output=sky\n",
                      "[sky]\ntype=sphere_map\nheight=128\nantialias=" + std::to_string(n) +
                          "\nlayers=stars\n[stars]\ntype=sphere_map\nbitmap=" +
                          scratch.Path("stars.png") + "\n")
            .pixels.at(0);
    };
    const std::vector<float> dense = render(8);
    // Over the three colour channels of 8-bit pixels, as the saved pictures would be compared.
    const auto psnr = [&](const std::vector<float>& picture) {
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < picture.size(); ++i) {
            if (i % 4 == 3) {
                continue;
            }
            const auto quantize = [](float v) {
                return std::nearbyint(std::clamp(static_cast<double>(v), 0.0, 1.0) * 255);
            };
            const double d = quantize(picture[i]) - quantize(dense[i]);
            sum += d * d;
            ++count;
        }
        return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
    };
    const double single = psnr(render(0));
    const double four = psnr(render(4));
    std::printf("star field: PSNR to 8 x 8 samples: 1 sample %.2f dB, 4 x 4 samples %.2f dB\n",
                single, four);
    EXPECT_GE(four - single, 10.0);
}

}  // namespace
}  // namespace orvel
