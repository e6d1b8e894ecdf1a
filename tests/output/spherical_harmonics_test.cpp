// The spherical_harmonics output against integrals of the same skies taken another way: a dense
// Fibonacci set of directions, evenly weighted over the sphere, sampled straight through the
// layer chain, with the basis written out here from its formulas. Also the file's fields, the
// same coefficients at every thread count, and the definition errors of `samples`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "math/fpenv.h"
#include "output/output_fixture.h"
#include "output/spherical_harmonics_output.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

struct TSkyCase {
    const char* label;
    std::string layers;  // the sections of the sky; the output lists `sky`
};

// Test names and failure messages show the label, not the bytes.
void PrintTo(const TSkyCase& c, std::ostream* os) {
    *os << c.label;
}

std::string Picture(const char* file) {
    return std::string(ORVEL_TESTIMAGES_DIR) + "/" + file;
}

const TSkyCase Skies[] = {
    {"Gradients",
     "[sky]\ntype=group\nlayers=top, side\n"
     "[top]\ntype=gradient\nstart_color=0.9,0.6,0.2\nend_color=0.1,0.2,0.8\nend_angle=150\n"
     "pitch=70\nyaw=30\n"
     "[side]\ntype=gradient\nstart_color=0.8,0.1,0.1\nend_color=0,0,0,0\nend_angle=60\n"
     "yaw=200\npitch=-10\n"},
    {"Panorama", "[sky]\ntype=sphere_map\nbitmap=" + Picture("jpeg_rgb.jpg") + "\n"},
    {"Daylight",
     "[sky]\ntype=daylight\nturbidity=3\npitch=25\nyaw=60\nscale=0.04\n"
     "ground_color=0.2,0.15,0.1\n"},
};

// Y(l, m) at the unit direction, straight from the real harmonics' closed forms.
double Harmonic(std::size_t k, double x, double y, double z) {
    const double four_pi = 4 * Pi;
    switch (k) {
        case 0:
            return std::sqrt(1 / four_pi);
        case 1:
            return std::sqrt(3 / four_pi) * y;
        case 2:
            return std::sqrt(3 / four_pi) * z;
        case 3:
            return std::sqrt(3 / four_pi) * x;
        case 4:
            return std::sqrt(15 / four_pi) * x * y;
        case 5:
            return std::sqrt(15 / four_pi) * y * z;
        case 6:
            return std::sqrt(5 / (4 * four_pi)) * (3 * z * z - 1);
        case 7:
            return std::sqrt(15 / four_pi) * x * z;
        default:
            return std::sqrt(15 / (4 * four_pi)) * (x * x - y * y);
    }
}

// The radiance coefficients by a Fibonacci lattice of `count` directions, each weighted 4 pi /
// count.
TShCoefficients BruteForce(const TAbstractOutputLayer& output, std::int32_t count) {
    TShCoefficients sum{};
    const double golden = Pi * (3 - std::sqrt(5.0));
    const PLayer first = output.LayerList().data();
    for (std::int32_t i = 0; i < count; ++i) {
        const double z = 1 - (2 * (i + 0.5)) / count;
        const double r = std::sqrt(1 - z * z);
        const double phi = golden * i;
        const double x = r * std::cos(phi), y = r * std::sin(phi);
        TVector3f v{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        TColorFPRec color;
        (*first)->Sample(first + 1, v, color);
        const double rgb[3] = {static_cast<double>(color.R), static_cast<double>(color.G),
                               static_cast<double>(color.B)};
        for (std::size_t k = 0; k < 9; ++k) {
            const double weight = Harmonic(k, x, y, z) * 4 * Pi / count;
            for (std::size_t c = 0; c < 3; ++c) {
                sum[k][c] += rgb[c] * weight;
            }
        }
    }
    return sum;
}

std::string Definition(const std::string& sky, std::int32_t threads, const std::string& extra) {
    return "[project]\nthreads=" + std::to_string(threads) +
           "\noutput=light\n[light]\ntype=spherical_harmonics\nlayers=sky\n" + extra + sky;
}

class ShBruteForceTest : public testing::TestWithParam<TSkyCase> {};

TEST_P(ShBruteForceTest, CoefficientsMatchAnEvenSetOfDirections) {
    std::ostringstream log;
    auto orvel = BuildProject(Definition(GetParam().layers, 2, ""), log);
    TAbstractOutputLayer& output = *orvel->Outputs().at(0);
    output.Iterate();
    FpClear();
    const TShCoefficients ours = ProjectCubeStripOnSh(output.Image());
    EXPECT_FALSE(FpFaulted());
    const TShCoefficients brute = BruteForce(output, 1 << 20);
    double worst = 0;  // the largest difference over its channel's DC term, reported
    for (std::size_t c = 0; c < 3; ++c) {
        const double dc = std::fabs(brute[0][c]);
        ASSERT_GT(dc, 0.01) << "channel " << c;
        for (std::size_t k = 0; k < 9; ++k) {
            SCOPED_TRACE("coefficient " + std::to_string(k) + ", channel " + std::to_string(c));
            EXPECT_NEAR(ours[k][c], brute[k][c], 0.005 * dc);
            worst = std::fmax(worst, std::fabs(ours[k][c] - brute[k][c]) / dc);
        }
    }
    std::ostringstream worst_text;
    worst_text << worst;
    RecordProperty("largest_error_over_dc", worst_text.str());
}
INSTANTIATE_TEST_SUITE_P(Sh, ShBruteForceTest, testing::ValuesIn(Skies),
                         [](const auto& test) { return std::string(test.param.label); });

// A constant sky of radiance L has only a DC term, 2 sqrt(pi) L; a cosine lobe turns it into
// irradiance pi L everywhere. The exact solid angles sum to 4 pi to rounding.
TEST(SphericalHarmonics, ConstantSkyHasOnlyTheDcTerm) {
    std::ostringstream log;
    auto orvel =
        BuildProject(Definition("[sky]\ntype=color\ncolor=0.5,0.25,1\n", 1, "samples=17\n"), log);
    TAbstractOutputLayer& output = *orvel->Outputs().at(0);
    output.Iterate();
    const TShCoefficients c = ProjectCubeStripOnSh(output.Image());
    const double rgb[3] = {0.5, 0.25, 1};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(c[0][ch], 2 * std::sqrt(Pi) * rgb[ch], 1e-6);
        for (std::size_t k = 1; k < 9; ++k) {
            EXPECT_NEAR(c[k][ch], 0, 1e-6) << k;
        }
        const TShCoefficients e = ShIrradiance(c, false);
        EXPECT_NEAR(e[0][ch] * 0.5 / std::sqrt(Pi), Pi * rgb[ch], 1e-6);
        const TShCoefficients e_pi = ShIrradiance(c, true);
        EXPECT_NEAR(e_pi[0][ch] * 0.5 / std::sqrt(Pi), rgb[ch], 1e-6);
    }
    double total = 0;
    for (std::int32_t i = 0; i < 8; ++i) {
        for (std::int32_t j = 0; j < 8; ++j) {
            total +=
                CubeTexelSolidAngle(i / 4.0 - 1, j / 4.0 - 1, (i + 1) / 4.0 - 1, (j + 1) / 4.0 - 1);
        }
    }
    EXPECT_NEAR(6 * total, 4 * Pi, 1e-12);
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The integration is done row by row as the bar reports each rendered row, not after the bar
// is full: at every report the rows counted are in the sum, and the whole sum is the one the
// finished picture gives, bit for bit, at every thread count.
TEST(SphericalHarmonics, RowsAreIntegratedAsTheBarAdvances) {
    for (std::int32_t threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        std::ostringstream log;
        testing_support::TBarRecorder orvel(Definition(Skies[0].layers, threads, "samples=12\n"),
                                            log);
        auto& output = dynamic_cast<TOutSphericalHarmonicsLayer&>(*orvel.Outputs().at(0));
        const std::int32_t rows = 6 * 12;
        std::int32_t reports = 0;
        bool in_step = true;
        orvel.on_progress = [&](float p) {
            ++reports;
            in_step = in_step &&
                      output.RowsIntegrated() == static_cast<std::int32_t>(std::lround(p * rows));
        };
        output.Iterate();
        EXPECT_EQ(reports, rows + 1);
        EXPECT_TRUE(in_step);
        ASSERT_EQ(output.RowsIntegrated(), rows);
        const TShCoefficients whole = ProjectCubeStripOnSh(output.Image());
        for (std::size_t k = 0; k < 9; ++k) {
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_EQ(output.Integrated()[k][c], whole[k][c]) << k << " " << c;
            }
        }
    }
}

// The file is the same byte for byte at every thread count and names its conventions.
TEST(SphericalHarmonics, SameFileAtEveryThreadCount) {
    const auto dir = std::filesystem::temp_directory_path() / "orvel_sh_output_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string reference;
    for (std::int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        std::ostringstream log;
        auto orvel = BuildProject(Definition(Skies[2].layers, threads, "samples=24\n"), log,
                                  (dir / "sky.ini").string());
        TAbstractOutputLayer& output = *orvel->Outputs().at(0);
        EXPECT_EQ(output.FileName(), (dir / "light.json").string());
        output.Iterate();
        output.SaveBitmap();
        const std::string text = ReadText(dir / "light.json");
        if (reference.empty()) {
            reference = text;
        }
        EXPECT_EQ(text, reference);
    }
    for (const char* field :
         {"\"frame\": \"+X right, +Y up, -Z ahead", "\"basis\": [\"0.282095\", \"0.488603*y\"",
          "\"samples\": 24,", "\"radiance\": [", "\"irradiance\": [",
          "\"irradiance_over_pi\": ["}) {
        EXPECT_NE(reference.find(field), std::string::npos) << field;
    }
    std::filesystem::remove_all(dir);
}

TEST(SphericalHarmonics, SamplesOutOfRangeAreRefused) {
    for (const char* samples : {"0", "1025", "many", "-3"}) {
        SCOPED_TRACE(samples);
        std::ostringstream log;
        try {
            BuildProject(Definition("[sky]\ntype=color\ncolor=1,1,1\n", 1,
                                    std::string("samples=") + samples + "\n"),
                         log);
            ADD_FAILURE() << "accepted";
        } catch (const EOrvelDie& e) {
            EXPECT_STREQ(e.what(), "[light]:samples must be a whole number from 1 to 1024!");
        }
    }
}

}  // namespace
}  // namespace orvel
