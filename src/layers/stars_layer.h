// A real star field: the stars of the catalogue the program carries, where they stand in the sky
// of the project's place and time, refracted and dimmed by the air, each drawn as a spot whose
// flux is its illuminance. Opaque black with stars above the horizon, transparent below it.
#pragma once

#include <memory>
#include <string>

#include "layers/abstract_layer.h"
#include "layers/star_spots.h"

namespace orvel {

// The colour of a black body at `kelvin` in linear sRGB, scaled to luminance (Y) 1.
TSpotColor BlackBodyColor(double kelvin);

// A star's colour temperature from its B - V colour index (Ballesteros 2012).
double BallesterosKelvin(double b_v);

// Kasten and Young's (1989) relative air mass at a true altitude (degrees).
double AirMass(double altitude_deg);

class TStarsLayer final : public TAbstractLayer {
public:
    TStarsLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

private:
    TColorFPRec OwnColor(const TVector3f& vector) const;
    std::unique_ptr<TStarSpots> spots_;
};

}  // namespace orvel
