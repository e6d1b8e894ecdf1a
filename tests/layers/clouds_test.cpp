// The cloud deck: its coverage over the sky, the foreshortening towards the horizon that the
// spherical deck gives, its lighting (a sunlit edge brighter than a base with the sun behind),
// the slab scattering against a numerical integration, and the keys' definition errors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "layers/clouds_layer.h"
#include "layers/project_fixture.h"

namespace orvel {
namespace {

TVector3f Direction(double elevation_deg, double azimuth_deg) {
    const double e = elevation_deg * Pi / 180, a = azimuth_deg * Pi / 180;
    return {static_cast<float>(std::cos(e) * std::sin(a)), static_cast<float>(std::sin(e)),
            static_cast<float>(-std::cos(e) * std::cos(a))};
}

TColorFPRec Own(const TAbstractLayer& layer, const TVector3f& d) {
    TColorFPRec c;
    layer.OwnColors(&d, 1, &c);
    return c;
}

TEST(CloudsScattering, SlabFormulaMatchesNumericalIntegration) {
    // Light scattered at depth u (0 bottom .. 1 top), attenuated along the view by a u and along
    // the light by b (1 - u) from above or b u from below, integrated by the midpoint rule.
    for (const double a : {0.05, 1.0, 3.0, 12.0}) {
        for (const double b : {0.0, 0.5, 3.0, 3.0 + 1e-12, 20.0}) {
            for (const bool above : {true, false}) {
                double sum = 0;
                const int n = 200000;
                for (int i = 0; i < n; ++i) {
                    const double u = (i + 0.5) / n;
                    sum += a * std::exp(-a * u) * std::exp(-b * (above ? 1 - u : u)) / n;
                }
                EXPECT_NEAR(SlabScattering(a, b, above), sum, 1e-6 * (1 + sum))
                    << a << " " << b << " " << above;
            }
        }
        // Unattenuated light: the slab's opacity.
        EXPECT_NEAR(SlabScattering(a, 0, true), 1 - std::exp(-a), 1e-12);
    }
    // The phase function integrates to 4 pi over the sphere, here to 2 over cos in -1 .. 1.
    for (const double g : {0.0, 0.3, 0.6}) {
        double sum = 0;
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            sum += HenyeyGreenstein4Pi(-1 + 2 * (i + 0.5) / n, g) * 2 / n;
        }
        EXPECT_NEAR(sum, 2.0, 1e-3) << g;
    }
}

std::string Deck(int seed, double coverage, const std::string& extra = "") {
    return "[o]\nlayers=c\n[c]\ntype=clouds\nseed=" + std::to_string(seed) +
           "\ncoverage=" + std::to_string(coverage) + "\n" + extra;
}

TEST(CloudsLayer, CoverageIsTheFractionOfSkyAboveTenDegreesThatIsMostlyOpaque) {
    // Directions uniform over the solid angle above 10 degrees, drawn independently of the
    // layer's own sampling.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    const double low = std::sin(10 * Pi / 180);
    std::vector<TVector3f> directions;
    for (int i = 0; i < 6000; ++i) {
        const double y = low + (1 - low) * unit(random);
        const double phi = 2 * Pi * unit(random);
        const double ring = std::sqrt(1 - y * y);
        directions.push_back({static_cast<float>(ring * std::cos(phi)), static_cast<float>(y),
                              static_cast<float>(ring * std::sin(phi))});
    }
    for (const double coverage : {0.2, 0.5, 0.8}) {
        double mean = 0;
        for (int seed = 1; seed <= 8; ++seed) {
            TTestProject p(Deck(seed, coverage));
            const TLayerArray list = p.List("o");
            int covered = 0;
            for (const TVector3f& d : directions) {
                covered += Own(*list[0], d).A > 0.5f;
            }
            const double fraction = covered / static_cast<double>(directions.size());
            EXPECT_NEAR(fraction, coverage, 0.05) << "seed " << seed;
            mean += fraction / 8;
        }
        EXPECT_NEAR(mean, coverage, 0.05);
    }
    // Erosion reshapes the edges but keeps the coverage.
    for (const double coverage : {0.3, 0.7}) {
        TTestProject p(Deck(2, coverage, "erosion=1\n"));
        const TLayerArray list = p.List("o");
        int covered = 0;
        for (const TVector3f& d : directions) {
            covered += Own(*list[0], d).A > 0.5f;
        }
        EXPECT_NEAR(covered / static_cast<double>(directions.size()), coverage, 0.05);
    }
    // The ends: nothing, and everything above 10 degrees.
    TTestProject clear(Deck(1, 0));
    TTestProject overcast(Deck(1, 1));
    const TLayerArray c = clear.List("o"), o = overcast.List("o");
    for (const TVector3f& d : directions) {
        EXPECT_EQ(Own(*c[0], d).A, 0.0f);
        EXPECT_GT(Own(*o[0], d).A, 0.5f);
    }
    // Nothing below the horizon.
    EXPECT_EQ(Own(*o[0], Direction(-1, 30)).A, 0.0f);
}

// The angle (radians) over which alpha's autocorrelation along a line of directions falls to
// one half: the apparent size of the cloud features there.
double CorrelationAngle(const TAbstractLayer& layer, double elevation, bool along_azimuth) {
    const int n = 4096;
    const double step = 0.02 * Pi / 180;
    std::vector<double> values(n);
    double mean = 0;
    for (int i = 0; i < n; ++i) {
        const double t = (i - n / 2) * step * 180 / Pi;
        // Along the azimuth the step is an arc on the sky: divided by cos(elevation).
        const TVector3f d = along_azimuth ? Direction(elevation, t / std::cos(elevation * Pi / 180))
                                          : Direction(elevation + t, 0.0);
        values[static_cast<std::size_t>(i)] = static_cast<double>(Own(layer, d).A);
        mean += values[static_cast<std::size_t>(i)] / n;
    }
    double variance = 0;
    for (double& v : values) {
        v -= mean;
        variance += v * v;
    }
    for (int lag = 1; lag < n / 2; ++lag) {
        double sum = 0;
        for (int i = 0; i + lag < n; ++i) {
            sum += values[static_cast<std::size_t>(i)] * values[static_cast<std::size_t>(i + lag)];
        }
        if (sum / (n - lag) * n / variance < 0.5) {
            return lag * step;
        }
    }
    return n / 2 * step;
}

TEST(CloudsLayer, FeaturesLookSmallerTowardsTheHorizon) {
    double zenith = 0, low = 0;
    for (int seed = 1; seed <= 4; ++seed) {
        // Features small enough that many lie within the window overhead.
        TTestProject p(Deck(seed, 0.5, "haze=off\ncloud_scale=400\n"));
        const TLayerArray list = p.List("o");
        // Through the zenith along a meridian, and along the circle 10 degrees high.
        zenith += CorrelationAngle(*list[0], 90, false);
        low += CorrelationAngle(*list[0], 10, true);
    }
    EXPECT_LE(low, zenith / 3);
}

TEST(CloudsLayer, WithTheSunBehindACloudItsBaseIsDarkerThanItsEdge) {
    TTestProject p(Deck(3, 0.6,
                        "pitch=55\nyaw=20\nsun_color=1, 1, 1\n"
                        "ambient_color=0.3, 0.35, 0.45\nhaze=off\n"));
    const TLayerArray list = p.List("o");
    // Directions within 25 degrees of the sun: thick cloud (the base seen against the sun) and
    // thin edges.
    double base = 0, edge = 0;
    int bases = 0, edges = 0;
    for (int i = -60; i <= 60; ++i) {
        for (int j = -60; j <= 60; ++j) {
            const TVector3f d = Direction(55 + i * 0.4, 20 + j * 0.4 / std::cos(55 * Pi / 180));
            const TColorFPRec c = Own(*list[0], d);
            const double luminance =
                0.2126 * double(c.R) + 0.7152 * double(c.G) + 0.0722 * double(c.B);
            if (c.A > 0.999f) {
                base += luminance;
                ++bases;
            } else if (c.A > 0.05f && c.A < 0.6f) {
                edge += luminance;
                ++edges;
            }
        }
    }
    ASSERT_GT(bases, 100);
    ASSERT_GT(edges, 50);
    EXPECT_LT(base / bases, 0.7 * edge / edges);
}

TEST(CloudsLayer, WindShiftsThePatternAcrossTheDeck) {
    // 1500 m overhead, a shift of the pattern by 300 m right moves it by atan(300 / 1500); the
    // coverage's threshold is found without the wind, so drifting clouds keep their shapes.
    TTestProject still(Deck(4, 0.5, "haze=off\n"));
    TTestProject windy(Deck(4, 0.5, "haze=off\nwind=300, 0\n"));
    const TLayerArray a = still.List("o"), b = windy.List("o");
    const double shift = std::atan2(300.0, 1500.0);
    int compared = 0;
    for (int i = -20; i <= 20; ++i) {
        for (int j = -20; j <= 20; ++j) {
            // Directions near the zenith as points on the deck plane, x right, y ahead.
            const double x = i * 0.02, y = j * 0.02;
            const TVector3f da = {static_cast<float>(x), 1, static_cast<float>(-y)};
            const TVector3f db = {static_cast<float>(x + std::tan(shift)), 1,
                                  static_cast<float>(-y)};
            compared += std::fabs(Own(*a[0], da).A - Own(*b[0], db).A) < 0.02f;
        }
    }
    // The deck is a sphere, not a plane: allow a few directions on the steepest edges.
    EXPECT_GT(compared, 41 * 41 * 99 / 100);
}

TEST(CloudsLayer, DefinitionErrors) {
    struct TCase {
        const char* keys;
        const char* message;
    };
    const TCase cases[] = {
        {"coverage=1.5", "[c]:coverage = 1.5 is out of range: it must lie between 0 and 1!"},
        {"cloud_height=0",
         "[c]:cloud_height = 0 is out of range: it must lie between 10 and 20000!"},
        {"thickness=nan", "[c]:thickness = nan is not a finite number!"},
        {"wind=5", "[c]:wind = 5 must hold 2 numbers separated by commas!"},
        {"haze=maybe", "[c]:haze = maybe is not one of on, off, yes, no, true, false, 1, 0!"},
        {"ambient_color=auto",
         "[c]:ambient_color = auto is available for sun_color only: give a colour (red, green, "
         "blue)!"},
    };
    for (const TCase& c : cases) {
        TTestProject p(std::string("[o]\nlayers=c\n[c]\ntype=clouds\n") + c.keys + "\n");
        EXPECT_EQ(p.DieMessage([&] { p.List("o"); }), c.message) << c.keys;
    }
}

// `sun_color=auto` takes the clear air's transmitted sunlight: about white and near 1 with the
// sun high, dimmer and much redder with it 2 degrees up, as the air's extinction grows with the
// path's length (blue most).
TEST(CloudsLayer, AutoSunColorIsTheTransmittedSunlight) {
    const auto sun_line = [](const char* pitch) {
        TTestProject p(std::string("[o]\nlayers=c\n[c]\ntype=clouds\nsun_color=auto\npitch=") +
                       pitch + "\n");
        p.List("o");
        const std::string text = p.Transcript();
        const std::size_t at = text.find("Sun color (auto): ");
        EXPECT_NE(at, std::string::npos) << text;
        return text.substr(at, text.find('\n', at) - at);
    };
    const auto channels = [](const std::string& line) {
        double r = 0, g = 0, b = 0, a = 0;
        EXPECT_EQ(std::sscanf(line.c_str(),
                              "Sun color (auto): red = %lf, greeng = %lf, blue = %lf, alpha = %lf",
                              &r, &g, &b, &a),
                  4)
            << line;
        return std::array<double, 3>{r, g, b};
    };
    const std::array<double, 3> high = channels(sun_line("80"));
    const std::array<double, 3> low = channels(sun_line("2"));
    EXPECT_GT(high[2], 0.7);
    EXPECT_LT(high[0] / high[2], 1.8);
    EXPECT_LT(low[1], high[1]);
    EXPECT_GT(low[0] / low[2], 2 * high[0] / high[2]);
}

}  // namespace
}  // namespace orvel
