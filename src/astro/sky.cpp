/*
 * Finds where the Sun, the Moon and catalogue stars stand for one observer at one moment, and
 * supplies the date parsing, TT - UT1 and refraction that feed it. The TSky constructor works out
 * once the TT date, Earth's heliocentric position, the bias-precession-nutation matrix, the Earth
 * rotation angle, the TIO locator and ERFA's astrometry context; every later query only reads
 * these and hands ERFA a copy of the context. The Sun and the Moon go from a geocentric position
 * through ObserveBody to Observe, which turns CIRS coordinates into azimuth and altitude and adds
 * refraction; stars enter Observe through eraAtciq.
 */
#include "astro/sky.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace orvel {

namespace {

constexpr double DegPerRad = 180.0 / Pi;

// Horner's rule with `c` listed from the constant term up, so it is walked backwards: c = {1, 2,
// 3} at t = 2 gives 3, then 3·2 + 2 = 8, then 8·2 + 1 = 17.
double Polynomial(double t, std::initializer_list<double> c) {
    double sum = 0;
    for (auto it = std::rbegin(c); it != std::rend(c); ++it) {
        sum = sum * t + *it;
    }
    return sum;
}

}  // namespace

std::optional<TMoment> ParseIsoMoment(std::string_view text) {
    // Read by hand rather than with std::regex, which trips GCC 12's uninitialised-use warning
    // in sanitizer builds. The form: YYYY-MM-DD, T or a blank, hh:mm, optional :ss with an
    // optional fraction, then Z or +hh, +hhmm, +hh:mm (or -), blanks allowed around it all.
    if (text.size() > 64) {
        // Longer text is refused before any reading.
        return std::nullopt;
    }
    std::size_t at = 0;
    const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto skip_blanks = [&] {
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
    };
    const auto digit = [&](std::size_t i) {
        return i < text.size() && text[i] >= '0' && text[i] <= '9';
    };
    // `count` digits at the cursor as a number, or -1.
    const auto number = [&](std::size_t count) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!digit(at + i)) {
                return -1;
            }
            value = value * 10 + (text[at + i] - '0');
        }
        // The cursor moves only once every digit has been read, so a failed read leaves it in
        // place.
        at += count;
        return value;
    };
    const auto take = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    skip_blanks();
    // A leading '-' negates the year, so "-0500-03-01T..." gives year -500; exactly four digits
    // are required.
    const bool negative_year = take('-');
    int year = number(4);
    if (year < 0 || !take('-')) {
        return std::nullopt;
    }
    year = negative_year ? -year : year;
    const int month = number(2);
    if (month < 0 || !take('-')) {
        return std::nullopt;
    }
    const int day = number(2);
    if (day < 0 || !(take('T') || take(' '))) {
        return std::nullopt;
    }
    const int hour = number(2);
    if (hour < 0 || !take(':')) {
        return std::nullopt;
    }
    const int minute = number(2);
    if (minute < 0) {
        return std::nullopt;
    }
    double second = 0;
    if (take(':')) {
        // The seconds and their fraction are read again as one piece of text, so "05.25" becomes
        // 5.25.
        const std::size_t start = at;
        if (number(2) < 0) {
            return std::nullopt;
        }
        if (take('.')) {
            if (!digit(at)) {
                return std::nullopt;
            }
            while (digit(at)) {
                ++at;
            }
        }
        second = std::stod(std::string(text.substr(start, at - start)));
    }
    skip_blanks();
    // The UTC offset, read straight into minutes.
    double offset_minutes = 0;
    if (!(take('Z') || take('z'))) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-')) {
            return std::nullopt;
        }
        const int sign = text[at++] == '-' ? -1 : 1;
        const int oh = number(2);
        if (oh < 0) {
            return std::nullopt;
        }
        // With a colon the minutes are required ("+02:" fails); without one they are optional, so
        // "+02", "+0200" and "+02:00" are all read.
        const bool colon = take(':');
        int om = 0;
        if (digit(at)) {
            om = number(2);
            if (om < 0) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        if (oh > 18 || om > 59) {
            return std::nullopt;
        }
        // "-07:00" gives -420, which the later subtraction adds back to reach UTC.
        offset_minutes = sign * (oh * 60 + om);
    }
    skip_blanks();
    if (at != text.size()) {
        return std::nullopt;
    }
    // Hour 24 is accepted only as 24:00 exactly, and seconds below 61 leave room for a leap
    // second; month and day are checked by eraCal2jd, which returns non-zero for an impossible
    // date.
    if (hour > 24 || minute > 59 || second >= 61 || (hour == 24 && (minute > 0 || second > 0))) {
        return std::nullopt;
    }
    double djm0 = 0, djm = 0;
    if (eraCal2jd(year, month, day, &djm0, &djm) != 0) {
        return std::nullopt;
    }
    TMoment moment;
    moment.ut1_jd1 = djm0;
    // The offset is taken off to reach UTC: 21:30 at +02:00 gives (1290 - 120)·60 = 70200 s,
    // 0.8125 of a day.
    moment.ut1_jd2 = djm + ((hour * 60.0 + minute - offset_minutes) * 60.0 + second) / 86400.0;
    // The middle of the month: June 2026 gives 2026 + 5.5 / 12, about 2026.458.
    moment.year = year + (month - 0.5) / 12;
    return moment;
}

// Each range of years has its own polynomial in a shifted year, first coefficient the constant: at
// 2000 the 1986–2005 branch gives 63.86 s.
double DeltaTSeconds(double y) {
    const auto parabola = [](double year) {
        const double u = (year - 1820) / 100;
        return -20 + 32 * u * u;
    };
    if (y < -500) {
        return parabola(y);
    }
    if (y < 500) {
        return Polynomial(y / 100, {10583.6, -1014.41, 33.78311, -5.952053, -0.1798452, 0.022174192,
                                    0.0090316521});
    }
    if (y < 1600) {
        return Polynomial((y - 1000) / 100, {1574.2, -556.01, 71.23472, 0.319781, -0.8503463,
                                             -0.005050998, 0.0083572073});
    }
    if (y < 1700) {
        return Polynomial(y - 1600, {120, -0.9808, -0.01532, 1.0 / 7129});
    }
    if (y < 1800) {
        return Polynomial(y - 1700, {8.83, 0.1603, -0.0059285, 0.00013336, -1.0 / 1174000});
    }
    if (y < 1860) {
        return Polynomial(y - 1800, {13.72, -0.332447, 0.0068612, 0.0041116, -0.00037436,
                                     0.0000121272, -0.0000001699, 0.000000000875});
    }
    if (y < 1900) {
        return Polynomial(y - 1860,
                          {7.62, 0.5737, -0.251754, 0.01680668, -0.0004473624, 1.0 / 233174});
    }
    if (y < 1920) {
        return Polynomial(y - 1900, {-2.79, 1.494119, -0.0598939, 0.0061966, -0.000197});
    }
    if (y < 1941) {
        return Polynomial(y - 1920, {21.20, 0.84493, -0.076100, 0.0020936});
    }
    if (y < 1961) {
        return Polynomial(y - 1950, {29.07, 0.407, -1.0 / 233, 1.0 / 2547});
    }
    if (y < 1986) {
        return Polynomial(y - 1975, {45.45, 1.067, -1.0 / 260, -1.0 / 718});
    }
    if (y < 2005) {
        return Polynomial(y - 2000,
                          {63.86, 0.3345, -0.060374, 0.0017275, 0.000651814, 0.00002373599});
    }
    if (y < 2050) {
        return Polynomial(y - 2000, {62.92, 0.32217, 0.005589});
    }
    // The subtracted term shrinks to 0 at 2150, where the value meets the parabola: u = 3.3 gives
    // -20 + 32·3.3², about 328.5 s.
    if (y < 2150) {
        return parabola(y) - 0.5628 * (2150 - y);
    }
    return parabola(y);
}

double StandardPressure(double elevation_m) {
    return 1013.25 * std::pow(1 - 2.25577e-5 * elevation_m, 5.25588);
}

// Saemundsson's 1.02 / tan gives arcminutes, hence the 60; the pressure and temperature factor is
// 1 at 1010 hPa and 10 °C. At altitude 0 there, a ≈ 2.016° and the result is about 0.483°.
double RefractionDegrees(double altitude_deg, double pressure_hpa, double temperature_c) {
    if (altitude_deg < -1) {
        return 0;
    }
    const double a = altitude_deg + 10.3 / (altitude_deg + 5.11);
    return pressure_hpa / 1010 * 283 / (273 + temperature_c) * 1.02 /
           (60 * std::tan(a / DegPerRad));
}

TSky::TSky(const TObserverSettings& settings) : settings_(settings) {
    const TMoment& t = settings.moment;
    tt1_ = t.ut1_jd1;
    // TT is UT1 plus TT - UT1, added to the second part of the date to keep precision.
    tt2_ = t.ut1_jd2 + settings.delta_t_s / 86400;
    double pvh[2][3], pvb[2][3];
    // eraEpv00 gives Earth's heliocentric and barycentric position and velocity; only the
    // heliocentric position is kept, for SunGeocentric.
    eraEpv00(tt1_, tt2_, pvh, pvb);
    for (int i = 0; i < 3; ++i) {
        earth_helio_[i] = pvh[0][i];
    }
    double rnpb[3][3];
    eraPnm06a(tt1_, tt2_, rnpb);
    // Kept for ApparentEquatorial, which needs the matrix itself rather than the astrometry
    // context.
    eraCr(rnpb, npb_);
    double x = 0, y = 0;
    eraBpn2xy(rnpb, &x, &y);
    const double s = eraS06(tt1_, tt2_, x, y);
    // The Earth rotation angle is taken from the UT1 date, not TT.
    theta_ = eraEra00(t.ut1_jd1, t.ut1_jd2);
    sp_ = eraSp00(tt1_, tt2_);
    // Refraction is added afterwards by its own formula: ERFA's coefficients are left at 0.
    eraApco(tt1_, tt2_, pvb, pvh[0], x, y, s, theta_, settings.longitude_deg / DegPerRad,
            settings.latitude_deg / DegPerRad, settings.elevation_m, 0, 0, sp_, 0, 0, &astrom_);
}

THorizontal TSky::Observe(double ri, double di, double distance_au, bool refraction) const {
    double aob = 0, zob = 0, hob = 0, dob = 0, rob = 0;
    eraASTROM astrom = astrom_;
    // eraAtioq takes a non-const context, so a copy is passed and the method stays const; zob is
    // the zenith distance.
    eraAtioq(ri, di, &astrom, &aob, &zob, &hob, &dob, &rob);
    THorizontal place;
    place.azimuth_deg = aob * DegPerRad;
    place.altitude_deg = 90 - zob * DegPerRad;
    if (refraction) {
        place.altitude_deg +=
            RefractionDegrees(place.altitude_deg, settings_.pressure_hpa, settings_.temperature_c);
    }
    place.distance_au = distance_au;
    return place;
}

void TSky::SunGeocentric(double p[3]) const {
    for (int i = 0; i < 3; ++i) {
        p[i] = -earth_helio_[i];
    }
}

void TSky::MoonGeocentric(double p[3]) const {
    double pv[2][3];
    eraMoon98(tt1_, tt2_, pv);
    // Where the Moon was when the light left it, 1.3 s earlier.
    const double c_au_per_day = ERFA_CMPS * 86400 / ERFA_DAU;
    // The light time in days: the distance over the speed of light in au per day, from ERFA's
    // metres per second and metres per au.
    const double tau = eraPm(pv[0]) / c_au_per_day;
    for (int i = 0; i < 3; ++i) {
        p[i] = pv[0][i] - pv[1][i] * tau;
    }
}

THorizontal TSky::ObserveBody(const double p[3], bool aberration, bool refraction) const {
    double distance = 0, u[3];
    double q[3] = {p[0], p[1], p[2]};
    // eraPn splits the position into its length (au) and a unit vector.
    eraPn(q, &distance, u);
    double proper[3] = {u[0], u[1], u[2]};
    if (aberration) {
        eraASTROM astrom = astrom_;
        eraAb(u, astrom.v, astrom.em, astrom.bm1, proper);
    }
    // To the celestial intermediate system, then from the geocentre to the observer.
    double cirs[3];
    eraASTROM astrom = astrom_;
    eraRxp(astrom.bpn, proper, cirs);
    double pv[2][3];
    // Polar motion is taken as 0, as in the constructor's eraApco call.
    eraPvtob(settings_.longitude_deg / DegPerRad, settings_.latitude_deg / DegPerRad,
             settings_.elevation_m, 0, 0, sp_, theta_, pv);
    double topo[3];
    for (int i = 0; i < 3; ++i) {
        // eraPvtob gives the observer's place in metres, hence the division by ERFA_DAU; this
        // parallax matters most for the Moon.
        topo[i] = cirs[i] * distance - pv[0][i] / ERFA_DAU;
    }
    double ri = 0, di = 0;
    eraC2s(topo, &ri, &di);
    return Observe(ri, di, eraPm(topo), refraction);
}

void TSky::ApparentEquatorial(const double p[3], double& ra_deg, double& dec_deg) const {
    double q[3] = {p[0], p[1], p[2]};
    double distance = 0, u[3], proper[3], of_date[3];
    eraPn(q, &distance, u);
    eraASTROM astrom = astrom_;
    eraAb(u, astrom.v, astrom.em, astrom.bm1, proper);
    double npb[3][3];
    // eraCr wants a non-const source, so the member is passed through const_cast and copied into a
    // local matrix.
    eraCr(const_cast<double(*)[3]>(npb_), npb);
    eraRxp(npb, proper, of_date);
    double ra = 0, dec = 0;
    eraC2s(of_date, &ra, &dec);
    // eraAnp brings the right ascension into 0 to 2π, so ra_deg lies in [0, 360).
    ra_deg = eraAnp(ra) * DegPerRad;
    dec_deg = dec * DegPerRad;
}

double TSky::MoonPhaseAngle() const {
    double sun[3], moon[3], to_sun[3], to_earth[3];
    SunGeocentric(sun);
    MoonGeocentric(moon);
    for (int i = 0; i < 3; ++i) {
        // Both vectors start at the Moon, so the angle between them is 0 at full moon and 180 at
        // new moon.
        to_sun[i] = sun[i] - moon[i];
        to_earth[i] = -moon[i];
    }
    return eraSepp(to_sun, to_earth) * DegPerRad;
}

double TSky::MoonIlluminatedFraction() const {
    // A phase angle of 0 gives 1, 90 gives 0.5 and 180 gives 0.
    return (1 + std::cos(MoonPhaseAngle() / DegPerRad)) / 2;
}

THorizontal TSky::Sun(bool refraction) const {
    double p[3];
    SunGeocentric(p);
    return ObserveBody(p, true, refraction);
}

THorizontal TSky::Moon(bool refraction) const {
    // The Moon travels with the Earth: the observer's motion around the Sun displaces it
    // almost exactly as much as the light time does the other way, so neither is applied
    // beyond the light time above.
    double p[3];
    MoonGeocentric(p);
    return ObserveBody(p, false, refraction);
}

THorizontal TSky::Star(double ra_deg, double dec_deg, bool refraction) const {
    double ri = 0, di = 0;
    eraASTROM astrom = astrom_;
    // Proper motion, parallax and radial velocity are all passed as 0, and the distance reported
    // is 0.
    eraAtciq(ra_deg / DegPerRad, dec_deg / DegPerRad, 0, 0, 0, 0, &astrom, &ri, &di);
    return Observe(ri, di, 0, refraction);
}

TVector3f TSky::Direction(const THorizontal& place) const {
    const double yaw = YawOf(place.azimuth_deg) / DegPerRad;
    const double pitch = place.altitude_deg / DegPerRad;
    // Yaw 0 at altitude 0 gives (0, 0, -1) and yaw 90 gives (1, 0, 0); the squares of the three
    // parts always sum to 1.
    return {static_cast<float>(std::cos(pitch) * std::sin(yaw)),
            static_cast<float>(std::sin(pitch)),
            static_cast<float>(-std::cos(pitch) * std::cos(yaw))};
}

std::string DescribePlace(const THorizontal& place) {
    char text[160];
    // The second fmod brings negative azimuths into range: -30 becomes 330.
    const double azimuth = std::fmod(std::fmod(place.azimuth_deg, 360) + 360, 360);
    // The altitude is printed without its sign, which becomes "above" or "below" instead.
    std::snprintf(text, sizeof text, "%.2f degrees %s the horizon, azimuth %.2f degrees (%s)",
                  std::fabs(place.altitude_deg), place.altitude_deg < 0 ? "below" : "above",
                  azimuth, CompassPoint(azimuth).c_str());
    return text;
}

std::string CompassPoint(double azimuth_deg) {
    static const char* const points[] = {"north", "north-east", "east", "south-east",
                                         "south", "south-west", "west", "north-west"};
    const double a = std::fmod(std::fmod(azimuth_deg, 360) + 360, 360);
    // Adding half a sector rounds to the nearest point: 22.4 gives north, 22.5 north-east, and 350
    // gives 8, which % 8 turns back to north.
    return points[static_cast<int>(std::floor(a / 45 + 0.5)) % 8];
}

}  // namespace orvel
