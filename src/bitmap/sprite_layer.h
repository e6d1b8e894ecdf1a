// A flat picture placed on the sky around one direction with an azimuthal equidistant
// projection: the angle from the sprite's centre direction becomes the distance from the
// picture's centre. Directions outside the picture are transparent; filter taps beyond its
// border carry no colour, so the picture fades over its outermost two pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bitmap/bitmap_layer.h"

namespace orvel {

class TSpriteLayer final : public TAbstractBitmapLayer {
public:
    TSpriteLayer(std::string name, TOrvel& orvel);

    // The picture and orientation of every bitmap layer, then the aspect overrides and the
    // angular size (from `angle`, or from `size` in pixels of the output's reference size).
    void Construct() override;
    void ProduceImage() override;

    bool UnprojectVectorToBitmap(const TVector3f& vector, float& x, float& y) const override;
    // Not supported: ends the run.
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;
    bool WrapBitmapCoordinates(std::int32_t x, std::int32_t y, std::int32_t& x1,
                               std::int32_t& y1) const override;

    float XAngle() const { return xangle; }
    float YAngle() const { return yangle; }

    // Test hook: the next Construct takes this picture instead of loading `bitmap`.
    void PresetPicture(TImageData picture) { preset_ = std::move(picture); }

private:
    float xangle = 0;  // radians from the left edge to the right edge, through the centre
    float yangle = 0;  // radians from the top edge to the bottom edge, through the centre
    // Directions whose cosine to the centre direction is below this lie farther from it than the
    // picture's corners, by a safe margin: they miss the picture, and the projection says so
    // without measuring the angle. -2 when no direction can be ruled out so.
    float miss_below_ = -2;
    std::optional<TImageData> preset_;
};

}  // namespace orvel
