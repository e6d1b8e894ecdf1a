// The encode stage's keys through whole runs: the automatic exposure against a log-average
// computed here, half clamping, the alpha and colour labels of cube files read from their bytes,
// alpha kept in [0, 1] in float files, dither on prefiltered levels against their float twin, the
// same files at every thread count, and the keys' errors.
#include "output/pixel_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

struct TRunDir {
    std::filesystem::path dir;
    TRunDir() {
        dir = std::filesystem::temp_directory_path() /
              ("orvel_encode_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    ~TRunDir() { std::filesystem::remove_all(dir); }
    // Runs `body` (sections after [project]) writing into the folder; returns the log.
    std::string Run(const std::string& project, const std::string& body) const {
        std::ostringstream log;
        auto orvel = BuildProject("[project]\noutput_path=" + dir.string() + "\n" + project + body,
                                  log, (dir / "sky.ini").string());
        EXPECT_TRUE(orvel->Execute()) << log.str();
        return log.str();
    }
    std::vector<std::uint8_t> Bytes(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        EXPECT_TRUE(in.good()) << name;
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

std::uint32_t Word(const std::vector<std::uint8_t>& d, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 4; i-- > 0;) {
        word = word << 8 | d.at(at + i);
    }
    return word;
}

TEST(Exposure, AutoThroughARunScalesTheSkyToMiddleGrey) {
    // A sky of grey 0.045: two stops below 0.18.
    TRunDir run;
    const std::string log = run.Run("output=sky\noutput_image_format=pfm\n",
                                    "[sky]\nheight=8\nhdr=1\nexposure=auto\nlayers=c\n"
                                    "[c]\ntype=color\ncolor=0.045,0.045,0.045\n");
    EXPECT_NE(log.find("Exposure auto: 2 stops"), std::string::npos) << log;
    TImageData picture;
    ASSERT_TRUE(LoadImageFromFile((run.dir / "sky.pfm").string(), picture));
    EXPECT_NEAR(std::log2(static_cast<double>(GetPixelFP(picture, 3, 3).G) / 0.18), 0.0, 0.01);
}

TEST(Exposure, AutoOnAKnownPictureMatchesTheComputedStops) {
    // Opaque pixels of 0.01 and 0.64 in equal numbers and transparent ones that must not count.
    TImageData picture;
    ASSERT_TRUE(NewImage(8, 4, TImageFormat::ifA32B32G32R32F, picture));
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            const float v = y < 2 ? 0.01f : 0.64f;
            SetPixelFP(picture, x, y,
                       x < 6 ? TColorFPRec{.B = v, .G = v, .R = v, .A = 1}
                             : TColorFPRec{.B = 5, .G = 5, .R = 5, .A = 0});
        }
    }
    double average = 0;
    const double stops = TPixelEncoding::AutoExposure(picture, average);
    EXPECT_NEAR(average, 0.08, 1e-6);  // sqrt(0.01 * 0.64)
    EXPECT_NEAR(stops, std::log2(0.18 / 0.08), 0.01);
}

TEST(Transfer, SrgbEncodingStaysWithinAQuarterOfASixteenBitStepOfTheStandardCurve) {
    // The IEC 61966-2-1 curve in double precision, written out here. Every float from 2^-12 to
    // 4 in relative steps of 1/512: across the linear segment, the table's octave edges and
    // beyond its end, where a wrong entry or interpolation shows at once.
    double worst = 0;
    float worst_at = 0;
    for (float x = 1.0f / 4096; x < 4.0f; x = std::nextafter(x * (1.0f + 1.0f / 512), 8.0f)) {
        const double v = static_cast<double>(x);
        const double expected = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        const double error =
            std::fabs(static_cast<double>(TPixelEncoding::SrgbEncode(x)) - expected);
        if (error > worst) {
            worst = error;
            worst_at = x;
        }
    }
    EXPECT_LT(worst, 0.25 / 65535) << "at " << worst_at;
    EXPECT_EQ(TPixelEncoding::SrgbEncode(0.0f), 0.0f);
    EXPECT_EQ(TPixelEncoding::SrgbEncode(-1.0f), 0.0f);
    EXPECT_NEAR(TPixelEncoding::SrgbEncode(1.0f), 1.0f, 1e-6f);
}

TEST(HalfClamp, ValuesBeyondTheLargestHalfAreStoredAsIt) {
    TRunDir run;
    const std::string log =
        run.Run("output=sky\noutput_image_format=exr\n",
                "[sky]\nheight=4\nhdr=1\nhalf=1\nlayers=c\n[c]\ntype=color\ncolor=1e6,-1e6,7\n");
    TImageData loaded;
    ASSERT_TRUE(LoadImageFromFile((run.dir / "sky.exr").string(), loaded));
    const TColorFPRec p = GetPixelFP(loaded, 1, 1);
    EXPECT_EQ(p.R, 65504.0f);
    EXPECT_EQ(p.G, -65504.0f);
    EXPECT_EQ(p.B, 7.0f);
    const std::string line =
        "[sky]:half: values beyond 65504 are stored as 65504, the largest half";
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "reported once";
}

TEST(CubeLabels, PremultipliedUnlessStraightAndSrgbForSrgbBytes) {
    TRunDir run;
    const std::string body =
        "[c]\ntype=color\ncolor=0.2,0.4,0.6,1\n"
        "[k8]\ntype=cube_map\nheight=16\noutput_image_format=ktx2\nlayers=c\n"
        "[k8s]\ntype=cube_map\nheight=16\noutput_image_format=ktx2\nstraight_alpha=1\nlayers=c\n"
        "[df]\ntype=cube_map\nheight=16\nhdr=1\noutput_image_format=dds\nlayers=c\n"
        "[dfs]\ntype=cube_map\nheight=16\nhdr=1\nstraight_alpha=1\noutput_image_format=dds\n"
        "layers=c\n"
        "[d8]\ntype=cube_map\nheight=16\noutput_image_format=dds\ntransfer=srgb\nlayers=c\n"
        "[d8l]\ntype=cube_map\nheight=16\noutput_image_format=dds\ntransfer=srgb\nsrgb=0\n"
        "layers=c\n"
        "[k8t]\ntype=cube_map\nheight=16\noutput_image_format=ktx2\ntransfer=srgb\nlayers=c\n";
    run.Run("output=k8,k8s,df,dfs,d8,d8l,k8t\n", body);
    // KTX2: the data format descriptor's flags byte, 11 bytes into its basic block.
    const auto ktx_flags = [&](const std::string& name) {
        const std::vector<std::uint8_t> d = run.Bytes(name);
        return d.at(Word(d, 48) + 4 + 11);
    };
    EXPECT_EQ(ktx_flags("k8.ktx2"), 1) << "KHR_DF_FLAG_ALPHA_PREMULTIPLIED";
    EXPECT_EQ(ktx_flags("k8s.ktx2"), 0);
    // DDS: the extended header's miscFlags2 (alpha mode) 16 bytes into it, after 128 bytes.
    const std::vector<std::uint8_t> df = run.Bytes("df.dds"), dfs = run.Bytes("dfs.dds");
    EXPECT_EQ(Word(df, 128 + 16), 2u) << "DDS_ALPHA_MODE_PREMULTIPLIED";
    EXPECT_EQ(Word(dfs, 128 + 16), 1u) << "DDS_ALPHA_MODE_STRAIGHT";
    // transfer=srgb: R8G8B8A8_UNORM_SRGB in DDS, R8G8B8A8_SRGB in KTX2; srgb=0 keeps the
    // legacy 8-bit header, which has no sRGB format.
    const std::vector<std::uint8_t> d8 = run.Bytes("d8.dds"), d8l = run.Bytes("d8l.dds");
    EXPECT_EQ(Word(d8, 84), 0x30315844u) << "DX10";
    EXPECT_EQ(Word(d8, 128), 29u);
    EXPECT_NE(Word(d8l, 84), 0x30315844u);
    EXPECT_EQ(Word(run.Bytes("k8t.ktx2"), 12), 43u);
    // The stored bytes are the sRGB encoding of the colour, R first.
    const std::size_t texel = 128 + 20;
    EXPECT_NEAR(d8.at(texel), 255 * (1.055 * std::pow(0.2, 1 / 2.4) - 0.055), 1.0);
    EXPECT_NEAR(d8.at(texel + 2), 255 * (1.055 * std::pow(0.6, 1 / 2.4) - 0.055), 1.0);
}

TEST(FloatAlpha, StaysWithinZeroAndOneInFloatFiles) {
    TRunDir run;
    run.Run("output=sky\noutput_image_format=exr\n",
            "[sky]\nheight=4\nhdr=1\nlayers=c\n[c]\ntype=color\ncolor=0.5,0.5,0.5,1.5\n");
    TImageData loaded;
    ASSERT_TRUE(LoadImageFromFile((run.dir / "sky.exr").string(), loaded));
    EXPECT_EQ(GetPixelFP(loaded, 1, 1).A, 1.0f);
}

TEST(Encoding, SameFilesAtEveryThreadCount) {
    TRunDir run;
    const std::string body =
        "[sky]\nheight=64\nexposure=auto\ntonemap=agx\ntransfer=srgb\ndither=1\nlayers=day\n"
        "[cube]\ntype=cube_map\nheight=16\noutput_image_format=ktx2\nmipmaps=1\n"
        "prefilter=ggx\nsamples=16\nexposure=1.5\ntonemap=aces\ntransfer=srgb\ndither=1\n"
        "layers=day\n"
        "[day]\ntype=daylight\npitch=15\nscale=0.05\n";
    std::vector<std::uint8_t> first_sky, first_cube;
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        run.Run(
            "output=sky,cube\noutput_image_format=png\nthreads=" + std::to_string(threads) + "\n",
            body);
        const std::vector<std::uint8_t> sky = run.Bytes("sky.png"), cube = run.Bytes("cube.ktx2");
        if (first_sky.empty()) {
            first_sky = sky;
            first_cube = cube;
        }
        EXPECT_TRUE(sky == first_sky);
        EXPECT_TRUE(cube == first_cube);
    }
}

// Each 8 x 8 block's mean of R, G and B (limited to 0..1, what 8 bits hold) over the six faces
// of `level` of a KTX2 cube file, read from its level index: RGBA8 or RGBA32F texels.
std::vector<double> CubeBlockMeans(const std::vector<std::uint8_t>& d, std::uint32_t level) {
    const std::uint32_t format = Word(d, 12), width = Word(d, 20), levels = Word(d, 40);
    const bool floats = format == 109;  // VK_FORMAT_R32G32B32A32_SFLOAT
    // VK_FORMAT_R8G8B8A8_UNORM or _SRGB (the label alone differs)
    EXPECT_TRUE(floats || format == 37 || format == 43) << format;
    const std::size_t texel = floats ? 16 : 4;
    const auto channel = [&](std::size_t at) {
        if (!floats) {
            return d.at(at) / 255.0;
        }
        float v = 0;
        const std::uint32_t bits = Word(d, at);
        std::memcpy(&v, &bits, sizeof v);
        return std::clamp(static_cast<double>(v), 0.0, 1.0);
    };
    std::vector<double> means;
    EXPECT_LT(level, levels);
    const std::size_t size = width >> level;              // a multiple of 8 on the levels measured
    const std::size_t offset = Word(d, 80 + 24 * level);  // below 4 GiB here
    for (std::size_t face = 0; face < 6; ++face) {
        const std::size_t base = offset + face * size * size * texel;
        for (std::size_t by = 0; by + 8 <= size; by += 8) {
            for (std::size_t bx = 0; bx + 8 <= size; bx += 8) {
                double sum[3] = {0, 0, 0};
                for (std::size_t y = by; y < by + 8; ++y) {
                    for (std::size_t x = bx; x < bx + 8; ++x) {
                        for (std::size_t c = 0; c < 3; ++c) {
                            sum[c] += channel(base + (y * size + x) * texel + c * (floats ? 4 : 1));
                        }
                    }
                }
                for (const double v : sum) {
                    means.push_back(v / 64);
                }
            }
        }
    }
    return means;
}

TEST(Dither, PrefilteredEightBitLevelsComeAtLeastThreeTimesCloserToTheirFloatTwin) {
    // A dim, smooth sky: 8-bit steps band it visibly on every prefiltered level.
    TRunDir run;
    const std::string cube =
        "type=cube_map\nheight=64\noutput_image_format=ktx2\nmipmaps=1\nprefilter=ggx\n"
        "samples=16\nlayers=sky\n";
    run.Run("output=plain,dithered,twin\n",
            "[plain]\n" + cube + "[dithered]\ndither=1\n" + cube + "[twin]\nhdr=1\n" + cube +
                "[sky]\ntype=gradient\nstart_color=0.05,0.08,0.16\nend_color=0.12,0.1,0.08\n"
                "end_angle=180\npitch=90\n");
    const std::vector<std::uint8_t> twin = run.Bytes("twin.ktx2"), plain = run.Bytes("plain.ktx2"),
                                    dithered = run.Bytes("dithered.ktx2");
    // Levels 64 down to 16 (roughness 0 to 1/3): each on its own, so that a level left
    // undithered cannot hide behind the others. The 8 x 8 level holds a single block per face.
    for (std::uint32_t level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        const std::vector<double> truth = CubeBlockMeans(twin, level);
        const auto rms = [&](const std::vector<double>& a) {
            EXPECT_EQ(a.size(), truth.size());
            double sum = 0;
            for (std::size_t i = 0; i < a.size() && i < truth.size(); ++i) {
                sum += (a[i] - truth[i]) * (a[i] - truth[i]);
            }
            return std::sqrt(sum / static_cast<double>(a.size()));
        };
        const double plain_rms = rms(CubeBlockMeans(plain, level));
        const double dithered_rms = rms(CubeBlockMeans(dithered, level));
        std::printf("level %u block-average RMS error: %.6f plain, %.6f dithered (%.1f times)\n",
                    level, plain_rms, dithered_rms, plain_rms / dithered_rms);
        EXPECT_GT(plain_rms, 0.0);
        EXPECT_LE(dithered_rms * 3.0, plain_rms);
    }
}

TEST(Encoding, KeysEchoedAndWrongValuesRefused) {
    struct TCase {
        std::string keys;
        std::string expected;
    };
    const TCase cases[] = {
        {"tonemap=filmic\n",
         "[sky]:tonemap has invalid value filmic! Valid values are none reinhard aces agx "
         "neutral"},
        {"transfer=gamma\n",
         "[sky]:transfer has invalid value gamma! Valid values are linear srgb"},
        {"exposure=25\n",
         "[sky]:exposure has invalid value 25! Valid values are auto and numbers of stops from "
         "-24 to 24."},
        {"exposure=bright\n",
         "[sky]:exposure has invalid value bright! Valid values are auto and numbers of stops "
         "from -24 to 24."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.keys);
        std::ostringstream log;
        try {
            BuildProject("[project]\noutput=sky\n[sky]\nheight=4\nlayers=c\n" + c.keys +
                             "[c]\ntype=color\ncolor=1,1,1\n",
                         log);
            ADD_FAILURE() << "accepted";
        } catch (const EOrvelDie& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
    std::ostringstream log;
    BuildProject(
        "[project]\noutput=sky\nexposure=-1.5\ntonemap=neutral\n[sky]\nheight=4\n"
        "transfer=srgb\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\n",
        log);
    EXPECT_NE(log.str().find("\nExposure -1.5 stops\nTone curve neutral\n"), std::string::npos)
        << log.str();
    EXPECT_NE(log.str().find("\n  Transfer srgb\n"), std::string::npos) << log.str();
    std::ostringstream plain;
    BuildProject("[project]\noutput=sky\n[sky]\nheight=4\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\n",
                 plain);
    EXPECT_EQ(plain.str().find("xposure"), std::string::npos);
}

}  // namespace
}  // namespace orvel
