// The Moon at its apparent topocentric place and true size, lit as a sphere by the Sun's
// direction, so that its phase and the tilt of its bright limb are right, with the illuminance of
// the Moon at that phase and distance. Transparent outside the disc.
#pragma once

#include <string>

#include "imagefile/image_data.h"
#include "layers/abstract_layer.h"

namespace orvel {

// The Moon's illuminance (lux) at phase angle `phase_deg`: 0.25 lux at opposition at the mean
// distance of 384,400 km, dimmed by the phase law of its magnitude (Allen, Astrophysical
// Quantities: 0.026 |i| + 4e-9 i^4 magnitudes) and by the square of the distance.
double MoonIlluminanceLux(double phase_deg, double distance_km);

class TMoonLayer final : public TAbstractLayer {
public:
    TMoonLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

private:
    TColorFPRec OwnColor(const TVector3f& vector) const;
    void LoadSurface();
    // The surface map's colour where the outward normal n points, divided by the map's mean
    // luminance; white without a map.
    TColorFPRec Surface(const double (&n)[3]) const;

    double centre_[3] = {0, 0, -1};  // unit vector to the disc's centre
    double light_[3] = {0, 0, -1};   // unit vector from the Moon towards the Sun
    double sin_radius_ = 0;          // sine of the disc's angular radius
    double cos_radius_ = 1;
    float lit_ = 0;   // channel value of the lit part
    float dark_ = 0;  // channel value of the unlit part (earthshine)
    // `bitmap`: an equirectangular map of the surface, selenographic longitude 0 at its centre,
    // and the Moon's frame: north (towards the ecliptic pole, libration ignored) and east (to
    // the right of a viewer facing the Moon with north up).
    TImageData surface_;
    double surface_mean_ = 1;
    double north_[3] = {0, 1, 0};
    double east_[3] = {1, 0, 0};
};

}  // namespace orvel
