// The daylight layer against the published figures of the analytic daylight model (Preetham,
// Shirley and Smits, "A Practical Analytic Model for Daylight", 1999), written out here on their
// own in the paper's matrix form, and the sRGB standard's matrix from linear sRGB back to XYZ:
// nothing below evaluates the model through the layer's code.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "layers/daylight_layer.h"
#include "layers/gradient_layer.h"
#include "layers/project_fixture.h"
#include "math/fpenv.h"

namespace orvel {
namespace {

// ---- the published figures -------------------------------------------------------------------

// Each Perez coefficient is slope * T + intercept; rows Y, x, y; columns A .. E.
constexpr double Slope[3][5] = {
    {0.1787, -0.3554, -0.0227, 0.1206, -0.0670},
    {-0.0193, -0.0665, -0.0004, -0.0641, -0.0033},
    {-0.0167, -0.0950, -0.0079, -0.0441, -0.0109},
};
// Paired with Slope at the same row and column. For example, the Y row's A coefficient at T = 3 is
// 0.1787 * 3 - 1.4630 = -0.9269.
constexpr double Intercept[3][5] = {
    {-1.4630, 0.4275, 5.3251, -2.5771, 0.3703},
    {-0.2592, 0.0008, 0.2125, -0.8989, 0.0452},
    {-0.2608, 0.0092, 0.2102, -1.6537, 0.0529},
};
// Zenith chromaticity: [T^2, T, 1] * M * [theta_s^3, theta_s^2, theta_s, 1]^T.
constexpr double ZenithXMatrix[3][4] = {
    {0.00166, -0.00375, 0.00209, 0},
    {-0.02903, 0.06377, -0.03202, 0.00394},
    {0.11693, -0.21196, 0.06052, 0.25886},
};
// Same layout as ZenithXMatrix. PublishedZenithChromaticity sums all twelve products of a matrix
// with the two power vectors.
constexpr double ZenithYMatrix[3][4] = {
    {0.00275, -0.00610, 0.00317, 0},
    {-0.04214, 0.08970, -0.04153, 0.00516},
    {0.15346, -0.26756, 0.06670, 0.26688},
};
// The sRGB standard's matrix from linear sRGB to XYZ (the inverse of the one the layer uses).
constexpr double RgbToXyz[3][3] = {
    {0.4124, 0.3576, 0.1805},
    {0.2126, 0.7152, 0.0722},
    {0.0193, 0.1192, 0.9505},
};

// F(theta, gamma) of quantity q (0: Y, 1: x, 2: y) at turbidity t.
double PublishedF(int q, double t, double theta, double gamma) {
    // Holds the five coefficients A .. E for quantity q at turbidity t.
    double c[5];
    for (int i = 0; i < 5; ++i) {
        c[i] = Slope[q][i] * t + Intercept[q][i];
    }
    // (1 + A e^(B / cos theta)) (1 + C e^(D gamma) + E cos^2 gamma). The tests divide by its value
    // at theta 0 and gamma theta_s, the zenith, so only the shape relative to the zenith is
    // compared.
    return (1 + c[0] * std::exp(c[1] / std::cos(theta))) *
           (1 + c[2] * std::exp(c[3] * gamma) + c[4] * std::cos(gamma) * std::cos(gamma));
}

double PublishedZenithLuminance(double t, double theta_s) {
    // With the sun on the horizon (theta_s = pi / 2), chi is 0 and tan(chi) is 0. At T = 3 that
    // leaves -0.2155 * 3 + 2.4192 = 1.7727, the 1.773 kcd/m2 that DefaultsAreSaid expects.
    const double chi = (4.0 / 9 - t / 120) * (Pi - 2 * theta_s);
    return (4.0453 * t - 4.9710) * std::tan(chi) - 0.2155 * t + 2.4192;
}

// The reference parameter accepts only a 3 x 4 array. With the sun overhead, ts is {0, 0, 0, 1},
// so only the last column counts: x = T * 0.00394 + 0.25886 for the x matrix.
double PublishedZenithChromaticity(const double (&m)[3][4], double t, double theta_s) {
    const double ts[4] = {theta_s * theta_s * theta_s, theta_s * theta_s, theta_s, 1};
    const double tt[3] = {t * t, t, 1};
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            sum += tt[i] * m[i][j] * ts[j];
        }
    }
    return sum;
}

struct TXyY {
    // x and y are chromaticity. Y is luminance, in whatever units the layer's linear output has.
    double x, y, Y;
};

// A colour of the layer read back as chromaticity and luminance.
TXyY ToXyY(const TColorFPRec& c) {
    // Converts the layer's linear RGB to XYZ with the standard matrix. Then x = X / (X + Y + Z), y
    // = Y / (X + Y + Z), and Y is kept as is.
    const double rgb[3] = {static_cast<double>(c.R), static_cast<double>(c.G),
                           static_cast<double>(c.B)};
    double xyz[3];
    for (int i = 0; i < 3; ++i) {
        xyz[i] = RgbToXyz[i][0] * rgb[0] + RgbToXyz[i][1] * rgb[1] + RgbToXyz[i][2] * rgb[2];
    }
    const double sum = xyz[0] + xyz[1] + xyz[2];
    return {xyz[0] / sum, xyz[1] / sum, xyz[1]};
}

// ---- helpers ---------------------------------------------------------------------------------

constexpr double Rad = Pi / 180;

std::string Daylight(const std::string& keys) {
    // out holds the daylight layer alone. behind lays it over a colour at alpha 0.7. The keys are
    // appended last under [day], so they must end in a newline, and any sections a caller adds
    // afterwards follow them.
    return "[out]\nlayers=day\n[behind]\nlayers=day, back\n[back]\ntype=color\n"
           "color=0.2,0.4,0.6,0.7\n[day]\ntype=daylight\n" +
           keys;
}

// A direction `elevation` degrees above the horizon, `azimuth` degrees right of straight ahead.
TVector3f Direction(double elevation, double azimuth) {
    // y is up, negative z straight ahead and positive x to the right. Elevation 90 gives (0, 1, 0)
    // up to rounding, and azimuth 90 gives +x.
    return {static_cast<float>(std::cos(elevation * Rad) * std::sin(azimuth * Rad)),
            static_cast<float>(std::sin(elevation * Rad)),
            static_cast<float>(-std::cos(elevation * Rad) * std::cos(azimuth * Rad))};
}

// Works in double and clamps the cosine to [-1, 1], so rounding cannot push acos out of its domain
// for parallel vectors.
double AngleBetween(const TVector3f& a, const TVector3f& b) {
    const double u[3] = {static_cast<double>(a.x), static_cast<double>(a.y),
                         static_cast<double>(a.z)};
    const double v[3] = {static_cast<double>(b.x), static_cast<double>(b.y),
                         static_cast<double>(b.z)};
    const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const double lengths = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                           std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, dot / lengths)));
}

// Byte comparison is stricter than ==: +0 and -0 differ, and a NaN can equal itself.
bool SameBits(const TColorFPRec& a, const TColorFPRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- the figures -----------------------------------------------------------------------------

struct TSkyCase {
    // Turbidity, the sun's elevation in degrees above the horizon, and its yaw in degrees.
    double turbidity, elevation, yaw;
};

// Clear to hazy, the sun from the horizon to the zenith, from several sides.
const TSkyCase SkyCases[] = {
    {1.7, 45, 0},  {2, 10, -30},  {2.5, 30, 60}, {3, 0, 0},     {3, 60, 120}, {4, 20, -90},
    {5, 75, 10},   {6, 5, 180},   {8, 4, -45},   {8, 40, 30},   {10, 90, 0},  {10, 15, 200},
    {1.7, 89, 70}, {2.2, 2, 300}, {7, 55, -150}, {9.5, 35, 45},
};

// std::to_string writes six decimals, for example 1.7 becomes "1.700000". The layer must therefore
// parse trailing zeros.
std::string CaseKeys(const TSkyCase& c, double scale) {
    return "turbidity=" + std::to_string(c.turbidity) + "\npitch=" + std::to_string(c.elevation) +
           "\nyaw=" + std::to_string(c.yaw) + "\nscale=" + std::to_string(scale) + "\n";
}

// Each sky case at two scales. Zenith luminance must match the published value times scale within
// 0.5%, and chromaticity within 0.002 absolute.
TEST(DaylightFigures, ZenithAndTwoDirectionsFollowThePublishedModel) {
    for (const TSkyCase& c : SkyCases) {
        for (double scale : {0.025, 0.1}) {
            SCOPED_TRACE(testing::Message()
                         << "T = " << c.turbidity << ", elevation " << c.elevation << ", yaw "
                         << c.yaw << ", scale " << scale);
            TTestProject p(Daylight(CaseKeys(c, scale)));
            const TLayerArray list = p.List("out");
            // The sun's zenith angle, which the published formulas take in radians.
            const double theta_s = (90 - c.elevation) * Rad;
            const TVector3f sun = Direction(c.elevation, c.yaw);

            const TXyY zenith = ToXyY(SampleList(list, {0, 1, 0}));
            const double yz = PublishedZenithLuminance(c.turbidity, theta_s);
            const double xz = PublishedZenithChromaticity(ZenithXMatrix, c.turbidity, theta_s);
            const double yzc = PublishedZenithChromaticity(ZenithYMatrix, c.turbidity, theta_s);
            EXPECT_NEAR(zenith.Y / (yz * scale), 1, 0.005);
            EXPECT_NEAR(zenith.x, xz, 0.002);
            EXPECT_NEAR(zenith.y, yzc, 0.002);

            // Half-way up, off to the sun's side; and low behind the viewer's back from the sun.
            const TVector3f others[] = {Direction(45, c.yaw + 90), Direction(8, c.yaw + 170)};
            for (const TVector3f& v : others) {
                SCOPED_TRACE(testing::Message()
                             << "direction " << v.x << ", " << v.y << ", " << v.z);
                // theta is the view's angle from the zenith and gamma its angle from the sun, the
                // two arguments of F.
                const double theta = AngleBetween(v, {0, 1, 0});
                const double gamma = AngleBetween(v, sun);
                const TXyY got = ToXyY(SampleList(list, v));
                // The published distribution relative to the zenith. Luminance is compared against
                // the layer's own zenith Y, so scale cancels out.
                const double ratio[3] = {
                    PublishedF(0, c.turbidity, theta, gamma) /
                        PublishedF(0, c.turbidity, 0, theta_s),
                    PublishedF(1, c.turbidity, theta, gamma) /
                        PublishedF(1, c.turbidity, 0, theta_s),
                    PublishedF(2, c.turbidity, theta, gamma) /
                        PublishedF(2, c.turbidity, 0, theta_s),
                };
                EXPECT_NEAR(got.Y / zenith.Y / ratio[0], 1, 0.005);
                EXPECT_NEAR(got.x, xz * ratio[1], 0.002);
                EXPECT_NEAR(got.y, yzc * ratio[2], 0.002);
            }
        }
    }
}

// The default scale is documented as keeping a clear sky with the sun 30 degrees high below 1:
// every direction above the horizon, the sun's own included, at turbidities 2.5 to 5.
TEST(DaylightFigures, DefaultScaleKeepsAClearAfternoonSkyBelowOne) {
    // Turbidities spanning the range the documentation names.
    for (double t : {2.5, 3.0, 4.0, 5.0}) {
        SCOPED_TRACE(t);
        TTestProject p(Daylight("turbidity=" + std::to_string(t) + "\npitch=30\n"));
        const TLayerArray list = p.List("out");
        float brightest = 0;
        // Half-degree rows from 0.25 up and whole-degree azimuths. The grid at azimuth 0 passes
        // 29.75 and 30.25 but never 30, so the sun's own direction is sampled separately below.
        for (double elevation = 0.25; elevation < 90; elevation += 0.5) {
            for (double azimuth = -180; azimuth < 180; azimuth += 1) {
                const TColorFPRec c = SampleList(list, Direction(elevation, azimuth));
                brightest = std::fmax(brightest, std::fmax(c.R, std::fmax(c.G, c.B)));
            }
        }
        const TColorFPRec at_sun = SampleList(list, Direction(30, 0));
        brightest = std::fmax(brightest, std::fmax(at_sun.R, std::fmax(at_sun.G, at_sun.B)));
        EXPECT_LT(brightest, 1.0f);
        EXPECT_GT(brightest, 0.8f);  // and it uses most of the range
    }
}

// ---- no fault anywhere -----------------------------------------------------------------------

TEST(DaylightLayer, HorizonAndBelowRaiseNoFlagAndShowTheGround) {
    // A subnormal, so the directions below also probe underflow in the layer's arithmetic.
    const float tiny = std::nextafter(0.0f, 1.0f);  // the smallest positive float
    // Axis directions, both signed zeros, subnormal and near-zero components, the zero vector, a
    // vector whose squared length overflows float, and grazing directions on both sides.
    const TVector3f directions[] = {
        {1, 0, 0},       {0, -0.0f, -1},     {0, tiny, -1},  {0, -tiny, 1},
        {0, 1e-30f, -1}, {1e-30f, 1, 0},     {0, -1, 0},     {0, 1, 0},
        {0, 0, 0},       {tiny, tiny, tiny}, {0, 1e-20f, 1}, {3e38f, 3e38f, 3e38f},
        {0, 0.001f, -1}, {0, 0.001f, 1},     {-1, 1e-7f, 0}, {0.5f, -0.5f, 0.5f},
    };
    // Both ends of the accepted turbidity range, with the sun from the horizon to overhead.
    for (double t : {1.7, 10.0}) {
        for (double elevation : {0.0, 0.1, 45.0, 90.0}) {
            SCOPED_TRACE(testing::Message() << "T = " << t << ", elevation " << elevation);
            // A sun colour well above 1 and a wide disc, so the disc's edge is crossed by the
            // sun's own direction.
            TTestProject p(Daylight("turbidity=" + std::to_string(t) +
                                    "\npitch=" + std::to_string(elevation) +
                                    "\nsun_color=30,28,25\nsun_angle=5\n"
                                    "ground_color=0.3,0.25,0.2\n"));
            const TLayerArray list = p.List("out");
            std::vector<TVector3f> all(std::begin(directions), std::end(directions));
            all.push_back(Direction(elevation, 0));  // the sun itself
            // The point mirrored below the horizon, opposite the sun.
            all.push_back(Direction(-elevation, 180));
            for (const TVector3f& v : all) {
                SCOPED_TRACE(testing::Message() << v.x << ", " << v.y << ", " << v.z);
                // Flags are cleared before each sample, so any flag raised belongs to this
                // direction. Underflow counts as a failure too.
                std::feclearexcept(FE_ALL_EXCEPT);
                const TColorFPRec c = SampleList(list, v);
                EXPECT_FALSE(
                    std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW));
                for (int i = 0; i < 4; ++i) {
                    EXPECT_TRUE(std::isfinite(c.Channel(i)));
                }
                // Taken in double, so the 3e38 vector has a finite length of about 5.2e38 and is
                // treated as a sky direction.
                const double length =
                    std::hypot(static_cast<double>(v.x), static_cast<double>(v.y), v.z);
                // Zero or signed-zero height, zero length or an infinite length count as not above
                // the horizon and must show the ground colour.
                if (!(v.y > 0) || !(length > 0) || !std::isfinite(length)) {
                    // An opaque colour laid over nothing comes out unchanged.
                    EXPECT_TRUE(SameBits(c, TColorFPRec{0.2f, 0.25f, 0.3f, 1.0f}));
                } else {
                    EXPECT_EQ(c.A, 1.0f);
                    EXPECT_GT(c.R + c.G + c.B, 0.0f);
                }
            }
        }
    }
}

// Any accepted settings and any direction: a deterministic sweep of random turbidities, sun
// positions and directions, many of them grazing the horizon from either side.
TEST(DaylightLayer, RandomSettingsAndDirectionsRaiseNoFlag) {
    // A fixed seed makes the sweep the same on every run.
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int sky = 0; sky < 60; ++sky) {
        const double t = 1.7 + 8.3 * unit(random);
        // Every tenth sky puts the sun exactly on the horizon.
        const double elevation = sky % 10 == 0 ? 0.0 : 90 * unit(random);
        // Yaw from -360 to 360, so turns past a full circle are accepted too.
        const double yaw = 720 * unit(random) - 360;
        SCOPED_TRACE(testing::Message()
                     << "T = " << t << ", elevation " << elevation << ", yaw " << yaw);
        TTestProject p(
            Daylight("turbidity=" + std::to_string(t) + "\npitch=" + std::to_string(elevation) +
                     "\nyaw=" + std::to_string(yaw) + "\nsun_color=5,4,3,0.5\nsun_angle=3\n"));
        const TLayerArray list = p.List("out");
        for (int i = 0; i < 400; ++i) {
            // Every fourth direction lies within a hair of the horizon.
            const double e = i % 4 == 0 ? (unit(random) - 0.5) * 1e-6 : 180 * unit(random) - 90;
            const TVector3f v = Direction(e, 360 * unit(random));
            std::feclearexcept(FE_ALL_EXCEPT);
            const TColorFPRec c = SampleList(list, v);
            // ASSERT stops at the first failing direction rather than reporting hundreds.
            ASSERT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW))
                << "direction " << v.x << ", " << v.y << ", " << v.z;
            ASSERT_TRUE(std::isfinite(c.R) && std::isfinite(c.G) && std::isfinite(c.B));
        }
    }
}

// ---- the run path ----------------------------------------------------------------------------

// The render loop takes the layer's colours a run at a time; every one must be what Sample
// gives, bit for bit, over and under the horizon, with and without a layer behind.
TEST(DaylightLayer, RunsAreBitForBitWhatSampleGives) {
    // Overlay mode, partial opacity, a half-transparent ground and a sun disc, so the run path
    // must reproduce blending, the ground and the disc.
    TTestProject p(
        Daylight("turbidity=6.5\npitch=12\nyaw=-70\nsun_color=3,2.5,2\nsun_angle=8\n"
                 "ground_color=0.1,0.2,0.3,0.5\nopacity=0.8\nmode=overlay\n"));
    // out has nothing behind the layer, while behind lays it over a colour, so both ends of the
    // chain are covered.
    for (const char* section : {"out", "behind"}) {
        SCOPED_TRACE(section);
        const TLayerArray list = p.List(section);
        std::vector<TVector3f> directions;
        // 41 elevations from -10 to 90 times 48 azimuths gives 1968 directions. The steps 2.5 and
        // 7.5 add exactly in double, so 90 is reached.
        for (double elevation = -10; elevation <= 90; elevation += 2.5) {
            for (double azimuth = -180; azimuth < 180; azimuth += 7.5) {
                directions.push_back(Direction(elevation, azimuth));
            }
        }
        // Full runs of SampleRunLength, then a shorter last run of what remains.
        for (std::size_t start = 0; start < directions.size(); start += SampleRunLength) {
            const auto count = static_cast<std::int32_t>(
                std::min<std::size_t>(SampleRunLength, directions.size() - start));
            // Sized for a full run; only the first count entries are filled and compared.
            TColorFPRec run[SampleRunLength];
            SampleRun(list.data(), directions.data() + start, count, run);
            for (std::int32_t i = 0; i < count; ++i) {
                const TVector3f& v = directions[start + static_cast<std::size_t>(i)];
                ASSERT_TRUE(SameBits(run[i], SampleList(list, v)))
                    << "direction " << v.x << ", " << v.y << ", " << v.z;
            }
        }
    }
}

// ---- the keys --------------------------------------------------------------------------------

TEST(DaylightLayer, ReportLinesEchoEveryKey) {
    // Every key is given. The expected lines show negative yaw as degrees leftwise, and 90 - 35 =
    // 55 degrees from the zenith.
    TTestProject p(
        Daylight("turbidity=2.5\npitch=35\nyaw=-40.5\nscale=0.05\nground_color=0.3,0.25,0.2\n"
                 "sun_color=20,18,15\nsun_angle=1.5\nopacity=0.75\nmode=screen\n"));
    p.List("out");
    EXPECT_EQ(p.Transcript(),
              "Constructing layer day ...\n"
              "  Daylight.\n"
              "  opacity = 0.75\n"
              "  turbidity = 2.5\n"
              "  pitch = 35 degrees\n"
              "  yaw = 40.5 degrees leftwise\n"
              "  Sun direction: 35 degrees above the horizon, 40.5 degrees to the left, 55 degrees "
              "from the zenith\n"
              "  scale = 0.05\n"
              "  Zenith: luminance 4.808 kcd/m2, chromaticity x = 0.2409, y = 0.2459\n"
              "  Ground color: red = 0.3, greeng = 0.25, blue = 0.2, alpha = 1\n"
              "  Sun color: red = 20, greeng = 18, blue = 15, alpha = 1\n"
              "  sun angle = 1.5 degrees\n"
              "..finished constructing day ...\n");
}

// With no keys, each default is reported in the order the keys are read. The zenith luminance
// 1.773 follows from T = 3 with the sun on the horizon, as traced at PublishedZenithLuminance.
TEST(DaylightLayer, DefaultsAreSaid) {
    TTestProject p(Daylight(""));
    p.List("out");
    EXPECT_EQ(p.Transcript(),
              "Constructing layer day ...\n"
              "  [day]:mode is not specified, assuming normal\n"
              "  Daylight.\n"
              "  [day]:opacity is not specified, assuming 1.0\n"
              "  [day]:turbidity is not specified, assuming 3\n"
              "  [day]:pitch is not specified, assuming 0 degrees (the sun on the horizon)\n"
              "  [day]:yaw is not specified, assuming 0 degrees (the sun straight ahead)\n"
              "  Sun direction: 0 degrees above the horizon, straight ahead, 90 degrees from the "
              "zenith\n"
              "  [day]:scale is not specified, assuming 0.025 (a clear sky with the sun 30 "
              "degrees high stays below 1)\n"
              "  Zenith: luminance 1.773 kcd/m2, chromaticity x = 0.2837, y = 0.3053\n"
              "  [day]:ground_color is not specified, assuming transparent (the layers behind "
              "show below the horizon)\n"
              "  [day]:sun_color is not specified, assuming none (no sun disc)\n"
              "  [day]:sun_angle is not specified, assuming 0.53 degrees\n"
              "..finished constructing day ...\n");
}

// The pitch text, the report line it must produce, and the elevation in degrees after clamping.
struct TPitchCase {
    const char* pitch;
    const char* line;
    double elevation;
};

// An out-of-range pitch is clamped with a report line and is not an error. 1e9 is echoed in the
// layer's own spelling, 1E9.
const TPitchCase PitchCases[] = {
    {"-5", "  pitch = -5 degrees is out of 0 .. 90, clamped to 0 degrees", 0},
    {"95.5", "  pitch = 95.5 degrees is out of 0 .. 90, clamped to 90 degrees", 90},
    {"1e9", "  pitch = 1E9 degrees is out of 0 .. 90, clamped to 90 degrees", 90},
    {"0", "  pitch = 0 degrees", 0},
    {"90", "  pitch = 90 degrees", 90},
};

// SunY must be the sine of the clamped elevation, so -5 gives 0 and 95.5 gives 1.
TEST(DaylightLayer, PitchIsClampedToTheSkyWithALine) {
    for (const TPitchCase& c : PitchCases) {
        SCOPED_TRACE(c.pitch);
        TTestProject p(Daylight(std::string("pitch=") + c.pitch + "\n"));
        const TLayerArray list = p.List("out");
        EXPECT_NE(p.Transcript().find(std::string(c.line) + "\n"), std::string::npos)
            << p.Transcript();
        // A reference dynamic_cast throws std::bad_cast if list[0] is not a daylight layer, which
        // fails the test.
        const auto& day = dynamic_cast<const TDaylightLayer&>(*list[0]);
        EXPECT_NEAR(day.SunY(), std::sin(c.elevation * Rad), 1e-12);
    }
}

struct TErrorCase {
    const char* keys;
    const char* message;
};

// Each malformed key with the exact fatal message it must raise. Values are echoed as written.
const TErrorCase ErrorCases[] = {
    {"turbidity=1.69", "[day]:turbidity = 1.69 is out of range: it must lie between 1.7 and 10!"},
    {"turbidity=10.01", "[day]:turbidity = 10.01 is out of range: it must lie between 1.7 and 10!"},
    {"turbidity=-3", "[day]:turbidity = -3 is out of range: it must lie between 1.7 and 10!"},
    // As written, not rounded to the 10 that is allowed; a runaway value is cut at 80 characters.
    {"turbidity=10.00001",
     "[day]:turbidity = 10.00001 is out of range: it must lie between 1.7 and 10!"},
    {"turbidity="
     "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     "[day]:turbidity = "
     "10000000000000000000000000000000000000000000000000000000000000000000000000000000... is out "
     "of range: it must lie between 1.7 and 10!"},
    {"turbidity=abc", "[day]:turbidity = abc is not a finite number!"},
    {"turbidity=nan", "[day]:turbidity = nan is not a finite number!"},
    {"turbidity=inf", "[day]:turbidity = inf is not a finite number!"},
    {"pitch=up", "[day]:pitch = up is not a finite number!"},
    {"yaw=-inf", "[day]:yaw = -inf is not a finite number!"},
    {"scale=-0.5", "[day]:scale = -0.5 must not be negative!"},
    {"scale=x", "[day]:scale = x is not a finite number!"},
    {"sun_angle=181",
     "[day]:sun_angle = 181 is out of range: the disc's diameter must lie between 0 and 180 "
     "degrees!"},
    {"sun_angle=-1",
     "[day]:sun_angle = -1 is out of range: the disc's diameter must lie between 0 and 180 "
     "degrees!"},
    {"ground_color=1,2",
     "[day]:ground_color invalid color definition, must have 3 or 4 floating point numbers "
     "separated by commas!"},
};

// DieMessage returns the message of the fatal error raised while the list is built.
TEST(DaylightLayer, DefinitionErrors) {
    for (const TErrorCase& c : ErrorCases) {
        SCOPED_TRACE(c.keys);
        TTestProject p(Daylight(std::string(c.keys) + "\n"));
        EXPECT_EQ(p.DieMessage([&] { p.List("out"); }), c.message);
    }
}

// An empty message means construction succeeded, so both 1.7 and 10 are accepted.
TEST(DaylightLayer, TurbidityRangeIsInclusive) {
    for (const char* t : {"1.7", "10"}) {
        SCOPED_TRACE(t);
        TTestProject p(Daylight(std::string("turbidity=") + t + "\n"));
        EXPECT_EQ(p.DieMessage([&] { p.List("out"); }), "");
    }
}

// pitch and yaw mean for the sun what they mean for a gradient's axis: the gradient's frame
// turns the sun's direction straight ahead.
TEST(DaylightLayer, SunLiesOnAGradientsAxisOfTheSamePitchAndYaw) {
    // Pitch and yaw pairs, including yaw 200 beyond half a turn and the sun straight overhead.
    const double angles[][2] = {{0, 0}, {30, 0}, {30, 45}, {60, -120}, {5, 200}, {90, 10}};
    for (const auto& a : angles) {
        const std::string keys =
            "pitch=" + std::to_string(a[0]) + "\nyaw=" + std::to_string(a[1]) + "\n";
        SCOPED_TRACE(keys);
        // The gradient gets the same pitch and yaw keys, and both lists day before grad, so
        // list[0] and list[1] are the two layers.
        TTestProject p(Daylight(keys) + "[grad]\ntype=gradient\nstart_color=1,1,1\nend_angle=9\n" +
                       keys + "[both]\nlayers=day, grad\n");
        const TLayerArray list = p.List("both");
        const auto& day = dynamic_cast<const TDaylightLayer&>(*list[0]);
        const auto& grad = dynamic_cast<const TGradientLayer&>(*list[1]);
        const TVector3f sun{static_cast<float>(day.SunX()), static_cast<float>(day.SunY()),
                            static_cast<float>(day.SunZ())};
        // The sun's vector multiplied by the gradient's matrix must land on ForwardVector within
        // 1e-6.
        const TVector3f turned = sun * grad.Matrix();
        EXPECT_NEAR(turned.x, ForwardVector.x, 1e-6f);
        EXPECT_NEAR(turned.y, ForwardVector.y, 1e-6f);
        EXPECT_NEAR(turned.z, ForwardVector.z, 1e-6f);
    }
}

TEST(DaylightLayer, SunDiscLiesOverTheSkyAndKeepsValuesAboveOne) {
    // Shared placement, so bare gives the same sky without a disc.
    const std::string place = "turbidity=4\npitch=25\nyaw=15\n";
    TTestProject p(Daylight(place + "sun_color=40,30,20,0.75\nsun_angle=2\n") +
                   "[bare]\ntype=daylight\n" + place + "[plain]\nlayers=bare\n");
    const TLayerArray disc = p.List("out");
    const TLayerArray plain = p.List("plain");
    // Inside the disc (radius 1 degree) the sun colour at alpha 0.75 over the sky; outside, the
    // sky unchanged.
    for (double off : {0.0, 0.5, 0.95}) {
        SCOPED_TRACE(off);
        const TVector3f v = Direction(25 + off, 15);
        const TColorFPRec sky = SampleList(plain, v);
        const TColorFPRec got = SampleList(disc, v);
        // The sun colour at alpha 0.75 over 25% of the sky. With a sky red of 0.4, that is 30 +
        // 0.1 = 30.1, kept above one.
        EXPECT_NEAR(got.R, 40 * 0.75f + 0.25f * sky.R, 1e-4f);
        EXPECT_NEAR(got.G, 30 * 0.75f + 0.25f * sky.G, 1e-4f);
        EXPECT_NEAR(got.B, 20 * 0.75f + 0.25f * sky.B, 1e-4f);
        EXPECT_EQ(got.A, 1.0f);
    }
    // Just outside the 1-degree radius, far above, and below the sun: the disc must leave the sky
    // bit for bit as it is.
    for (double off : {1.05, 3.0, -2.0}) {
        SCOPED_TRACE(off);
        const TVector3f v = Direction(25 + off, 15);
        EXPECT_TRUE(SameBits(SampleList(disc, v), SampleList(plain, v)));
    }
}

// Opacity acts once, as for picture layers; a transparent ground lets the layer behind show.
TEST(DaylightLayer, OpacityActsOnceAndTheDefaultGroundIsTransparent) {
    // behind lays day at opacity 0.5 over back. plain is the same sky at full opacity, and
    // back_only is back alone.
    TTestProject p(Daylight("opacity=0.5\n") +
                   "[full]\ntype=daylight\n[plain]\nlayers=full\n[back_only]\nlayers=back\n");
    const TLayerArray behind = p.List("behind");
    const TLayerArray plain = p.List("plain");
    const TLayerArray back_only = p.List("back_only");
    for (double elevation : {1.0, 20.0, 70.0}) {
        SCOPED_TRACE(elevation);
        const TVector3f v = Direction(elevation, 30);
        const TColorFPRec sky = SampleList(plain, v);
        const TColorFPRec back = SampleList(back_only, v);
        const TColorFPRec got = SampleList(behind, v);
        // Opacity 0.5 applied once gives an even mix of the plain sky and what lies behind.
        EXPECT_NEAR(got.R, 0.5f * sky.R + 0.5f * back.R, 1e-6f);
        EXPECT_NEAR(got.G, 0.5f * sky.G + 0.5f * back.G, 1e-6f);
        EXPECT_NEAR(got.B, 0.5f * sky.B + 0.5f * back.B, 1e-6f);
    }
    // At elevation 0 the direction's height is exactly 0, which counts as ground. The transparent
    // default ground then shows back unchanged, bit for bit.
    for (double elevation : {0.0, -20.0}) {
        SCOPED_TRACE(elevation);
        const TVector3f v = Direction(elevation, 30);
        EXPECT_TRUE(SameBits(SampleList(behind, v), SampleList(back_only, v)));
    }
}

}  // namespace
}  // namespace orvel
