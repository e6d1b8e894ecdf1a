/*
 * Catalogue stars for the project's place and time become Gaussian spots. Construct keeps stars
 * that are no fainter than the limit and above the horizon, adds extinction for their air mass,
 * turns V magnitude into flux and tints each star by a black-body colour from B-V. It then hands
 * the list to TStarSpots. OwnColor queries that index with the pixel angle at each direction, and
 * both Sample and OwnColors go through OwnColor, so Construct must run before either.
 */
#include "layers/stars_layer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/orvel.h"
#include "astro/sky.h"
#include "astro/star_catalog.h"
#include "layers/layer_keys.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

// Illuminance of a star of V magnitude 0 outside the atmosphere, lux.
constexpr double ZeroMagnitudeLux = 2.54e-6;
// Channel value per kcd/m^2 of luminance, as `scale` on the daylight layer.
constexpr double DefaultScale = 0.025;

}  // namespace

// Returns a colour whose luminance weights sum to 1, so multiplying it by a flux sets the star's
// luminance to that flux. Temperatures outside the fits' range are clamped.
TSpotColor BlackBodyColor(double kelvin) {
    // Chromaticity of the Planckian locus by the cubic fits of Kim et al. (2002, Journal of the
    // Korean Physical Society 41, 865), 1667 K to 25000 K: small, and no library has it.
    const double t = std::clamp(kelvin, 1667.0, 25000.0);
    // For example, 5000 K gives i = 0.2.
    const double i = 1e3 / t, i2 = i * i, i3 = i2 * i;
    const double x = t <= 4000 ? -0.2661239 * i3 - 0.2343589 * i2 + 0.8776956 * i + 0.179910
                               : -3.0258469 * i3 + 2.1070379 * i2 + 0.2226347 * i + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    const double y = t <= 2222   ? -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683
                     : t <= 4000 ? -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867
                                 : 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    // xyY with Y = 1 to XYZ, then to linear sRGB (IEC 61966-2-1 matrix).
    const double X = x / y, Y = 1, Z = (1 - x - y) / y;
    const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    const double b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    // Out of gamut channels are clipped and the luminance restored.
    const double rc = std::max(r, 0.0), gc = std::max(g, 0.0), bc = std::max(b, 0.0);
    // Dividing by the clipped colour's luminance restores a luminance of 1 after clipping.
    const double lum = 0.2126 * rc + 0.7152 * gc + 0.0722 * bc;
    return {static_cast<float>(rc / lum), static_cast<float>(gc / lum),
            static_cast<float>(bc / lum)};
}

// Temperature from B-V. Example: B-V = 0.65 gives 4600 x (1/2.298 + 1/1.218), about 5778 K.
double BallesterosKelvin(double b_v) {
    return 4600 * (1 / (0.92 * b_v + 1.7) + 1 / (0.92 * b_v + 0.62));
}

// Altitudes below 0 are taken as 0. The result is about 1 at 90 degrees and about 38 at the
// horizon.
double AirMass(double altitude_deg) {
    const double h = std::max(altitude_deg, 0.0);
    return 1 / (std::sin(h * Pi / 180) + 0.50572 * std::pow(h + 6.07995, -1.6364));
}

TStarsLayer::TStarsLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TStarsLayer::Construct() {
    orvel.OutStr("  Stars.");
    ParseOpacityDefinition();
    const TSectionReader keys(orvel, name);
    const TSky* sky = orvel.Sky();
    if (sky == nullptr) {
        orvel.Die("[" + name +
                  "]: a star field needs the place and time of the sky: [project]:time, latitude "
                  "and longitude!");
    }
    const double limit = keys.Number("magnitude_limit", 6.5, "6.5", {-30, 30});
    const double brightness = keys.Number("brightness", 1, "1", {0, 1e30});
    const double star_size = keys.Number("star_size", 1.5, "1.5 pixels", {0.1, 100});
    const double colors = keys.Number("colors", 1, "1 (colours from B-V)", {0, 1});
    const double extinction =
        keys.Number("extinction", 0.2, "0.2 magnitudes per air mass", {0, 10});
    const double scale = keys.Number(
        "scale", DefaultScale, "0.025 (1 in a channel is 40 kcd/m^2, as on daylight)", {0, 1e30});
    // Flux per lux: a channel value of `scale` is 1 kcd/m^2, so value x steradian is
    // lux x scale / 1000.
    const double per_lux = brightness * scale / 1000;
    std::vector<TStarSpot> stars;
    std::size_t above = 0;
    for (const TCatalogStar& star : StarCatalog()) {
        // Stars exactly at the limit are kept.
        if (star.v > limit) {
            continue;
        }
        // This altitude decides visibility and gives the spot's direction; the air mass uses the
        // altitude from the call with false.
        const THorizontal place = sky->Star(star.ra_deg, star.dec_deg);
        if (place.altitude_deg < 0) {
            continue;
        }
        ++above;
        const double true_altitude = sky->Star(star.ra_deg, star.dec_deg, false).altitude_deg;
        // Example: V = 2 with extinction 0.2 becomes about 2.2 at the zenith, and about 9.6 near
        // the horizon, where the air mass is about 38.
        const double v = star.v + extinction * AirMass(true_altitude);
        // With defaults, a magnitude 0 star gives 2.54e-6 x 0.025 / 1000 = 6.35e-11.
        const double flux = ZeroMagnitudeLux * std::pow(10.0, -0.4 * v) * per_lux;
        TSpotColor c{1, 1, 1};
        // colors is only compared with 0, so any nonzero value gives full colour. A B-V of 90 or
        // more leaves the star white.
        if (colors != 0 && star.b_v < 90) {
            c = BlackBodyColor(BallesterosKelvin(star.b_v));
        }
        stars.push_back({sky->Direction(place), static_cast<float>(static_cast<double>(c.r) * flux),
                         static_cast<float>(static_cast<double>(c.g) * flux),
                         static_cast<float>(static_cast<double>(c.b) * flux)});
    }
    // above always equals the number of stars kept.
    orvel.OutStr("  " + std::to_string(above) + " stars to magnitude " + FormatGeneral(limit, 4) +
                 " above the horizon");
    spots_ = std::make_unique<TStarSpots>(std::move(stars), star_size);
}

TColorFPRec TStarsLayer::OwnColor(const TVector3f& vector) const {
    // Directions below the horizon return the default colour without a lookup, matching the stars
    // that Construct drops.
    if (vector.y < 0) {
        return TColorFPRec{};
    }
    const TSpotColor c = spots_->ColorAt(vector, orvel.RenderingPixelAngle(vector));
    // Alpha is always 1, and the channels are the linear sums of the spots.
    return TColorFPRec{.B = c.b, .G = c.g, .R = c.r, .A = 1};
}

bool TStarsLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    // Sample and OwnColors share OwnColor, so the two give the same colour for each direction.
    return SampleNextAndBlend(OwnColor(vector), next, vector, Color);
}

void TStarsLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                            TColorFPRec* colors) const {
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = OwnColor(vectors[i]);
    }
}

}  // namespace orvel
