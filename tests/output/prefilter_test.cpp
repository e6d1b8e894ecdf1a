// Prefiltered cube maps against integrals of the same sky taken another way: a dense Fibonacci
// set of directions, evenly weighted, sampled straight through the layer chain and weighted by
// the GGX lobe or the clamped cosine written out here from their formulas. Also the files: the
// same bytes at every thread count, the key-value entries, and the keys' definition errors; and
// the progress bars the filtering fills.
#include "output/prefilter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>

#include "math/fpenv.h"
#include "output/output_fixture.h"
#include "output/spherical_harmonics_output.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// Smooth but not symmetric: two gradients over a daylight sky without a sun disc.
const char* const Sky =
    "[sky]\ntype=group\nlayers=warm, day\n"
    "[warm]\ntype=gradient\nstart_color=0.9,0.5,0.2,0.6\nend_color=0,0,0,0\nend_angle=80\n"
    "yaw=120\npitch=10\n"
    "[day]\ntype=daylight\nturbidity=3\npitch=35\nyaw=-40\nscale=0.04\n"
    "ground_color=0.25,0.2,0.15\n";

// Gradients alone: no step at the horizon, which band 2 of the harmonics cannot follow.
const char* const GradientSky =
    "[sky]\ntype=group\nlayers=warm, blue\n"
    "[warm]\ntype=gradient\nstart_color=0.9,0.5,0.2,0.6\nend_color=0,0,0,0\nend_angle=80\n"
    "yaw=120\npitch=10\n"
    "[blue]\ntype=gradient\nstart_color=0.2,0.4,0.9\nend_color=0.3,0.25,0.2\nend_angle=180\n"
    "pitch=90\n";

std::string Definition(std::int32_t threads, const std::string& prefilter, std::int32_t size,
                       const char* sky = Sky) {
    return "[project]\nthreads=" + std::to_string(threads) +
           "\noutput=cube, light\n[cube]\ntype=cube_map\nhdr=1\nheight=" + std::to_string(size) +
           "\noutput_image_format=ktx2\nmipmaps=1\nprefilter=" + prefilter +
           "\nlayers=sky\n[light]\ntype=spherical_harmonics\nlayers=sky\n" + sky;
}

// The float faces of level 0 (the first six outputs) and the SH output's coefficients.
struct TRendered {
    std::unique_ptr<TOrvel> orvel;
    TPrefilterSource source;
    TShCoefficients sh{};
};

TRendered Render(const std::string& prefilter, const char* sky = Sky) {
    std::ostringstream log;
    TRendered r;
    r.orvel = BuildProject(Definition(2, prefilter, 64, sky), log);
    TCubeFaces faces;
    for (std::size_t i = 0; i < 6; ++i) {
        TAbstractOutputLayer& face = *r.orvel->Outputs().at(i);
        face.AllocateImage();
        TAbstractOutputLayer& plain = face;
        plain.TAbstractOutputLayer::Iterate();
        faces[i] = face.Image();
    }
    r.source = BuildFilterSource(faces);
    TAbstractOutputLayer& light = *r.orvel->Outputs().back();
    light.Iterate();
    r.sh = ProjectCubeStripOnSh(light.Image());
    return r;
}

// The sky's mean over a weight, by 2^20 Fibonacci directions through the layer chain.
template <class TWeight>
void BruteForce(const TAbstractOutputLayer& output, TWeight weight, double (&rgb)[3]) {
    const std::int32_t count = 1 << 20;
    const double golden = Pi * (3 - std::sqrt(5.0));
    const PLayer first = output.LayerList().data();
    double sum[3] = {0, 0, 0}, total = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const double z = 1 - (2 * (i + 0.5)) / count;
        const double r = std::sqrt(1 - z * z);
        const double l[3] = {r * std::cos(golden * i), r * std::sin(golden * i), z};
        const double w = weight(l);
        if (w <= 0) {
            continue;
        }
        TColorFPRec color;
        (*first)->Sample(
            first + 1,
            TVector3f{static_cast<float>(l[0]), static_cast<float>(l[1]), static_cast<float>(l[2])},
            color);
        sum[0] += static_cast<double>(color.R) * w;
        sum[1] += static_cast<double>(color.G) * w;
        sum[2] += static_cast<double>(color.B) * w;
        total += w;
    }
    for (std::size_t c = 0; c < 3; ++c) {
        rgb[c] = sum[c] / total;
    }
}

struct TDirection {
    const char* label;
    double x, y, z;
};
const TDirection Directions[] = {
    {"Zenith", 0, 1, 0},          {"Nadir", 0, -1, 0},  {"Ahead", 0, 0, -1},
    {"FaceEdge", 1, 0.999, 0},    {"Corner", -1, 1, 1}, {"Low", 0.3, 0.05, -0.9},
    {"BelowEdge", -1, -0.4, 1.0},
};

double Dot(const double (&a)[3], const double (&b)[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Unit(const TDirection& d, double (&n)[3]) {
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    n[0] = d.x / length;
    n[1] = d.y / length;
    n[2] = d.z / length;
}

TEST(Prefilter, GgxTexelsMatchTheLobeIntegral) {
    const TRendered r = Render("ggx");
    const TAbstractOutputLayer& output = *r.orvel->Outputs().at(0);
    double worst = 0;
    for (const double roughness : {0.25, 0.5, 0.75, 1.0}) {
        const double alpha2 = std::pow(roughness, 4);
        for (const TDirection& d : Directions) {
            SCOPED_TRACE(std::string(d.label) + " at roughness " + std::to_string(roughness));
            double n[3];
            Unit(d, n);
            double ours[3], brute[3];
            FpClear();
            PrefilterTexel(r.source, TPrefilter::pfGgx, roughness, 1024, n, ours);
            EXPECT_FALSE(FpFaulted());
            // D(h) (n . l) over the directions above the texel's plane, h halfway to n.
            BruteForce(
                output,
                [&](const double(&l)[3]) {
                    const double nl = Dot(n, l);
                    if (nl <= 0) {
                        return 0.0;
                    }
                    double h[3] = {n[0] + l[0], n[1] + l[1], n[2] + l[2]};
                    const double hl = std::sqrt(Dot(h, h));
                    const double nh = Dot(n, h) / hl;
                    const double q = nh * nh * (alpha2 - 1) + 1;
                    return alpha2 / (Pi * q * q) * nl;
                },
                brute);
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(ours[c], brute[c], 0.02 * brute[c]) << "channel " << c;
                worst = std::fmax(worst, std::fabs(ours[c] - brute[c]) / brute[c]);
            }
        }
    }
    std::ostringstream text;
    text << worst;
    RecordProperty("largest_relative_error", text.str());
}

// The cosine-weighted mean of the sky, daylight with its step at the horizon included.
TEST(Prefilter, LambertTexelsMatchTheCosineIntegral) {
    const TRendered r = Render("lambert");
    const TAbstractOutputLayer& output = *r.orvel->Outputs().at(0);
    double worst = 0;
    for (const TDirection& d : Directions) {
        SCOPED_TRACE(d.label);
        double n[3];
        Unit(d, n);
        double ours[3], brute[3];
        PrefilterTexel(r.source, TPrefilter::pfLambert, 0, 1024, n, ours);
        BruteForce(
            output, [&](const double(&l)[3]) { return Dot(n, l); }, brute);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(ours[c], brute[c], 0.02 * brute[c]) << "channel " << c;
            worst = std::fmax(worst, std::fabs(ours[c] - brute[c]) / brute[c]);
        }
    }
    std::ostringstream text;
    text << worst;
    RecordProperty("largest_relative_error", text.str());
}

// Band 2 of the harmonics approximates the irradiance: within 3 % for a sky without a step.
TEST(Prefilter, LambertTexelsMatchTheHarmonicsIrradiance) {
    const TRendered r = Render("lambert", GradientSky);
    const TShCoefficients e = ShIrradiance(r.sh, true);
    double worst = 0;
    for (const TDirection& d : Directions) {
        SCOPED_TRACE(d.label);
        double n[3];
        Unit(d, n);
        double ours[3];
        PrefilterTexel(r.source, TPrefilter::pfLambert, 0, 1024, n, ours);
        const std::array<double, 9> y = ShBasis(n[0], n[1], n[2]);
        for (std::size_t c = 0; c < 3; ++c) {
            double sh = 0;
            for (std::size_t k = 0; k < 9; ++k) {
                sh += e[k][c] * y[k];
            }
            EXPECT_NEAR(ours[c], sh, 0.03 * sh) << "channel " << c;
            worst = std::fmax(worst, std::fabs(ours[c] - sh) / sh);
        }
    }
    std::ostringstream text;
    text << worst;
    RecordProperty("largest_relative_error", text.str());
}

// A sky of one colour comes back as that colour from every filter, everywhere: the weights sum to
// 1 and the channels stay apart. The faces are 2 x 2, so the edge and corner directions read the
// last texels of the last face and of the 1 x 1 level (under the sanitizers, a read past them
// fails).
TEST(Prefilter, OneColourSkyStaysThatColour) {
    const double colour[3] = {0.2, 0.5, 0.9};
    TCubeFaces faces;
    for (TImageData& face : faces) {
        ASSERT_TRUE(NewImage(2, 2, TImageFormat::ifA32B32G32R32F, face));
        for (std::int32_t y = 0; y < 2; ++y) {
            for (std::int32_t x = 0; x < 2; ++x) {
                SetPixelFP(face, x, y, TColorFPRec{.B = 0.9f, .G = 0.5f, .R = 0.2f, .A = 1});
            }
        }
    }
    const TPrefilterSource source = BuildFilterSource(faces);
    const TDirection corners[] = {
        {"LastCorner", -1, -1, -1}, {"FirstCorner", 1, 1, 1}, {"Edge", 0, -1, -1}};
    for (const TPrefilter kind : {TPrefilter::pfGgx, TPrefilter::pfLambert}) {
        for (const double roughness : {0.1, 0.5, 1.0}) {
            for (const auto& list :
                 {std::span<const TDirection>(Directions), std::span<const TDirection>(corners)}) {
                for (const TDirection& d : list) {
                    SCOPED_TRACE(std::string(d.label) + " at roughness " +
                                 std::to_string(roughness));
                    double n[3], rgb[3];
                    Unit(d, n);
                    PrefilterTexel(source, kind, roughness, 256, n, rgb);
                    for (std::size_t c = 0; c < 3; ++c) {
                        EXPECT_NEAR(rgb[c], colour[c], 1e-5) << "channel " << c;
                    }
                }
            }
        }
    }
}

// Texels filtered a batch at a time come out bit for bit as they do one by one: runs along a
// row that cross from one face to the next, texels at a face's corners and edges where each lane
// reads another face, short batches, and both filters at the levels whose taps read one source
// level or blend two; in eight lanes and in the runs of four that processors without AVX2 take.
TEST(Prefilter, BatchesMatchSingleTexelsBitForBit) {
    const TRendered r = Render("ggx");
    std::vector<TTexelDirection> directions;
    for (const TDirection& d : Directions) {
        directions.push_back({});
        Unit(d, directions.back().n);
    }
    const std::int32_t size = 64;
    for (std::int32_t face = 0; face < 6; ++face) {
        // The last texels of one row and the first of the next; a corner texel; a column.
        for (std::int32_t x = size - 5; x < size + 6; ++x) {
            directions.push_back({});
            CubeTexelDirection(face, x % size, x < size ? 0 : 1, size, directions.back().n);
        }
        for (std::int32_t y = 0; y < size; y += 9) {
            directions.push_back({});
            CubeTexelDirection(face, size - 1, y, size, directions.back().n);
        }
    }
    struct TCase {
        TPrefilter kind;
        double roughness;
        std::int32_t samples;
    };
    const TCase cases[] = {{TPrefilter::pfGgx, 0.05, 64},
                           {TPrefilter::pfGgx, 0.3, 256},
                           {TPrefilter::pfGgx, 1.0, 128},
                           {TPrefilter::pfLambert, 0, 100}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("roughness " + std::to_string(c.roughness));
        const TPrefilterKernel kernel =
            MakePrefilterKernel(r.source, c.kind, c.roughness, c.samples);
        for (const bool fours : {false, true}) {
            for (const std::size_t count : {directions.size(), std::size_t{1}, std::size_t{11}}) {
                std::vector<TTexelColor> batch(count);
                ApplyPrefilterKernels(r.source, kernel, std::span(directions).first(count), batch,
                                      fours);
                for (std::size_t i = 0; i < count; ++i) {
                    double single[3];
                    ApplyPrefilterKernel(r.source, kernel, directions[i].n, single);
                    for (std::size_t k = 0; k < 3; ++k) {
                        ASSERT_EQ(batch[i].rgb[k], single[k])
                            << (fours ? "runs of four, " : "") << "texel " << i << " channel " << k;
                    }
                }
            }
        }
    }
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Prefilter, SameFileAtEveryThreadCountWithItsLevelsNamed) {
    const auto dir = std::filesystem::temp_directory_path() / "orvel_prefilter_test";
    for (const char* kind : {"ggx", "lambert"}) {
        std::string reference;
        for (std::int32_t threads : {1, 2, 3}) {
            SCOPED_TRACE(std::string(kind) + " with " + std::to_string(threads) + " threads");
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            std::ostringstream log;
            auto orvel = BuildProject(Definition(threads, kind, 16) + "samples=64\n", log,
                                      (dir / "sky.ini").string());
            for (const auto& output : orvel->Outputs()) {
                output->Iterate();
                output->SaveBitmap();
                output->ReleaseImage();
            }
            const std::string file = ReadText(dir / "cube.ktx2");
            ASSERT_FALSE(file.empty());
            if (reference.empty()) {
                reference = file;
            }
            EXPECT_TRUE(file == reference);
        }
        EXPECT_NE(reference.find(std::string("orvelgen.prefilter\0", 19) + kind),
                  std::string::npos);
        EXPECT_NE(reference.find("orvelgen.roughness_per_level"), std::string::npos);
        if (std::string(kind) == "ggx") {
            EXPECT_NE(reference.find("m / (levels - 1): 0 0.25 0.5 0.75 1"), std::string::npos);
        }
    }
    std::filesystem::remove_all(dir);
}

// The marks of the console's 64-mark bar (0 to 63) that a bar's positions reach.
std::size_t MarksReached(const std::vector<float>& positions) {
    std::set<std::int32_t> marks;
    for (const float p : positions) {
        marks.insert(static_cast<std::int32_t>(std::nearbyint(p * 63.0f)));
    }
    return marks.size();
}

// Filtering advances the bar as rows of texels finish: every bar of a prefiltered output starts
// empty, never goes back, ends full and, down to faces of 4 x 4 texels (smaller faces hold fewer
// texels than the bar has marks), draws all 64 marks one by one. Lambert's level 0 is filtered
// in a bar of its own after its faces are rendered. The bars are the same at every thread count.
TEST(Prefilter, BarsFillAsRowsOfTexelsFinish) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orvel_prefilter_bars_" + std::to_string(getpid()));
    for (const char* kind : {"ggx", "lambert"}) {
        const bool lambert = std::string(kind) == "lambert";
        std::vector<testing_support::TBarRecorder::TBar> reference;
        for (std::int32_t threads : {1, 2}) {
            SCOPED_TRACE(std::string(kind) + " with " + std::to_string(threads) + " threads");
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            std::ostringstream log;
            testing_support::TBarRecorder orvel(Definition(threads, kind, 16) + "samples=16\n", log,
                                                (dir / "sky.ini").string());
            ASSERT_TRUE(orvel.Execute());
            // Five levels (16 to 1 texels), lambert's own bar after level 0, the harmonics.
            ASSERT_EQ(orvel.bars.size(), lambert ? 7u : 6u);
            for (std::size_t i = 0; i < orvel.bars.size(); ++i) {
                const auto& bar = orvel.bars[i];
                SCOPED_TRACE(bar.line);
                ASSERT_FALSE(bar.positions.empty());
                EXPECT_EQ(bar.positions.front(), 0.0f);
                EXPECT_EQ(bar.positions.back(), 1.0f);
                EXPECT_TRUE(std::is_sorted(bar.positions.begin(), bar.positions.end()));
                const std::size_t level = lambert && i >= 1 ? i - 1 : i;
                if (i + 1 < orvel.bars.size() && (16 >> level) >= 4) {
                    EXPECT_EQ(MarksReached(bar.positions), 64u);
                }
            }
            if (lambert) {
                EXPECT_EQ(orvel.bars[1].line, "Filtering level 0 of cube ...");
            }
            if (reference.empty()) {
                reference = orvel.bars;
            }
            ASSERT_EQ(orvel.bars.size(), reference.size());
            for (std::size_t i = 0; i < reference.size(); ++i) {
                EXPECT_TRUE(orvel.bars[i].positions == reference[i].positions) << i;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(Prefilter, KeysAreChecked) {
    const struct {
        const char* keys;
        const char* message;
    } cases[] = {
        {"mipmaps=1\nprefilter=blur\n",
         "[cube]:prefilter has invalid value blur! Valid values are ggx lambert"},
        {"prefilter=ggx\n", "[cube]:prefilter needs mipmaps=1!"},
        {"mipmaps=1\nprefilter=ggx\nsamples=0\n",
         "[cube]:samples must be a whole number from 1 to 65536!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::ostringstream log;
        try {
            BuildProject(std::string("[project]\noutput=cube\n[cube]\ntype=cube_map\nheight=16\n"
                                     "output_image_format=dds\nlayers=sky\n") +
                             c.keys + "[sky]\ntype=color\ncolor=1,1,1\n",
                         log);
            ADD_FAILURE() << "accepted";
        } catch (const EOrvelDie& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace orvel
