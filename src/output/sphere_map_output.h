// Outputs that map columns to longitude and rows to latitude: the equirectangular panorama and
// the fixed-size 1024 x 512 game sky with its non-linear row mapping.
#pragma once

#include <string>

#include "output/output_layer.h"

namespace orvel {

class TOutSphereMapLayer : public TAbstractOutputLayer {
public:
    TOutSphereMapLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;

protected:
    bool NonClosedHorizontally = false;
};

class TOutDoomSkyLayer final : public TOutSphereMapLayer {
public:
    using TOutSphereMapLayer::TOutSphereMapLayer;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
};

}  // namespace orvel
