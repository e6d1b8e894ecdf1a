// A daylight sky rendered through the real outputs: the same pixels at every thread count, each
// pixel what sampling its direction alone gives, and the panorama's zenith row carrying the
// published zenith luminance and chromaticity (read back with the sRGB standard's inverse matrix).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "math/fpenv.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// Every output kind, a sun disc brighter than 1, a ground colour and a layer behind.
std::string Definition(std::int32_t threads) {
    return "[project]\nthreads=" + std::to_string(threads) +
           "\noutput=pano, cube, doom, bytes\n"
           "[pano]\ntype=sphere_map\nhdr=1\nheight=33\nsphere_width=70\nlayers=day, back\n"
           "[cube]\ntype=q3_cube_map\nhdr=1\nheight=13\nlayers=day, back\n"
           "[doom]\ntype=gzdoom_sky\nhdr=1\nlayers=day\n"
           "[bytes]\ntype=sphere_map\nheight=21\nsphere_width=40\nlayers=day, back\n"
           "[day]\ntype=daylight\nturbidity=4.5\npitch=20\nyaw=35\nscale=0.04\n"
           "sun_color=30,27,24\nsun_angle=6\nground_color=0.2,0.15,0.1,0.6\n"
           "[back]\ntype=gradient\nstart_color=0.1,0.3,0.2\nend_angle=120\npitch=-90\n";
}

bool SameBits(const TColorFPRec& a, const TColorFPRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(DaylightRender, SamePixelsAtEveryThreadCountAsSampledAlone) {
    std::ostringstream log;
    auto reference = BuildProject(Definition(1), log);
    ASSERT_EQ(reference->Outputs().size(), 9u);  // a cube map is six outputs
    for (const auto& output : reference->Outputs()) {
        output->Iterate();
    }
    // Each pixel as its direction sampled alone gives it, through Sample rather than the runs;
    // float outputs keep every bit of it.
    std::int32_t float_outputs = 0;
    for (const auto& output : reference->Outputs()) {
        SCOPED_TRACE(output->FileName());
        const TImageData& image = output->Image();
        if (!IsFloatFormat(image.Format)) {
            continue;
        }
        ++float_outputs;
        for (std::int32_t y = 0; y < image.Height; ++y) {
            for (std::int32_t x = 0; x < image.Width; ++x) {
                TVector3f v;
                output->BitmapToProjectVector(static_cast<float>(x), static_cast<float>(y), v);
                const PLayer first = output->LayerList().data();
                TColorFPRec alone;
                (*first)->Sample(first + 1, v, alone);
                ASSERT_TRUE(SameBits(GetPixelFP(image, x, y), alone)) << "pixel " << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(float_outputs, 8);  // all but bytes
    for (std::int32_t threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        auto many = BuildProject(Definition(threads), log);
        ASSERT_EQ(many->Outputs().size(), reference->Outputs().size());
        for (std::size_t i = 0; i < many->Outputs().size(); ++i) {
            many->Outputs()[i]->Iterate();
            EXPECT_TRUE(many->Outputs()[i]->Image().Bits == reference->Outputs()[i]->Image().Bits)
                << many->Outputs()[i]->FileName();
        }
    }
}

// The top row of a panorama looks straight up: there the sky is the published zenith.
TEST(DaylightRender, PanoramaTopRowIsThePublishedZenith) {
    struct TCase {
        double turbidity, elevation;
    };
    const TCase cases[] = {{2, 30}, {3, 10}, {6, 60}, {9, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "T = " << c.turbidity << ", elevation " << c.elevation);
        std::ostringstream log;
        auto orvel = BuildProject(
            "[project]\noutput=pano\n[pano]\ntype=sphere_map\nhdr=1\nheight=9\nsphere_width=16\n"
            "layers=day\n[day]\ntype=daylight\nturbidity=" +
                std::to_string(c.turbidity) + "\npitch=" + std::to_string(c.elevation) +
                "\nyaw=-60\nscale=0.03\n",
            log);
        TAbstractOutputLayer& pano = *orvel->Outputs().at(0);
        pano.Iterate();
        const double theta_s = (90 - c.elevation) * Pi / 180;
        const double chi = (4.0 / 9 - c.turbidity / 120) * (Pi - 2 * theta_s);
        const double zenith_luminance =
            (4.0453 * c.turbidity - 4.9710) * std::tan(chi) - 0.2155 * c.turbidity + 2.4192;
        const double t = c.turbidity;
        const double s = theta_s;
        const double xz = t * t * (0.00166 * s * s * s - 0.00375 * s * s + 0.00209 * s) +
                          t * (-0.02903 * s * s * s + 0.06377 * s * s - 0.03202 * s + 0.00394) +
                          (0.11693 * s * s * s - 0.21196 * s * s + 0.06052 * s + 0.25886);
        const double yz = t * t * (0.00275 * s * s * s - 0.00610 * s * s + 0.00317 * s) +
                          t * (-0.04214 * s * s * s + 0.08970 * s * s - 0.04153 * s + 0.00516) +
                          (0.15346 * s * s * s - 0.26756 * s * s + 0.06670 * s + 0.26688);
        for (std::int32_t x = 0; x < 16; x += 5) {
            const TColorFPRec p = GetPixelFP(pano.Image(), x, 0);
            const auto r = static_cast<double>(p.R);
            const auto g = static_cast<double>(p.G);
            const auto b = static_cast<double>(p.B);
            const double X = 0.4124 * r + 0.3576 * g + 0.1805 * b;
            const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const double Z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
            EXPECT_NEAR(Y / (zenith_luminance * 0.03), 1, 0.005);
            EXPECT_NEAR(X / (X + Y + Z), xz, 0.002);
            EXPECT_NEAR(Y / (X + Y + Z), yz, 0.002);
        }
    }
}

}  // namespace
}  // namespace orvel
