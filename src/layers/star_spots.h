// Point sources of light (stars) drawn as round spots whose size follows the output's pixels.
//
// A star has no size of its own that a picture could show; what a picture must keep is its flux.
// Each star becomes a round Gaussian spot, `star_size` output pixels wide at half its height,
// whose values times the solid angles of the pixels they fall on sum to the star's flux. The
// spot's width in radians comes from the angle one pixel of the output being rendered spans at
// the sampled direction, which the caller passes in: so a star covers about the same number of
// pixels and keeps the same total in a panorama, a cube face and a view, at any size.
//
// The stars are kept in a grid of latitude bands in the project frame, each band cut into cells
// of about the same angular width, so that a direction looks only at the few cells its spot can
// reach: tens of thousands of stars cost a panorama little more than an empty sky.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/vector.h"

namespace orvel {

// One star: where it is and how much light arrives from it.
struct TStarSpot {
    // Unit vector in the project frame (y up, straight ahead -z, right +x).
    TVector3f direction;
    // Flux in linear sRGB channel value x steradian: the sum over the spot's pixels of the pixel
    // value times the pixel's solid angle.
    float r = 0, g = 0, b = 0;
};

// A colour in linear sRGB.
struct TSpotColor {
    float r = 0, g = 0, b = 0;
};

class TStarSpots {
public:
    // `star_size`: the full width at half maximum of every spot, in output pixels (above 0).
    TStarSpots(std::vector<TStarSpot> stars, double star_size);

    // The sum of the spots' colours along the unit vector `direction`, where one pixel of the
    // output being rendered spans `pixel_angle` radians (above 0). Safe to call from many
    // threads at once; the result depends on nothing else.
    TSpotColor ColorAt(const TVector3f& direction, float pixel_angle) const;

    std::size_t Count() const { return stars_.size(); }
    double StarSize() const { return star_size_; }

private:
    struct TBand {
        std::int32_t cells = 1;  // cells around the band
        std::int32_t first = 0;  // index of its first cell in cell_start_
        double pole_cosine = 1;  // cosine of the band's edge latitude nearest a pole
    };
    std::int32_t CellOf(const TVector3f& direction) const;

    std::vector<TStarSpot> stars_;          // sorted by cell
    std::vector<std::int32_t> cell_start_;  // stars of cell k: [cell_start_[k], cell_start_[k + 1])
    std::vector<TBand> bands_;
    double star_size_;
};

}  // namespace orvel
