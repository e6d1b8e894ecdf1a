// The sky of a place and a time against published figures.
#include "astro/sky.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvel {
namespace {

TObserverSettings At(const char* time, double latitude, double longitude, double elevation,
                     double delta_t) {
    TObserverSettings s;
    s.moment = *ParseIsoMoment(time);
    s.latitude_deg = latitude;
    s.longitude_deg = longitude;
    s.elevation_m = elevation;
    s.delta_t_s = delta_t;
    return s;
}

TEST(Sky, NrelSolarPositionTableA5) {
    // Reda and Andreas, Solar Position Algorithm for Solar Radiation Applications, NREL/TP-560-
    // 34302 (2008), table A.5: topocentric zenith 50.11162 and azimuth 194.34024 degrees.
    TObserverSettings s = At("2003-10-17T12:30:30-07:00", 39.742476, -105.1786, 1830.14, 67);
    s.pressure_hpa = 820;
    s.temperature_c = 11;
    const THorizontal sun = TSky(s).Sun();
    EXPECT_NEAR(90 - sun.altitude_deg, 50.11162, 0.005);
    EXPECT_NEAR(sun.azimuth_deg, 194.34024, 0.005);
}

TEST(Sky, MeeusSunMoonAndPhase) {
    // Meeus, Astronomical Algorithms, 2nd ed. At 1992 October 13.0 TD, example 25.b (the full
    // VSOP87 solution; 25.a's shortened series gives 198.38083 and -7.78507): apparent
    // RA 13h13m30.749s, Dec -7 deg 47' 01.74".
    const TSky sun_sky(At("1992-10-13T00:00:00Z", 0, 0, 0, 0));
    double p[3], ra = 0, dec = 0;
    sun_sky.SunGeocentric(p);
    sun_sky.ApparentEquatorial(p, ra, dec);
    EXPECT_NEAR(ra, (13 + 13 / 60.0 + 30.749 / 3600) * 15, 0.002);
    EXPECT_NEAR(dec, -(7 + 47 / 60.0 + 1.74 / 3600), 0.002);
    EXPECT_NEAR(ra, 198.38083, 0.004);  // the shortened series, as far as it reaches

    // Example 47.a, 1992 April 12.0 TD: geometric ecliptic longitude 133.162655, latitude
    // -3.229126 degrees (mean equinox of date), distance 368409.7 km.
    const TSky moon_sky(At("1992-04-12T00:00:00Z", 0, 0, 0, 0));
    moon_sky.MoonGeocentric(p);
    double ecm[3][3], e[3];
    eraEcm06(moon_sky.TtJd1(), moon_sky.TtJd2(), ecm);
    eraRxp(ecm, p, e);
    double lon = 0, lat = 0;
    eraC2s(e, &lon, &lat);
    EXPECT_NEAR(eraAnp(lon) * 180 / Pi, 133.162655, 0.01);
    EXPECT_NEAR(lat * 180 / Pi, -3.229126, 0.01);
    EXPECT_NEAR(eraPm(p) * ERFA_DAU / 1000, 368409.7, 20);
    // Example 48.a, the same moment: illuminated fraction 0.6786.
    EXPECT_NEAR(moon_sky.MoonIlluminatedFraction(), 0.6786, 0.002);
}

TEST(Sky, MomentsAndDeltaT) {
    const TMoment a = *ParseIsoMoment("2026-06-21T21:30:00+02:00");
    const TMoment b = *ParseIsoMoment("2026-06-21 19:30Z");
    EXPECT_NEAR((a.ut1_jd1 - b.ut1_jd1) + (a.ut1_jd2 - b.ut1_jd2), 0, 1e-9);
    EXPECT_NEAR(a.ut1_jd1 + a.ut1_jd2, 2461213.3125, 1e-6);
    for (const char* bad : {"2026-06-21T21:30:00", "2026-13-01T00:00Z", "yesterday",
                            "2026-06-21T25:00Z", "2026-06-21T21:30+19:00"}) {
        EXPECT_FALSE(ParseIsoMoment(bad).has_value()) << bad;
    }
    // Espenak and Meeus's table of observed values: 1900 -2.8 s, 1950 29.1 s, 2000 63.8 s.
    EXPECT_NEAR(DeltaTSeconds(1900.0), -2.8, 0.2);
    EXPECT_NEAR(DeltaTSeconds(1950.0), 29.1, 0.2);
    EXPECT_NEAR(DeltaTSeconds(2000.0), 63.9, 0.2);
    // Saemundsson: 29 arcminutes at the horizon at 1010 hPa and 10 degrees C.
    EXPECT_NEAR(RefractionDegrees(0, 1010, 10) * 60, 29.0, 0.5);
    EXPECT_EQ(RefractionDegrees(-2, 1010, 10), 0);
    EXPECT_EQ(CompassPoint(231.2), "south-west");
    EXPECT_EQ(CompassPoint(-10), "north");
}

}  // namespace
}  // namespace orvel
