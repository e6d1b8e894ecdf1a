// Panoramas from the high dynamic range formats render like the same floats from PFM: exactly
// from OpenEXR, within RGBE's precision (1 % of the largest value) from Radiance HDR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "imagefile/image_data.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// A panorama with a bright spot far above 1 on a dim sky.
TImageData Panorama() {
    // 64 x 32 floats. The sun peaks at x 20, y 10, where 50 / (1 + 0) adds 50, giving R 50.1 and G
    // 50.3. Blue rises from 0.6 in the top row to 0.6 + 31 / 64 in the bottom one.
    TImageData image;
    EXPECT_TRUE(NewImage(64, 32, TImageFormat::ifA32B32G32R32F, image));
    for (std::int32_t y = 0; y < 32; ++y) {
        for (std::int32_t x = 0; x < 64; ++x) {
            const float dx = static_cast<float>(x - 20), dy = static_cast<float>(y - 10);
            const float sun = 50.0f / (1.0f + dx * dx + dy * dy);
            SetPixelFP(image, x, y,
                       TColorFPRec{.B = 0.6f + static_cast<float>(y) / 64.0f,
                                   .G = 0.3f + sun,
                                   .R = 0.1f + sun,
                                   .A = 1.0f});
        }
    }
    return image;
}

TImageData RenderFrom(const std::filesystem::path& dir, const std::string& picture) {
    std::ostringstream log;
    auto orvel = BuildProject(
        "[sky]\nheight=24\nhdr=1\nlayers=pano\n[pano]\ntype=sphere_map\nbitmap=" + picture + "\n",
        log, (dir / "sky.ini").string());
    orvel->Outputs().at(0)->Iterate();
    return orvel->Outputs().at(0)->Image();
}

TEST(HdrInputs, PanoramasRenderLikeTheirPfmTwin) {
    // A fixed directory, emptied first so files left from an earlier run cannot be loaded.
    const auto dir = std::filesystem::temp_directory_path() / "orvel_hdr_inputs_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const TImageData panorama = Panorama();
    for (const char* name : {"pano.pfm", "pano.exr", "pano.hdr"}) {
        // The same floats, written once under each extension.
        ASSERT_TRUE(SaveImageToFile((dir / name).string(), panorama));
    }
    const TImageData pfm = RenderFrom(dir, "pano.pfm");
    // OpenEXR must reproduce the PFM render bit for bit.
    EXPECT_EQ(RenderFrom(dir, "pano.exr").Bits, pfm.Bits);
    const TImageData hdr = RenderFrom(dir, "pano.hdr");
    float largest = 0;
    for (std::int32_t y = 0; y < pfm.Height; ++y) {
        for (std::int32_t x = 0; x < pfm.Width; ++x) {
            const TColorFPRec p = GetPixelFP(pfm, x, y);
            largest = std::max({largest, p.R, p.G, p.B});
        }
    }
    // The sun must survive resampling, so the tolerance is set by it: a largest value of 50 allows
    // 0.5 per channel.
    EXPECT_GT(largest, 10.0f);
    for (std::int32_t y = 0; y < pfm.Height; ++y) {
        for (std::int32_t x = 0; x < pfm.Width; ++x) {
            const TColorFPRec a = GetPixelFP(pfm, x, y), b = GetPixelFP(hdr, x, y);
            ASSERT_NEAR(b.R, a.R, largest / 100.0f) << x << ", " << y;
            ASSERT_NEAR(b.G, a.G, largest / 100.0f) << x << ", " << y;
            ASSERT_NEAR(b.B, a.B, largest / 100.0f) << x << ", " << y;
        }
    }
    // Reached only if no ASSERT failed.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel
