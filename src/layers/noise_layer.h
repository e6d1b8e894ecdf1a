// Fractal gradient noise sampled at the viewing direction itself: a point on the unit sphere
// times `frequency`, shifted by `offset`, so the pattern has no seam and no pinch in any output
// shape. The fractal value, normalised to 0 .. 1 and shaped by contrast and threshold, picks a
// colour from a ramp: nebulae, stylised clouds and masks.
#pragma once

#include <string>
#include <vector>

#include "layers/abstract_layer.h"
#include "layers/layer_keys.h"
#include "layers/perlin_noise.h"

namespace orvel {

// The shaping of a fractal value v (about -1 .. 1) into 0 .. 1: (v + 1) / 2, then contrast about
// 0.5 and clamping, then the threshold (below it 0, the rest stretched back to 0 .. 1).
double ShapeNoiseValue(double v, double contrast, double threshold);

class TNoiseLayer final : public TAbstractLayer {
public:
    TNoiseLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

    // The shaped value (0 .. 1) along a direction, before the ramp.
    double Value(const TVector3f& vector) const;

private:
    TPerlinNoise noise_;
    TPerlinNoise warp_noise_;  // the second noise that displaces the first's domain
    TFractalParams fractal_;
    double frequency_ = 4;
    double warp_ = 0;
    double offset_[3] = {0, 0, 0};
    double contrast_ = 1;
    double threshold_ = 0;
    std::vector<TRampStop> ramp_;

    TColorFPRec OwnColor(const TVector3f& vector) const;
};

}  // namespace orvel
