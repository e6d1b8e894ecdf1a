// Where the Sun, the Moon and the stars stand in an observer's sky at a given moment.
//
// The astronomy comes from ERFA (the IAU's SOFA routines as a library): Earth's position and
// velocity (eraEpv00), the Moon (eraMoon98), precession-nutation (eraPnm06a), Earth rotation
// (eraEra00) and the place of the observer with diurnal aberration (eraApco, eraAtciq,
// eraAtioq). Written here are only what ERFA has not: reading the date, the Espenak-Meeus
// polynomials for TT - UT1, and refraction by Saemundsson's formula, which, unlike ERFA's
// (it stops growing below about 3 degrees), holds down to the horizon, so that a setting Sun
// stands half a degree high as it does.
#pragma once

#include <erfa.h>
#include <erfam.h>

#include <optional>
#include <string>
#include <string_view>

#include "math/vector.h"

namespace orvel {

// A moment read from ISO 8601 text, as a two-part Julian date of UT1 (the civil time is taken
// as UT1: the two differ by under a second).
struct TMoment {
    double ut1_jd1 = 0, ut1_jd2 = 0;
    double year = 2000;  // decimal year, for TT - UT1
};

// "2026-06-21T21:30:00+02:00", "2026-06-21T19:30Z", "2026-06-21 19:30:00.5-0700"; a UTC offset
// or Z is required. Nothing when the text is not such a moment.
std::optional<TMoment> ParseIsoMoment(std::string_view text);

// TT - UT1 in seconds at a decimal year, by the polynomials of Espenak and Meeus (NASA's
// Five Millennium Canon of Solar Eclipses, 2006).
double DeltaTSeconds(double year);

// The pressure (hPa) of the standard atmosphere at a height (m): 1013.25 (1 - 2.25577e-5
// h)^5.25588.
double StandardPressure(double elevation_m);

// Refraction (degrees) of a body at true altitude `altitude_deg`, by Saemundsson (1986) scaled
// for pressure and temperature as in the NREL solar position algorithm; 0 below -1 degree.
double RefractionDegrees(double altitude_deg, double pressure_hpa, double temperature_c);

struct TObserverSettings {
    double latitude_deg = 0, longitude_deg = 0, elevation_m = 0;
    TMoment moment;
    double delta_t_s = 0;  // TT - UT1
    double pressure_hpa = 1013.25, temperature_c = 10;
    double north_deg = 0;  // yaw of true north in the project frame
};

// A place in the observer's sky: azimuth from north through east, altitude above the horizon.
struct THorizontal {
    double azimuth_deg = 0, altitude_deg = 0;
    double distance_au = 0;  // for the Sun and the Moon
};

class TSky {
public:
    explicit TSky(const TObserverSettings& settings);

    // The apparent topocentric places (refraction by `refraction`).
    THorizontal Sun(bool refraction = true) const;
    THorizontal Moon(bool refraction = true) const;
    // A star of the ICRS at J2000 (degrees), without proper motion.
    THorizontal Star(double ra_deg, double dec_deg, bool refraction = true) const;

    // The geocentric apparent right ascension and declination (degrees, true equator and
    // equinox of date) of a body at geocentric GCRS position p (au), with annual aberration.
    void ApparentEquatorial(const double p[3], double& ra_deg, double& dec_deg) const;
    // The Moon's phase angle (degrees, Sun - Moon - Earth) and the fraction of its disc lit.
    double MoonPhaseAngle() const;
    double MoonIlluminatedFraction() const;

    // Geocentric GCRS positions (au) of the Sun and the Moon, without aberration.
    void SunGeocentric(double p[3]) const;
    void MoonGeocentric(double p[3]) const;

    // The unit vector of the project frame (y up, yaw 0 along -z, yaw growing to the right)
    // that points at a place in the sky.
    TVector3f Direction(const THorizontal& place) const;
    // The yaw (degrees) of the project frame at an azimuth.
    double YawOf(double azimuth_deg) const { return settings_.north_deg + azimuth_deg; }

    const TObserverSettings& Settings() const { return settings_; }
    double TtJd1() const { return tt1_; }
    double TtJd2() const { return tt2_; }

private:
    THorizontal Observe(double ri, double di, double distance_au, bool refraction) const;
    // A body at geocentric GCRS position p (au) as the observer sees it.
    THorizontal ObserveBody(const double p[3], bool aberration, bool refraction) const;

    TObserverSettings settings_;
    double tt1_ = 0, tt2_ = 0;
    double theta_ = 0, sp_ = 0;
    double npb_[3][3] = {};  // GCRS to true equator and equinox of date  // Earth rotation angle,
                             // TIO locator (radians)
    double earth_helio_[3] = {0, 0, 0};
    eraASTROM astrom_{};
};

// "23.41 degrees above the horizon, azimuth 231.20 degrees (south-west)".
std::string DescribePlace(const THorizontal& place);

// The compass point of an azimuth in words: "north", "north-east", ... (eight points).
std::string CompassPoint(double azimuth_deg);

}  // namespace orvel
