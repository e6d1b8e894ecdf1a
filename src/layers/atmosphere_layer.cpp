/*
 * Draws a modelled daylight sky. Construct reads the sun's placement, the altitude, the ground
 * albedo, aerosols, ozone, the scale, an optional ground colour and whether the sun disc is drawn.
 * It then builds a TSkyModel and reports the transmitted sunlight and the zenith luminance.
 * OwnColor turns each direction into the model's radiance for its zenith cosine, its azimuth from
 * the sun and its angle to the sun, adds the limb-darkened disc and scales the result. Sample and
 * OwnColors both go through OwnColor, so Construct must run before either.
 */
#include "layers/atmosphere_layer.h"

#include <cmath>
#include <optional>

#include "app/orvel.h"
#include "layers/layer_keys.h"
#include "layers/orientation.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

constexpr double MinElevation = -20;    // degrees: below it the sky is night
constexpr double MaxAltitude = 100000;  // m
// The linear limb-darkening law I(mu) / I(1) = 1 - u (1 - mu) with the visible-light
// coefficient u = 0.6 (Allen's Astrophysical Quantities); the disc's mean is 1 - u / 3 of its
// centre.
constexpr double LimbDarkening = 0.6;

// The sRGB standard's matrix from linear sRGB to XYZ, for the zenith's report line.
constexpr double RgbToXyz[3][3] = {
    {0.4124, 0.3576, 0.1805},
    {0.2126, 0.7152, 0.0722},
    {0.0193, 0.1192, 0.9505},
};

}  // namespace

TAtmosphereLayer::TAtmosphereLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TAtmosphereLayer::Construct() {
    orvel.OutStr("  Atmosphere.");
    ParseOpacityDefinition();
    const TSectionReader keys(orvel, name);

    // The sun's elevation and bearing, read and reported as the daylight layer does; the sky
    // darkens through twilight to night at -20 degrees, below which nothing changes.
    const TSunPlacement sun = ReadSunPlacement(keys, MinElevation);
    // Radians for the sky model and the sunlight; only the sun's unit direction is kept as
    // members.
    const double elevation_rad = sun.elevation_deg * Pi / 180;
    sun_x_ = sun.x;
    sun_y_ = sun.y;
    sun_z_ = sun.z;

    // Each setting is range-checked: the altitude from 0 to 100 km, the albedo from 0 to 1,
    // aerosols and ozone from 0 to 10 times their standard amounts.
    const double altitude =
        keys.Number("altitude", 0, "0 m (an observer on the ground)", {0, MaxAltitude}, "", 4);
    const double albedo = keys.Number("ground_albedo", 0.1, "0.1", {0, 1}, "", 4);
    atmosphere::TAir air;
    air.aerosols = keys.Number("aerosols", 1, "1 (the standard clear air)", {0, 10}, "", 4);
    air.ozone = keys.Number("ozone", 1, "1 (300 Dobson units)", {0, 10}, "", 4);

    scale_ = ReadSkyScale(keys);

    // Without a ground colour, directions the model calls ground still take the model's own
    // colour.
    if (orvel.ReadSetting("  ", name, "ground_color",
                          "the lit ground seen through the air below the horizon")) {
        ground_ = orvel.ParseColorDefinition(name, "ground_color");
        has_ground_color_ = true;
        orvel.OutStr("  Ground color: " + FormatColorChannels(ground_));
    }
    // After trimming, only the texts 0 and 1 are accepted; an empty value leaves has_sun_ as
    // initialised.
    const std::string sun_text(TrimBlanks(orvel.ReadString(name, "sun", "")));
    if (sun_text.empty()) {
        orvel.EchoAssumed("  ", name, "sun", "1 (the sun's disc is drawn)");
    } else if (sun_text == "0" || sun_text == "1") {
        has_sun_ = sun_text == "1";
        orvel.OutStr(std::string("  sun = ") + sun_text +
                     (has_sun_ ? " (the sun's disc is drawn)" : " (no sun disc)"));
    } else {
        keys.Refuse("sun", sun_text, "must be 0 or 1");
    }
    // Half the disc's angular diameter: the disc covers directions whose cosine to the sun is at
    // least sun_cos_half_, and sun_sin_half_ is its radius for the limb law.
    sun_cos_half_ = std::cos(atmosphere::SunAngularDiameter * Pi / 360);
    sun_sin_half_ = std::sin(atmosphere::SunAngularDiameter * Pi / 360);

    model_ =
        std::make_unique<atmosphere::TSkyModel>(elevation_rad, altitude, air, albedo, orvel.Pool());
    sunlight_ = TransmittedSunlight(elevation_rad, altitude, air.aerosols, air.ozone);
    orvel.OutStr("  Sunlight at the observer: illuminance " +
                 FormatGeneral(sunlight_.illuminance, 4) + " lx, disc luminance " +
                 FormatGeneral(sunlight_.luminance / 1000, 4) +
                 " kcd/m2, color red = " + FormatGeneral(sunlight_.rgb[0], 4) +
                 ", green = " + FormatGeneral(sunlight_.rgb[1], 4) +
                 ", blue = " + FormatGeneral(sunlight_.rgb[2], 4) + " (linear sRGB per kcd/m2)");
    // The zenith has mu = 1, and the sun's vertical component is the cosine between it and the
    // sun; the azimuth plays no part there.
    const std::array<float, 3> sky = model_->Sky(1, 1, sun_y_);
    const double zenith[3] = {static_cast<double>(sky[0]), static_cast<double>(sky[1]),
                              static_cast<double>(sky[2])};
    double xyz[3];
    for (int i = 0; i < 3; ++i) {
        xyz[i] =
            RgbToXyz[i][0] * zenith[0] + RgbToXyz[i][1] * zenith[1] + RgbToXyz[i][2] * zenith[2];
    }
    // The Y row is luminance in kcd/m2, the unit of the report line below; times 1000 it is cd/m2.
    zenith_luminance_ = xyz[1] * 1000;
    const double sum = xyz[0] + xyz[1] + xyz[2];
    std::string chroma;
    // A black zenith gives a sum of 0, so the chromaticity is left out rather than divided by
    // zero.
    if (sum > 0) {
        chroma = ", chromaticity x = " + FormatGeneral(xyz[0] / sum, 4) +
                 ", y = " + FormatGeneral(xyz[1] / sum, 4);
    }
    orvel.OutStr("  Zenith: luminance " + FormatGeneral(xyz[1], 4) + " kcd/m2" + chroma);
}

bool TAtmosphereLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(OwnColor(vector), next, vector, Color);
}

void TAtmosphereLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                                 TColorFPRec* colors) const {
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = OwnColor(vectors[i]);
    }
}

TColorFPRec TAtmosphereLayer::OwnColor(const TVector3f& vector) const {
    const auto vx = static_cast<double>(vector.x);
    const auto vy = static_cast<double>(vector.y);
    const auto vz = static_cast<double>(vector.z);
    const double length = std::sqrt(vx * vx + vy * vy + vz * vz);
    // The negated test also catches NaN; a direction with no length gets the ground colour if one
    // is set, else opaque black.
    if (!(length > 0) || !std::isfinite(length)) {
        return has_ground_color_ ? ground_ : TColorFPRec{0, 0, 0, 1};
    }
    // y points up, so mu is the cosine of the angle from the zenith.
    const double mu = vy / length;
    if (has_ground_color_ && model_->IsGround(mu)) {
        return ground_;
    }
    double nu = (vx * sun_x_ + vy * sun_y_ + vz * sun_z_) / length;
    // Rounding can push the normalised dot product just past plus or minus 1; clamping keeps the
    // model input and the disc test in range.
    nu = nu > 1 ? 1.0 : nu < -1 ? -1.0 : nu;
    // The azimuth from the sun's: the angle between the horizontal parts of the two directions.
    const double hv = vx * vx + vz * vz;
    const double hs = sun_x_ * sun_x_ + sun_z_ * sun_z_;
    double cos_phi = 1;
    // Looking straight up or down, or with the sun near the zenith, the azimuth is undefined and
    // cos_phi stays 1.
    if (hv > 0 && hs > 1e-18) {
        cos_phi = (vx * sun_x_ + vz * sun_z_) / std::sqrt(hv * hs);
    }
    const std::array<float, 3> sky = model_->Sky(mu, cos_phi, nu);
    double rgb[3] = {static_cast<double>(sky[0]), static_cast<double>(sky[1]),
                     static_cast<double>(sky[2])};
    // The disc is drawn only above the model's horizon. x is the distance from the disc centre as
    // a fraction of its radius; limb_mu is the cosine on the sphere at that point. Dividing by 1 -
    // 0.6 / 3 = 0.8 keeps the disc's mean at SunDisc's value: the centre gives 1 / 0.8 = 1.25 and
    // the edge 0.4 / 0.8 = 0.5.
    if (has_sun_ && nu >= sun_cos_half_ && !model_->IsGround(mu)) {
        const double x = std::sqrt(std::max(0.0, 1 - nu * nu)) / sun_sin_half_;
        const double limb_mu = std::sqrt(std::max(0.0, 1 - x * x));
        const double limb = (1 - LimbDarkening * (1 - limb_mu)) / (1 - LimbDarkening / 3);
        const std::array<double, 3> disc = model_->SunDisc(mu);
        for (int i = 0; i < 3; ++i) {
            rgb[i] += disc[i] * limb;
        }
    }
    // Sky colours are opaque, and the model's values are multiplied by the scale read from the
    // section.
    TColorFPRec c;
    c.R = static_cast<float>(rgb[0] * scale_);
    c.G = static_cast<float>(rgb[1] * scale_);
    c.B = static_cast<float>(rgb[2] * scale_);
    c.A = 1;
    return c;
}

}  // namespace orvel
