// A physically based clear sky: the analytic daylight model of Preetham, Shirley and Smits (1999)
// gives the luminance and chromaticity of every direction above the horizon from the sun's
// elevation and the air's turbidity; the layer turns them into linear sRGB. Below the horizon it
// shows a ground colour, and an optional sun disc is laid over the sky.
#pragma once

#include <string>

#include "layers/pointwise_layer.h"
#include "math/vector.h"

namespace orvel {

// One Perez distribution, F(theta, gamma) = (1 + A e^(B / cos theta)) (1 + C e^(D gamma) +
// E cos^2 gamma), for one of the quantities Y, x and y at one turbidity.
struct TPerezCoefficients {
    double A = 0, B = 0, C = 0, D = 0, E = 0;
};

// The published figures of the model at turbidity T (1.7 to 10) and a sun theta_s radians from
// the zenith (0 to pi / 2): the coefficients of Y, x and y, and the values at the zenith (Y in
// kcd/m^2).
struct TDaylightModel {
    TPerezCoefficients perez_luminance, perez_x, perez_y;
    double zenith_luminance = 0, zenith_x = 0, zenith_y = 0;
};
TDaylightModel DaylightModel(double turbidity, double sun_theta);

// F(theta, gamma) for a direction above the horizon: cos_theta in (0, 1], gamma in [0, pi].
// e^(B / cos theta) is taken as 0 where it would underflow (B is negative for every turbidity
// the layer accepts), so no direction, however close to the horizon, raises a flag.
double Perez(const TPerezCoefficients& c, double cos_theta, double gamma, double cos_gamma);

class TDaylightLayer final : public TPointwiseLayer<TDaylightLayer> {
public:
    TDaylightLayer(std::string name, TOrvel& orvel);
    void Construct() override;

    // The unit vector towards the sun, in double (+Y up, straight ahead -Z, right +X).
    double SunX() const { return sun_x_; }
    double SunY() const { return sun_y_; }
    double SunZ() const { return sun_z_; }
    double Scale() const { return scale_; }

private:
    friend class TPointwiseLayer<TDaylightLayer>;
    TDaylightModel model_;
    // F(0, theta_s) of Y, x and y: the divisors that make each quantity its zenith value there.
    double zenith_perez_luminance_ = 1, zenith_perez_x_ = 1, zenith_perez_y_ = 1;
    double sun_x_ = 0, sun_y_ = 0, sun_z_ = -1;
    double scale_ = 0;
    TColorFPRec ground_;  // as written: opacity is applied once, by Blend
    TColorFPRec sun_color_;
    bool has_sun_ = false;
    double sun_cos_half_ = 1;  // cosine of half the disc's diameter

    TColorFPRec OwnColor(const TVector3f& vector) const;
};

}  // namespace orvel
