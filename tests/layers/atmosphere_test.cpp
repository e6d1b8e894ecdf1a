// The atmosphere layer and the transmitted-sunlight helper against published figures: the zenith
// optical depths of the standard atmosphere (Bruneton 2017: 0.06147, 0.14195 and 0.27126 at 680,
// 550 and 440 nm, from its Rayleigh 5.802, 13.558, 33.1, Mie extinction 4.44 and ozone 0.650,
// 1.881, 0.085 x 10^-6 per metre, written out here), the zenith luminance and the diffuse share
// of daylight with the sun 30 degrees high, the sky's symmetry, and the report and errors. The
// sky radiance itself is checked against an independent path tracer by atmosphere_reference.py.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

#include "layers/atmosphere_layer.h"
#include "layers/atmosphere_model.h"
#include "layers/daylight_layer.h"
#include "layers/project_fixture.h"
#include "layers/sunlight.h"

namespace orvel {
namespace {

constexpr double Rad = Pi / 180;

// The published per-metre coefficients at 680, 550 and 440 nm.
constexpr double PublishedRayleigh[3] = {5.802e-6, 13.558e-6, 33.1e-6};
constexpr double PublishedOzone[3] = {0.650e-6, 1.881e-6, 0.085e-6};
constexpr double PublishedMieExtinction = 4.440e-6;
constexpr double PublishedTau[3] = {0.06147, 0.14195, 0.27126};

// The sRGB standard's matrix from linear sRGB to XYZ.
double Luminance(const TColorFPRec& c) {
    return 0.2126 * static_cast<double>(c.R) + 0.7152 * static_cast<double>(c.G) +
           0.0722 * static_cast<double>(c.B);
}

TVector3f Direction(double elevation, double azimuth) {
    return {static_cast<float>(std::cos(elevation * Rad) * std::sin(azimuth * Rad)),
            static_cast<float>(std::sin(elevation * Rad)),
            static_cast<float>(-std::cos(elevation * Rad) * std::cos(azimuth * Rad))};
}

std::string Atmosphere(const std::string& keys) {
    return "[out]\nlayers=sky\n[sky]\ntype=atmosphere\n" + keys;
}

TEST(AtmosphereModel, ZenithOpticalDepthsAreThePublishedOnes) {
    using namespace atmosphere;
    const TColumns c = Columns(GroundRadius, 1, DistanceToTop(GroundRadius, 1), 512);
    for (int i = 0; i < 3; ++i) {
        const double tau = PublishedRayleigh[i] * c.rayleigh + PublishedMieExtinction * c.mie +
                           PublishedOzone[i] * c.ozone;
        EXPECT_NEAR(std::exp(-tau) / std::exp(-PublishedTau[i]), 1, 1e-3) << "band " << i;
    }
    // The layer's own coefficients at the two of those wavelengths on its grid (440 and 680 nm).
    const TCoefficients k = Coefficients(TAir{});
    for (const auto& [index, band] : {std::pair{3, 2}, std::pair{15, 0}}) {
        ASSERT_EQ(Wavelength(index), band == 2 ? 440 : 680);
        EXPECT_NEAR(static_cast<double>(k.rayleigh[index]) / PublishedRayleigh[band], 1, 2e-4);
        EXPECT_NEAR(static_cast<double>(k.ozone[index]) / PublishedOzone[band], 1, 2e-3);
        EXPECT_NEAR(static_cast<double>(k.extinction_mie[index]) / PublishedMieExtinction, 1, 1e-6);
    }
}

// The Sun overhead gives 1,361 W/m^2 above the air; through it a clear day's direct normal
// illuminance is about 100 klx, and the light reddens and dims towards the horizon.
TEST(Sunlight, ReddensAndDimsTowardsTheHorizonAndVanishesBelowIt) {
    const TSunlight space = TransmittedSunlight(Pi / 2, 100000);
    const TSunlight noon = TransmittedSunlight(Pi / 2, 0);
    const TSunlight low = TransmittedSunlight(5 * Rad, 0);
    // About 93 lm/W for a 5,778 K black body over the visible range.
    EXPECT_NEAR(space.illuminance, 1.27e5, 0.06e5);
    EXPECT_GT(noon.illuminance, 0.8 * space.illuminance);
    EXPECT_LT(noon.illuminance, 0.9 * space.illuminance);
    EXPECT_LT(low.illuminance, 0.4 * noon.illuminance);
    EXPECT_GT(low.rgb[0] / low.rgb[2], 2 * noon.rgb[0] / noon.rgb[2]);
    EXPECT_EQ(TransmittedSunlight(-3 * Rad, 0).illuminance, 0);
    // From a plane the Sun stays up a little below the astronomical horizon.
    EXPECT_GT(TransmittedSunlight(-2 * Rad, 10000).illuminance, 0);
}

// With the sun 30 degrees high the zenith is about 1.1 kcd/m^2 for these constants and the
// sky gives 8 to 20 % (about 12 %) of the horizontal illuminance.
TEST(AtmosphereLayer, ZenithLuminanceAndDiffuseShareAt30Degrees) {
    TTestProject p(Atmosphere("pitch=30\nyaw=40\nscale=1\nsun=0\n"));
    const TLayerArray list = p.List("out");
    const auto* layer = dynamic_cast<const TAtmosphereLayer*>(list[0]);
    ASSERT_NE(layer, nullptr);
    EXPECT_NEAR(layer->ZenithLuminance(), 1100, 100);
    EXPECT_NEAR(Luminance(SampleList(list, Direction(90, 0))) * 1000, layer->ZenithLuminance(),
                1e-3 * layer->ZenithLuminance());
    // The diffuse illuminance: the midpoint rule over the upper hemisphere, 1 by 2 degrees.
    double diffuse = 0;
    for (int i = 0; i < 90; ++i) {
        const double e = (i + 0.5) * Rad;
        for (int j = 0; j < 180; ++j) {
            const double l = Luminance(SampleList(list, Direction(i + 0.5, 2 * j + 1))) * 1000;
            diffuse += l * std::sin(e) * std::cos(e) * (Rad) * (2 * Rad);
        }
    }
    const double direct = layer->Sunlight().illuminance * std::sin(30 * Rad);
    const double share = diffuse / (diffuse + direct);
    EXPECT_GT(share, 0.08);
    EXPECT_LT(share, 0.20);
}

// Mirror images about the sun's vertical plane are equally bright, at any yaw and elevation.
TEST(AtmosphereLayer, SymmetricAboutTheSunsVerticalPlane) {
    for (const char* keys :
         {"pitch=20\nyaw=-65\n", "pitch=-6\nyaw=130\n", "pitch=3\naltitude=100000\n"}) {
        SCOPED_TRACE(keys);
        TTestProject p(Atmosphere(keys));
        const TLayerArray list = p.List("out");
        const double yaw = std::string(keys).find("yaw=-65") != std::string::npos   ? -65
                           : std::string(keys).find("yaw=130") != std::string::npos ? 130
                                                                                    : 0;
        for (double e : {-30.0, -5.0, 0.5, 10.0, 45.0, 80.0}) {
            for (double a : {10.0, 45.0, 90.0, 170.0}) {
                const TColorFPRec l = SampleList(list, Direction(e, yaw - a));
                const TColorFPRec r = SampleList(list, Direction(e, yaw + a));
                EXPECT_NEAR(l.R, r.R, 1e-4f * r.R + 1e-9f) << e << " " << a;
                EXPECT_NEAR(l.B, r.B, 1e-4f * r.B + 1e-9f) << e << " " << a;
            }
        }
    }
}

// Twilight darkens smoothly: the zenith dims with every degree the sun sinks, and no direction
// raises a fault flag from the sun overhead to 20 degrees below, from the ground or from space.
TEST(AtmosphereLayer, DarkensSmoothlyThroughTwilightWithoutFaults) {
    struct TCase {
        int elevation;
        const char* altitude;
    };
    const TCase cases[] = {{90, "0"}, {30, "0"},  {5, "0"},   {0, "0"},      {-4, "0"},
                           {-8, "0"}, {-14, "0"}, {-20, "0"}, {-3, "10000"}, {-3, "100000"}};
    double previous = 1e30;
    for (const TCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.elevation) + " " + k.altitude);
        TTestProject p(Atmosphere("pitch=" + std::to_string(k.elevation) +
                                  "\naltitude=" + k.altitude + "\naerosols=3\n"));
        const TLayerArray list = p.List("out");
        for (int i = 0; i < 200; ++i) {
            const TVector3f v = Direction(-90 + 180.0 * (i % 37) / 36, 7.3 * i);
            std::feclearexcept(FE_ALL_EXCEPT);
            const TColorFPRec c = SampleList(list, v);
            ASSERT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
            ASSERT_TRUE(std::isfinite(c.R) && std::isfinite(c.G) && std::isfinite(c.B));
            ASSERT_GE(c.R, 0);
            ASSERT_GE(c.B, 0);
        }
        if (std::string(k.altitude) == "0") {
            const double zenith = dynamic_cast<const TAtmosphereLayer*>(list[0])->ZenithLuminance();
            EXPECT_LT(zenith, previous);
            EXPECT_GT(zenith, 0);
            previous = zenith;
        }
    }
}

// The disc carries the transmitted sunlight: its mean over the disc is the helper's luminance.
TEST(AtmosphereLayer, SunDiscCarriesTheTransmittedSunlight) {
    TTestProject with(Atmosphere("pitch=40\nscale=1\n"));
    TTestProject without(Atmosphere("pitch=40\nscale=1\nsun=0\n"));
    const TLayerArray a = with.List("out"), b = without.List("out");
    const auto* layer = dynamic_cast<const TAtmosphereLayer*>(a[0]);
    // Mean over the disc on a fine polar grid: the limb darkening keeps the mean.
    const double half = atmosphere::SunAngularDiameter / 2;
    double sum = 0, weight = 0;
    for (int i = 0; i < 40; ++i) {
        const double rho = (i + 0.5) / 40 * half;
        for (int j = 0; j < 16; ++j) {
            const double phi = (j + 0.5) / 16 * 2 * Pi;
            // An azimuth step at elevation 40 degrees is cos 40 of an angle on the sky.
            const TVector3f v =
                Direction(40 + rho * std::sin(phi), rho * std::cos(phi) / std::cos(40 * Rad));
            sum += (Luminance(SampleList(a, v)) - Luminance(SampleList(b, v))) * rho;
            weight += rho;
        }
    }
    EXPECT_NEAR(sum / weight * 1000, layer->Sunlight().luminance,
                0.02 * layer->Sunlight().luminance);
}

TEST(AtmosphereLayer, ReportLinesAndGroundColor) {
    TTestProject p(
        Atmosphere("pitch=-5\nyaw=30\naltitude=2000\nground_albedo=0.3\n"
                   "aerosols=2\nozone=1.5\nscale=0.5\nground_color=0,0,0,0\nsun=0\n"));
    const TLayerArray list = p.List("out");
    const std::string t = p.Transcript();
    for (const char* line :
         {"  Atmosphere.\n", "  pitch = -5 degrees\n", "  yaw = 30 degrees rightwise\n",
          "  Sun direction: 5 degrees below the horizon, 30 degrees to the right, 95 degrees "
          "from the zenith\n",
          "  altitude = 2000\n", "  ground_albedo = 0.3\n", "  aerosols = 2\n", "  ozone = 1.5\n",
          "  scale = 0.5\n", "  Ground color: red = 0, greeng = 0, blue = 0, alpha = 0\n",
          "  sun = 0 (no sun disc)\n", "  Sunlight at the observer: illuminance 0 lx"}) {
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    }
    EXPECT_EQ(SampleList(list, Direction(-10, 0)).A, 0);
    EXPECT_EQ(SampleList(list, Direction(10, 0)).A, 1);
}

TEST(AtmosphereLayer, DefinitionErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"altitude=-1", "[sky]:altitude = -1 is out of range: it must lie between 0 and 100000!"},
        // Quoted as written: rounded, 100001 would read as the 1E5 that is allowed.
        {"altitude=100001",
         "[sky]:altitude = 100001 is out of range: it must lie between 0 and 100000!"},
        {"aerosols=11", "[sky]:aerosols = 11 is out of range: it must lie between 0 and 10!"},
        {"ground_albedo=1.5",
         "[sky]:ground_albedo = 1.5 is out of range: it must lie between 0 and 1!"},
        {"scale=-1", "[sky]:scale = -1 must not be negative!"},
        {"sun=yes", "[sky]:sun = yes must be 0 or 1!"},
        {"pitch=abc", "[sky]:pitch = abc is not a finite number!"},
        {"aim=sun",
         "[sky]:aim = sun needs the place and time of the sky: [project]:time, latitude and "
         "longitude!"},
        {"aim=venus", "[sky]:aim must be sun or moon, not venus!"},
    };
    for (const auto& [keys, message] : cases) {
        SCOPED_TRACE(keys);
        TTestProject p(Atmosphere(std::string(keys) + "\n"));
        EXPECT_EQ(p.DieMessage([&] { p.List("out"); }), message);
    }
}

// aim=sun puts the sun where it stands at [project]'s place and time: NREL's solar position
// example (Reda and Andreas 2004) publishes a topocentric zenith angle of 50.11162 degrees and an
// azimuth of 194.34024 degrees east of north, refraction included, so the sky is the one of
// pitch 39.88838 and a yaw of 165.65976 degrees to the left of north.
TEST(AtmosphereLayer, AimSunTakesTheSunsPlaceAtTheProjectsTime) {
    const std::string place =
        "[project]\ntime=2003-10-17T12:30:30-07:00\nlatitude=39.742476\n"
        "longitude=-105.1786\nelevation=1830.14\npressure=820\ntemperature=11\ndelta_t=67\n";
    TTestProject aimed(place + Atmosphere("aim=sun\nscale=1\n"));
    TTestProject given(place + Atmosphere("pitch=39.88838\nyaw=-165.65976\nscale=1\n"));
    const TLayerArray a = aimed.List("out"), b = given.List("out");
    const std::string t = aimed.Transcript();
    for (const char* line :
         {"  aim = sun: 39.89 degrees above the horizon, azimuth 194.34 degrees (south)\n",
          "  pitch = 39.9 degrees\n", "  yaw = 166 degrees leftwise\n"}) {
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    }
    for (const auto& [e, az] : {std::pair{39.88838, -165.65976}, std::pair{90.0, 0.0},
                                std::pair{5.0, 14.0}, std::pair{20.0, -120.0}}) {
        const double l = Luminance(SampleList(a, Direction(e, az)));
        EXPECT_NEAR(l, Luminance(SampleList(b, Direction(e, az))), 2e-3 * l) << e << " " << az;
    }
}

// sun_color=auto on a daylight layer: the disc is the transmitted sunlight in the sky's units,
// orange near the horizon and nearly white high up.
TEST(DaylightSunColorAuto, DiscIsTheTransmittedSunlight) {
    for (double e : {5.0, 60.0}) {
        TTestProject p("[out]\nlayers=day\n[day]\ntype=daylight\npitch=" + std::to_string(e) +
                       "\nscale=0.001\nsun_color=auto\n");
        const TLayerArray list = p.List("out");
        const TColorFPRec c = SampleList(list, Direction(e, 0));
        const TSunlight light = TransmittedSunlight(e * Rad, 0);
        EXPECT_NEAR(c.R, light.rgb[0] * 0.001, 1e-6 * light.rgb[0]);
        EXPECT_NEAR(c.B, light.rgb[2] * 0.001, 1e-6 * light.rgb[2]);
        EXPECT_NE(p.Transcript().find("  Sun color: auto, the sunlight transmitted by the air: "),
                  std::string::npos);
        if (e < 10) {
            EXPECT_GT(c.R, 2.0f * c.B);
        } else {
            EXPECT_LT(c.R, 1.6f * c.B);
        }
    }
}

}  // namespace
}  // namespace orvel
