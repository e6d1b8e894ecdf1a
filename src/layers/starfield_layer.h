// An invented star field for space skies: stars scattered at random, evenly over the whole sphere,
// in numbers that grow with magnitude as counts of real stars do, each drawn as a spot of the same
// kind as the catalogue stars (so its total light does not depend on the output's size or shape).
//
// The stars are made from `seed` alone by SplitMix64 (Steele, Lea and Flood 2014, the generator
// of Java's SplittableRandom): a small, well-tested 64-bit generator whose whole state is one
// integer, written here because the standard library's distributions are not the same on every
// platform. The same seed gives the same stars on every machine, at every thread count and in
// every output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layers/abstract_layer.h"
#include "layers/star_spots.h"

namespace orvel {

// How many stars a star field may hold: a few million spots still build in about a second.
constexpr double MaxStarfieldStars = 2e6;

struct TStarfieldSettings {
    std::uint64_t seed = 0;
    double density = 400;  // stars per steradian brighter than magnitude 6
    double magnitude_limit = 6.5;
    double temperature_min_k = 3000;
    double temperature_max_k = 12000;
};

struct TStarfieldStar {
    TVector3f direction;  // unit vector in the project frame
    double magnitude = 0;
    double kelvin = 0;
};

// The number of stars over the whole sphere to `magnitude_limit`:
// 4 pi x density x 10^(0.35 (limit - 6)).
double StarfieldExpectedCount(const TStarfieldSettings& settings);

// The stars of a field, in the order they are made; the caller checks the count first.
std::vector<TStarfieldStar> MakeStarfield(const TStarfieldSettings& settings);

class TStarfieldLayer final : public TAbstractLayer {
public:
    TStarfieldLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

private:
    TColorFPRec OwnColor(const TVector3f& vector) const;
    std::unique_ptr<TStarSpots> spots_;
};

}  // namespace orvel
