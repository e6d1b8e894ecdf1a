// What every registered kind must do, checked for each name the factories list, so a kind is
// checked the day it is registered: an input kind's SampleRun gives, bit for bit, what Sample
// gives each direction alone (the render loop takes runs, every other path single directions);
// an output kind publishes its equirectangular reference size, and an output that leaves it
// unset is stopped before any layer is sized by it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/factories.h"
#include "app/orvel.h"
#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "layers/project_fixture.h"
#include "math/fpenv.h"
#include "output/output_layer.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Pictures with detail in every pixel and, for the sprite, in alpha: written once per process.
// The strip is a 6:1 cube map, so the cube_map input reads one ordinary file.
const std::string& PictureFolder() {
    static const std::string folder = [] {
        const fs::path path =
            fs::path(testing::TempDir()) / ("orvel_kind_contract_" + std::to_string(::getpid()));
        fs::create_directories(path);
        struct TPictureShape {
            const char* file;
            std::int32_t width, height;
            TImageFormat format;
        };
        for (const TPictureShape& picture_shape :
             {TPictureShape{"panorama.png", 96, 47, TImageFormat::ifR8G8B8},
              TPictureShape{"sprite.png", 30, 14, TImageFormat::ifA8R8G8B8},
              TPictureShape{"strip.png", 96, 16, TImageFormat::ifR8G8B8}}) {
            TImageData picture;
            if (!NewImage(picture_shape.width, picture_shape.height, picture_shape.format,
                          picture)) {
                return std::string();
            }
            for (std::int32_t y = 0; y < picture.Height; ++y) {
                for (std::int32_t x = 0; x < picture.Width; ++x) {
                    const std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^
                                            static_cast<std::uint32_t>(y) * 40503u;
                    SetPixelFP(picture, x, y,
                               {static_cast<float>(h & 0xFF) / 255,
                                static_cast<float>((h >> 8) & 0xFF) / 255,
                                static_cast<float>(y) / static_cast<float>(picture.Height),
                                static_cast<float>((h >> 16) & 0xFF) / 255});
                }
            }
            if (!SaveImageToFile((path / picture_shape.file).string(), picture)) {
                return std::string();
            }
        }
        return path.string() + "/";
    }();
    return folder;
}

// The keys of a layer named "k" of each input kind, as lines of its section, plus any sections
// it needs; "@" stands for the picture folder. Every kind the factories register needs a row:
// a kind without one fails the test below until it has one.
const std::map<std::string, std::string, std::less<>> InputRows = {
    {"group",
     "layers=inner_sprite, inner_glow\nopacity=0.8\nmode=overlay\n"
     "[inner_sprite]\ntype=sprite\nbitmap=@sprite.png\nangle=80\nyaw=10\n"
     "[inner_glow]\ntype=gradient\nstart_color=0.9, 0.2, 0.1, 0.6\nend_angle=90\n"},
    {"sphere_map", "bitmap=@panorama.png\nyaw=30\npitch=10\nopacity=0.9\n"},
    {"sprite", "bitmap=@sprite.png\nangle=70\nyaw=-20\npitch=15\nmode=multiply\nopacity=0.7\n"},
    {"color", "color=0.2, 0.3, 0.4, 0.7\nmode=screen\n"},
    {"gradient", "start_color=1, 0.8, 0.5, 0.7\nend_angle=60\nyaw=40\npow=1.7\n"},
    {"daylight",
     "pitch=25\nyaw=-30\nturbidity=4\nground_color=0.3, 0.25, 0.2\n"
     "sun_color=50, 45, 40\nsun_angle=5\n"},
    {"cube_map", "bitmap=@strip.png\nyaw=15\npitch=-5\nopacity=0.85\n"},
    {"noise", "seed=3\noctaves=4\nwarp=0.3\nramp=0: 0, 0, 0.1, 0.5; 1: 1, 0.8, 0.6, 1\n"},
    {"clouds", "seed=2\ncoverage=0.5\npitch=30\nyaw=20\nopacity=0.9\n"},
    {"atmosphere", "pitch=10\nyaw=30\nscale=0.05\nopacity=0.8\n"},
    {"starfield", "seed=5\ndensity=4000\nstar_size=40\n"},
    // The place and time of the sky are project keys; this section header ends the kind's own.
    {"stars",
     "magnitude_limit=5\nstar_size=40\n"
     "[project]\ntime=2026-06-21T23:30:00+02:00\nlatitude=48.85\nlongitude=2.35\n"},
    {"moon",
     "size=30\nearthshine=0.1\n"
     "[project]\ntime=2026-06-21T23:30:00+02:00\nlatitude=48.85\nlongitude=2.35\n"},
};

std::string Expand(std::string text) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, PictureFolder());
    }
    return text;
}

// A few hundred unit directions spread over the whole sphere (a Fibonacci lattice), then the
// six axes and the poles' neighbours, where projections divide by small numbers.
std::vector<TVector3f> Directions() {
    std::vector<TVector3f> directions;
    constexpr std::int32_t N = 400;
    const double golden = Pi * (3 - std::sqrt(5.0));
    for (std::int32_t i = 0; i < N; ++i) {
        const double y = 1 - (i + 0.5) * 2 / N;
        const double r = std::sqrt(1 - y * y);
        const double phi = golden * i;
        directions.push_back({static_cast<float>(r * std::cos(phi)), static_cast<float>(y),
                              static_cast<float>(r * std::sin(phi))});
    }
    for (const TVector3f axis : {TVector3f{1, 0, 0}, TVector3f{-1, 0, 0}, TVector3f{0, 1, 0},
                                 TVector3f{0, -1, 0}, TVector3f{0, 0, 1}, TVector3f{0, 0, -1},
                                 TVector3f{1e-4f, 1, 0}, TVector3f{0, -1, 1e-4f}}) {
        directions.push_back(axis);
    }
    return directions;
}

bool SameBits(const TColorFPRec& a, const TColorFPRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(InputKindContract, EveryRegisteredKindHasARow) {
    for (const std::string& type : Words(InputLayerTypes())) {
        EXPECT_TRUE(InputRows.contains(type))
            << "input kind " << type
            << " has no row in InputRows: add one so its runs are checked against Sample";
    }
}

// At the front of a chain with nothing behind, and over a translucent layer, so both the
// kind's own colour and its blend over what lies behind are compared.
TEST(InputKindContract, SampleRunEqualsSampleBitForBit) {
    ASSERT_FALSE(PictureFolder().empty());
    const std::vector<TVector3f> directions = Directions();
    const std::vector<std::string> types = Words(InputLayerTypes());
    ASSERT_FALSE(types.empty());
    for (const std::string& type : types) {
        const auto row = InputRows.find(type);
        if (row == InputRows.end()) {
            continue;  // reported by EveryRegisteredKindHasARow
        }
        SCOPED_TRACE(type);
        TTestProject project("[alone]\nlayers=k\n[over]\nlayers=k, back\n[k]\ntype=" + type + "\n" +
                             Expand(row->second) +
                             "[back]\ntype=gradient\nstart_color=0.1, 0.6, 0.3, 0.5\n"
                             "end_color=0.7, 0.1, 0.9, 0.9\nend_angle=120\npitch=40\n");
        for (const char* list_name : {"alone", "over"}) {
            SCOPED_TRACE(list_name);
            const TLayerArray list = project.List(list_name);
            const PLayer first = list.data();
            std::int32_t mismatches = 0;
            for (std::size_t start = 0; start < directions.size(); start += SampleRunLength) {
                const auto count = static_cast<std::int32_t>(
                    std::min<std::size_t>(SampleRunLength, directions.size() - start));
                TColorFPRec run[SampleRunLength];
                SampleRun(first, directions.data() + start, count, run);
                for (std::int32_t i = 0; i < count; ++i) {
                    const TVector3f& v = directions[start + static_cast<std::size_t>(i)];
                    TColorFPRec alone;
                    (*first)->Sample(first + 1, v, alone);
                    if (!SameBits(run[i], alone) && ++mismatches <= 3) {
                        ADD_FAILURE() << "direction " << v.x << ", " << v.y << ", " << v.z
                                      << ": run " << run[i].R << " " << run[i].G << " " << run[i].B
                                      << " " << run[i].A << ", alone " << alone.R << " " << alone.G
                                      << " " << alone.B << " " << alone.A;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// The smallest keys that build each output kind; every registered kind needs a row.
const std::map<std::string, std::string, std::less<>> OutputRows = {
    {"sphere_map", "height=16\n"},
    {"q3_cube_map", "height=16\n"},
    {"gzdoom_sky", ""},
    {"cube_map", "height=16\n"},
    {"view", "width=32\nheight=16\n"},
    {"spherical_harmonics", "samples=4\n"},
};

// A sprite sized in pixels is measured against the reference size of the output that lists
// it, so each kind must publish one; building the kind alone shows it does.
TEST(OutputKindContract, EveryRegisteredKindPublishesItsReferenceSize) {
    const std::vector<std::string> types = Words(OutputLayerTypes());
    ASSERT_FALSE(types.empty());
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        const auto row = OutputRows.find(type);
        if (row == OutputRows.end()) {
            ADD_FAILURE() << "output kind " << type << " has no row in OutputRows";
            continue;
        }
        std::ostringstream log;
        std::unique_ptr<TOrvel> orvel;
        ASSERT_NO_THROW(orvel = TOrvel::FromText("[project]\noutput=out\n[out]\ntype=" + type +
                                                     "\n" + row->second +
                                                     "layers=c\n[c]\ntype=color\ncolor=1,1,1\n",
                                                 log, true))
            << log.str();
        EXPECT_GT(orvel->equwidth, 0);
        EXPECT_GT(orvel->equheight, 0);
    }
}

// A kind that forgets to publish the size: its ParseDimensions sets the picture's size only.
class TForgetfulOutput final : public TAbstractOutputLayer {
public:
    using TAbstractOutputLayer::TAbstractOutputLayer;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override {
        w = 8;
        h = 4;
    }
    void BitmapToProjectVector(float, float, TVector3f& vector) const override {
        vector = ForwardVector;
    }
    float VectorToPixelConeWidth(const TVector3f&) const override { return 0.1f; }
};

TEST(OutputKindContract, AnOutputThatLeavesTheSizeUnsetFaults) {
    std::ostringstream log;
    auto orvel = TOrvel::FromText(
        "[out]\nlayers=s\n[s]\ntype=sprite\nbitmap=" + PictureFolder() + "sprite.png\n", log,
        false);
    // As if an earlier output had published its size: it must not reach this output's sprite.
    orvel->equwidth = 4096;
    orvel->equheight = 2048;
    TForgetfulOutput output("out", *orvel);
    try {
        output.Construct();
        ADD_FAILURE() << "Construct returned";
    } catch (const EOrvelFault& fault) {
        EXPECT_EQ(fault.type, "EContractError");
        EXPECT_STREQ(fault.what(),
                     "Output [out] did not publish its equirectangular reference size");
    }
    // Stopped before the layer list was built: the sprite never saw a size.
    EXPECT_EQ(orvel->FindLayer("s"), nullptr);
}

}  // namespace
}  // namespace orvel
