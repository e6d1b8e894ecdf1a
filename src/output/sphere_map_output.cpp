#include "output/sphere_map_output.h"

#include "app/orvel.h"

namespace orvel {

TOutSphereMapLayer::TOutSphereMapLayer(std::string name_, TOrvel& orvel_)
    : TAbstractOutputLayer(std::move(name_), orvel_) {}

// TODO(output)
void TOutSphereMapLayer::Construct() { TAbstractOutputLayer::Construct(); }
void TOutSphereMapLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    w = 16;
    h = 16;
}
void TOutSphereMapLayer::BitmapToProjectVector(float, float, TVector3f& vector) const {
    vector = ForwardVector;
}
float TOutSphereMapLayer::VectorToPixelConeWidth(const TVector3f&) const { return 0; }
void TOutDoomSkyLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    w = 1024;
    h = 512;
}
void TOutDoomSkyLayer::BitmapToProjectVector(float, float, TVector3f& vector) const {
    vector = ForwardVector;
}

}  // namespace orvel
