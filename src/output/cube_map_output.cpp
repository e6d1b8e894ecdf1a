#include "output/cube_map_output.h"

#include "app/orvel.h"

namespace orvel {

TOutCubeMapLayer::TOutCubeMapLayer(std::string name_, TOrvel& orvel_, std::int32_t num_)
    : TAbstractOutputLayer(std::move(name_), orvel_), num(num_) {}

// TODO(output)
void TOutCubeMapLayer::Construct() { TAbstractOutputLayer::Construct(); }
void TOutCubeMapLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    w = 16;
    h = 16;
}
void TOutCubeMapLayer::BitmapToProjectVector(float, float, TVector3f& vector) const {
    vector = ForwardVector;
}
float TOutCubeMapLayer::VectorToPixelConeWidth(const TVector3f&) const { return 0; }

}  // namespace orvel
