#include "layers/starfield_layer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/orvel.h"
#include "layers/layer_keys.h"
#include "layers/stars_layer.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

// The flux of a magnitude 0 star at `brightness` 1, in channel value x steradian: on a
// 4096 x 2048 panorama with spots 1.5 pixels wide it peaks at about 16, a magnitude 6 star at
// about 0.06, so the faintest stars a space sky shows are dim but visible.
constexpr double ZeroMagnitudeFlux = 1e-4;
// Star counts grow by 10^0.35 (about 2.24) per magnitude, close to the counts of real stars
// near magnitude 6 away from the Milky Way.
constexpr double CountsPerMagnitudeExponent = 0.35;

// SplitMix64: one 64-bit state, advanced by a fixed odd constant and mixed.
class TSplitMix64 {
public:
    explicit TSplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number in [0, 1) from the top 53 bits.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

}  // namespace

double StarfieldExpectedCount(const TStarfieldSettings& settings) {
    return 4 * Pi * settings.density *
           std::pow(10.0, CountsPerMagnitudeExponent * (settings.magnitude_limit - 6));
}

std::vector<TStarfieldStar> MakeStarfield(const TStarfieldSettings& settings) {
    const auto count = static_cast<std::size_t>(std::llround(StarfieldExpectedCount(settings)));
    std::vector<TStarfieldStar> stars;
    stars.reserve(count);
    TSplitMix64 random(settings.seed);
    for (std::size_t i = 0; i < count; ++i) {
        // Even on the sphere: the height uniform in [-1, 1], the azimuth uniform around it.
        const double y = 1 - 2 * random.Uniform();
        const double azimuth = 2 * Pi * random.Uniform();
        const double r = std::sqrt(std::max(0.0, 1 - y * y));
        // Counts to magnitude m grow as 10^(0.35 m) up to the limit: inverting that cumulative
        // count, m = limit + log10(u) / 0.35 with u in (0, 1].
        const double u = 1 - random.Uniform();
        const double magnitude =
            settings.magnitude_limit + std::log10(u) / CountsPerMagnitudeExponent;
        const double kelvin =
            settings.temperature_min_k +
            (settings.temperature_max_k - settings.temperature_min_k) * random.Uniform();
        stars.push_back({TVector3f{static_cast<float>(r * std::cos(azimuth)), static_cast<float>(y),
                                   static_cast<float>(r * std::sin(azimuth))},
                         magnitude, kelvin});
    }
    return stars;
}

TStarfieldLayer::TStarfieldLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TStarfieldLayer::Construct() {
    orvel.OutStr("  Star field.");
    ParseOpacityDefinition();
    const TSectionReader keys(orvel, name);
    TStarfieldSettings settings;
    settings.seed = keys.Whole("seed", 0, "0", std::numeric_limits<std::uint64_t>::max());
    settings.density =
        keys.Number("density", 400, "400 stars per steradian to magnitude 6", {0, 1e9});
    settings.magnitude_limit = keys.Number("magnitude_limit", 6.5, "6.5", {-30, 30});
    settings.temperature_min_k = keys.Number("temperature_min", 3000, "3000 K", {1667, 25000});
    settings.temperature_max_k = keys.Number("temperature_max", 12000, "12000 K", {1667, 25000});
    if (settings.temperature_min_k > settings.temperature_max_k) {
        orvel.Die("[" + name + "]:temperature_min must not be above temperature_max!");
    }
    const double brightness = keys.Number("brightness", 1, "1", {0, 1e30});
    const double star_size = keys.Number("star_size", 1.5, "1.5 pixels", {0.1, 100});
    const double count = StarfieldExpectedCount(settings);
    if (!(count <= MaxStarfieldStars)) {
        const std::string asked =
            count < 1e15 ? std::to_string(std::llround(count)) : FormatGeneral(count, 3);
        orvel.Die("[" + name + "]: density and magnitude_limit ask for " + asked +
                  " stars, more than the " + std::to_string(std::llround(MaxStarfieldStars)) +
                  " a star field may hold: lower one of them!");
    }
    std::vector<TStarSpot> spots;
    const std::vector<TStarfieldStar> stars = MakeStarfield(settings);
    spots.reserve(stars.size());
    for (const TStarfieldStar& star : stars) {
        const double flux = brightness * ZeroMagnitudeFlux * std::pow(10.0, -0.4 * star.magnitude);
        const TSpotColor c = BlackBodyColor(star.kelvin);
        spots.push_back({star.direction, static_cast<float>(static_cast<double>(c.r) * flux),
                         static_cast<float>(static_cast<double>(c.g) * flux),
                         static_cast<float>(static_cast<double>(c.b) * flux)});
    }
    orvel.OutStr("  " + std::to_string(spots.size()) + " stars to magnitude " +
                 FormatGeneral(settings.magnitude_limit, 4));
    spots_ = std::make_unique<TStarSpots>(std::move(spots), star_size);
}

TColorFPRec TStarfieldLayer::OwnColor(const TVector3f& vector) const {
    const TSpotColor c = spots_->ColorAt(vector, orvel.RenderingPixelAngle(vector));
    return TColorFPRec{.B = c.b, .G = c.g, .R = c.r, .A = 1};
}

bool TStarfieldLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(OwnColor(vector), next, vector, Color);
}

void TStarfieldLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                                TColorFPRec* colors) const {
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = OwnColor(vectors[i]);
    }
}

}  // namespace orvel
