#include <gtest/gtest.h>

#include "layers/moon_layer.h"
#include "layers/stars_layer.h"

namespace orvel {
namespace {

TEST(StarsLayer, ColoursAirMassAndMoonlightAgainstPublishedFigures) {
    // The Planckian locus at 6504 K lies within 0.003 of D65's chromaticity, sRGB's white.
    const TSpotColor white = BlackBodyColor(6504);
    EXPECT_NEAR(white.r, 1, 0.05);
    EXPECT_NEAR(white.g, 1, 0.05);
    EXPECT_NEAR(white.b, 1, 0.05);
    // Red stars are red, blue stars blue, and every colour has luminance 1.
    const TSpotColor red = BlackBodyColor(BallesterosKelvin(1.6));
    const TSpotColor blue = BlackBodyColor(BallesterosKelvin(-0.3));
    EXPECT_GT(red.r, red.b * 2);
    EXPECT_GT(blue.b, blue.r);
    for (const TSpotColor& c : {white, red, blue}) {
        EXPECT_NEAR(0.2126 * static_cast<double>(c.r) + 0.7152 * static_cast<double>(c.g) +
                        0.0722 * static_cast<double>(c.b),
                    1, 1e-5);
    }
    // Ballesteros (2012): the Sun, B-V 0.656, at 5778 K within about 2%.
    EXPECT_NEAR(BallesterosKelvin(0.656), 5778, 120);
    // Kasten and Young (1989): 1 at the zenith, 2 at 30 degrees, 37.92 at the horizon.
    EXPECT_NEAR(AirMass(90), 1, 1e-3);
    EXPECT_NEAR(AirMass(30), 1.995, 0.01);
    EXPECT_NEAR(AirMass(0), 37.92, 0.05);
    // Moonlight: 0.25 lux full at the mean distance; a quarter Moon (90 degrees) about a tenth.
    EXPECT_NEAR(MoonIlluminanceLux(0, 384400), 0.25, 1e-12);
    EXPECT_NEAR(MoonIlluminanceLux(90, 384400) / 0.25, 0.0866, 0.005);
}

}  // namespace
}  // namespace orvel
