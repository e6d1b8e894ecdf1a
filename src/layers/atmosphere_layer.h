// A physically based clear sky seen from the ground, a plane or space: the Earth's atmosphere
// (see atmosphere_model.h) lit by the Sun, with light scattered once and many times, the planet's
// shadow, the lit ground below the horizon and the Sun's disc with its transmitted light.
#pragma once

#include <memory>
#include <string>

#include "layers/abstract_layer.h"
#include "layers/atmosphere_model.h"
#include "layers/sunlight.h"
#include "math/vector.h"

namespace orvel {

class TAtmosphereLayer final : public TAbstractLayer {
public:
    TAtmosphereLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

    // The unit vector towards the sun (+Y up, straight ahead -Z, right +X).
    double SunX() const { return sun_x_; }
    double SunY() const { return sun_y_; }
    double SunZ() const { return sun_z_; }
    double Scale() const { return scale_; }
    // The Sun's light at the observer, as the report gives it.
    const TSunlight& Sunlight() const { return sunlight_; }
    // The sky's luminance straight up, cd/m^2.
    double ZenithLuminance() const { return zenith_luminance_; }

private:
    std::unique_ptr<atmosphere::TSkyModel> model_;
    TSunlight sunlight_;
    double zenith_luminance_ = 0;
    double sun_x_ = 0, sun_y_ = 0, sun_z_ = -1;
    double scale_ = 0;
    bool has_ground_color_ = false;
    TColorFPRec ground_;
    bool has_sun_ = true;
    double sun_cos_half_ = 1, sun_sin_half_ = 0;

    TColorFPRec OwnColor(const TVector3f& vector) const;
};

}  // namespace orvel
