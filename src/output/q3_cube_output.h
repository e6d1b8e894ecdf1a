// One face of a cube-map output: a square output whose pixels look through one face of a cube
// around the viewer; six faces are built from one section, each saved as its own file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/output_layer.h"

namespace orvel {

class TOutCubeMapLayer final : public TAbstractOutputLayer {
public:
    // `num` 0 to 5 selects the face (Q3CubeSuffixes in math/cube_faces.h).
    TOutCubeMapLayer(std::string name, TOrvel& orvel, std::int32_t num);
    void Construct() override;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;

    std::int32_t Face() const { return num; }

private:
    // The ray's first two components for whole columns and rows, as the projection computes
    // them: made once so that the render loop needs no trigonometry per pixel.
    float ColumnSine(float x) const;
    float RowSine(float y) const;

    std::int32_t num;
    std::vector<float> column_sines_, row_sines_;
    TVector3f centre_;       // the face centre's direction
    float pixel_angle_ = 0;  // the angular size of a pixel at the face centre
};

}  // namespace orvel
