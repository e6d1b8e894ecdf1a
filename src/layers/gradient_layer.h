// A colour gradient over the angle between the viewing direction and an axis: from a start
// colour at the start angle to an end colour at the end angle along a power curve, holding the
// nearer colour beyond them. The axis is straight ahead turned by the layer's roll, pitch and yaw.
#pragma once

#include <string>

#include "layers/pointwise_layer.h"
#include "math/vector.h"

namespace orvel {

class TGradientLayer final : public TPointwiseLayer<TGradientLayer> {
public:
    TGradientLayer(std::string name, TOrvel& orvel);
    void Construct() override;

    const TMatrix4f& Matrix() const { return matrix; }

private:
    friend class TPointwiseLayer<TGradientLayer>;
    TColorFPRec Color1;  // start colour, alpha already multiplied by opacity
    TColorFPRec Color2;  // end colour, alpha already multiplied by opacity
    float angle1 = 0;    // start angle in radians, 0 to 2 pi
    float angle2 = 0;    // end angle in radians, 0 to 2 pi, never within 0.0001 of angle1
    float pow = 1;       // exponent of the transition curve, at least 0.0001
    TMatrix4f matrix;  // roll x pitch x yaw: turns a direction by yaw first, then pitch, then roll

    // Where the angle lies on a plateau of the curve, its arccosine is not needed: a direction
    // whose cosine to the axis is below beyond_high_ lies past the larger angle, one whose cosine
    // is above within_low_ lies before the smaller one, each by a safe margin, and f there is
    // high_f_ or low_f_.
    float beyond_high_ = -2;
    float within_low_ = 2;
    float high_f_ = 0;
    float low_f_ = 1;

    // The gradient's colour along a direction.
    TColorFPRec OwnColor(const TVector3f& vector) const;
};

}  // namespace orvel
