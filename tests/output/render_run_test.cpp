// The render loop takes the pixels of a row in runs, stage by stage, when the chain starts with
// picture layers. Every pixel must come out exactly as sampling it on its own gives it, and a run
// in which some pixel faults must end the render, or paint magenta in debug mode, exactly where
// pixel-by-pixel sampling would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "math/fpenv.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::BuildProject;

// A panorama and a sprite with detail in every pixel, written once per test process.
const std::string& PictureFolder() {
    static const std::string folder = [] {
        const fs::path path =
            fs::path(testing::TempDir()) / ("orvel_render_run_" + std::to_string(::getpid()));
        fs::create_directories(path);
        TImageData panorama;
        TImageData sprite;
        if (!NewImage(96, 47, TImageFormat::ifR8G8B8, panorama) ||
            !NewImage(30, 14, TImageFormat::ifA8R8G8B8, sprite)) {
            return std::string();
        }
        for (TImageData* picture : {&panorama, &sprite}) {
            for (std::int32_t y = 0; y < picture->Height; ++y) {
                for (std::int32_t x = 0; x < picture->Width; ++x) {
                    const std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^
                                            static_cast<std::uint32_t>(y) * 40503u;
                    SetPixelFP(*picture, x, y,
                               {static_cast<float>(h & 0xFF) / 255,
                                static_cast<float>((h >> 8) & 0xFF) / 255,
                                static_cast<float>(y) / static_cast<float>(picture->Height),
                                static_cast<float>((h >> 16) & 0xFF) / 255});
                }
            }
        }
        if (!SaveImageToFile((path / "panorama.png").string(), panorama) ||
            !SaveImageToFile((path / "sprite.png").string(), sprite)) {
            return std::string();
        }
        return path.string() + "/";
    }();
    return folder;
}

// The colour of pixel (x, y) of an output sampled on its own, through the public chain, and
// whether sampling it raised a fault.
bool SamplePixel(const TAbstractOutputLayer& output, std::int32_t x, std::int32_t y,
                 TColorFPRec& color) {
    FpClear();
    TVector3f vector;
    output.BitmapToProjectVector(static_cast<float>(x), static_cast<float>(y), vector);
    output.VectorToPixelConeWidth(vector);
    const PLayer first = output.LayerList().data();
    color = TColorFPRec{};
    (*first)->Sample(first + 1, vector, color);
    const bool faulted = FpFaulted();
    FpClear();
    return faulted;
}

bool SameBits(const TColorFPRec& a, const TColorFPRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Float outputs keep every bit of a sampled colour, so nothing is hidden by rounding to bytes.
TEST(RenderRun, EveryPixelAsSampledOnItsOwn) {
    ASSERT_FALSE(PictureFolder().empty());
    const std::string sprite = "bitmap=" + PictureFolder() + "sprite.png\n";
    const std::string panorama = "bitmap=" + PictureFolder() + "panorama.png\n";
    // Widths that are not whole runs; every kind of layer at the front, in the middle and at the
    // back of a chain, and groups within groups. The nested output starts with a group of
    // opacity below 1 over translucent layers, and holds another such group, so both opacities
    // show in the result.
    const std::string definition =
        "[project]\noutput=wide, cube, doom, bare, nested\n"
        "[wide]\ntype=sphere_map\nhdr=1\nheight=41\nsphere_width=150\nlayers=moon, moon2, pano, "
        "glow\n"
        "[cube]\ntype=q3_cube_map\nhdr=1\nheight=37\nlayers=moon, pano, both\n"
        "[doom]\ntype=gzdoom_sky\nhdr=1\nlayers=glow, moon, pano\n"
        "[bare]\ntype=sphere_map\nhdr=1\nheight=30\nlayers=moon2, moon\n"
        "[nested]\ntype=sphere_map\nhdr=1\nheight=20\nlayers=pictures, glow, base\n"
        "[pictures]\ntype=group\nopacity=0.8\nmode=overlay\nlayers=moon2, both, pano\n"
        "[moon]\ntype=sprite\n" +
        sprite +
        "angle=70\nyaw=-20\npitch=15\nmode=multiply\nopacity=0.7\n"
        "[moon2]\ntype=sprite\n" +
        sprite +
        "angle=50\nyaw=60\npitch=-10\nroll=25\nmode=screen\n"
        "[pano]\ntype=sphere_map\n" +
        panorama +
        "yaw=30\npitch=10\nopacity=0.9\n"
        "[glow]\ntype=gradient\nstart_color=1, 0.8, 0.5, 0.7\nend_angle=60\nyaw=40\n"
        "[both]\ntype=group\nopacity=0.6\nlayers=glow, base\n"
        "[base]\ntype=color\ncolor=0.2, 0.3, 0.4\n";
    std::ostringstream log;
    auto orvel = BuildProject(definition, log);
    ASSERT_EQ(orvel->Outputs().size(), 10u);  // a cube map is six outputs
    for (const auto& output : orvel->Outputs()) {
        SCOPED_TRACE(output->FileName());
        output->Iterate();
        const TImageData& image = output->Image();
        std::int32_t mismatches = 0;
        for (std::int32_t y = 0; y < image.Height; ++y) {
            for (std::int32_t x = 0; x < image.Width; ++x) {
                TColorFPRec expected;
                ASSERT_FALSE(SamplePixel(*output, x, y, expected));
                const TColorFPRec stored = GetPixelFP(image, x, y);
                if (!SameBits(stored, expected) && ++mismatches <= 3) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << stored.R << " "
                                  << stored.G << " " << stored.B << " " << stored.A
                                  << " instead of " << expected.R << " " << expected.G << " "
                                  << expected.B << " " << expected.A;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Huge channels overflow while the layers behind a sprite are sampled, in the lower part of the
// sky only: some runs fault in a few of their pixels, others in none.
std::string Overflowing(const std::string& project) {
    return "[project]\n" + project +
           "\n[sky]\nhdr=1\nheight=40\nsphere_width=100\nlayers=moon, hot, base\n"
           "[moon]\ntype=sprite\nbitmap=" +
           PictureFolder() +
           "sprite.png\nangle=80\npitch=-30\n"
           "[hot]\ntype=gradient\nmode=multiply\nstart_color=1e30,1e30,1e30\nend_color=0,0,0,0\n"
           "start_angle=0\nend_angle=90\npitch=-60\n"
           "[base]\ntype=color\ncolor=1e30,0,0\n";
}

TEST(RenderRun, DebugModePaintsExactlyTheFaultingPixels) {
    ASSERT_FALSE(PictureFolder().empty());
    std::ostringstream log;
    auto orvel = BuildProject(Overflowing("debug=1"), log);
    TAbstractOutputLayer& output = *orvel->Outputs().at(0);
    output.Iterate();
    const TImageData& image = output.Image();
    std::int32_t faulted = 0;
    for (std::int32_t y = 0; y < image.Height; ++y) {
        for (std::int32_t x = 0; x < image.Width; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            TColorFPRec expected;
            if (SamplePixel(output, x, y, expected)) {
                expected = TColorFPRec{1, 0, 1, 1};
                ++faulted;
            }
            ASSERT_TRUE(SameBits(GetPixelFP(image, x, y), expected));
        }
    }
    // Neither all nor none: the runs mix faulting and sound pixels.
    EXPECT_GT(faulted, 0);
    EXPECT_LT(faulted, image.Width * image.Height / 2);
}

TEST(RenderRun, AFaultEndsTheRenderOutsideDebugMode) {
    ASSERT_FALSE(PictureFolder().empty());
    std::ostringstream log;
    auto orvel = BuildProject(Overflowing(""), log);
    EXPECT_THROW(orvel->Outputs().at(0)->Iterate(), EOrvelFault);
    FpClear();
}

}  // namespace
}  // namespace orvel
