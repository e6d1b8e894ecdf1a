// An equirectangular panorama that covers every direction: columns are longitude, one full turn
// across the picture, rows latitude from straight up (top row) to straight down (bottom row).
// Filter taps wrap across the seam and reflect over the poles, so every position has a pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bitmap/bitmap_layer.h"

namespace orvel {

class TSphereMapLayer final : public TAbstractBitmapLayer {
public:
    TSphereMapLayer(std::string name, TOrvel& orvel);
    void Construct() override;

    // Loads the picture and refuses sizes that the projection cannot use.
    void ProduceImage() override;

    // x in [P / 4, 5 P / 4] (flipped: [-P / 4, 3 P / 4]), P the horizontal period: the filter's
    // wrap folds it back; always true.
    bool UnprojectVectorToBitmap(const TVector3f& vector, float& x, float& y) const override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;
    bool WrapBitmapCoordinates(std::int32_t x, std::int32_t y, std::int32_t& x1,
                               std::int32_t& y1) const override;

    // Columns in one full turn: Width - 1 for a closed panorama (its last column repeats the
    // first), Width otherwise.
    std::int32_t Period() const { return NonClosedHorizontally ? image.Width : image.Width - 1; }

    // Test hook: the next Construct takes this picture instead of loading `bitmap`, and the
    // panorama gets this closure (no key sets it for input layers).
    void PresetPicture(TImageData picture, bool non_closed = false);

private:
    bool NonClosedHorizontally = false;
    std::optional<TImageData> preset_;
};

}  // namespace orvel
