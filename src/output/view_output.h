// The camera view output: what a pinhole camera at the centre of the sky sees, as one flat,
// upright picture. The camera's frame is made once, in double, from the section's yaw, pitch and
// roll; every pixel's direction is computed from it.
#pragma once

#include <cstdint>
#include <string>

#include "output/output_layer.h"

namespace orvel {

// A camera's frame in the sky's frame: yaw psi and pitch theta point `forward` along
// (cos theta sin psi, sin theta, -cos psi cos theta); roll turns `right` and `up` clockwise about
// it, as the camera sees it.
struct TCameraFrame {
    double right[3];
    double up[3];
    double forward[3];
};
TCameraFrame CameraFrame(double yaw, double pitch, double roll);

class TOutViewLayer final : public TAbstractOutputLayer {
public:
    TOutViewLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;
    // x, y in pixels, 0 at the centre of the first column and row.
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;

    double FieldOfView() const { return fov_degrees_; }
    const TCameraFrame& Frame() const { return frame_; }

protected:
    TPreviewView PreviewView() const override;

private:
    double fov_degrees_ = 90;
    double tan_half_ = 1;  // tan(fov / 2)
    TCameraFrame frame_{};
    float pixel_angle_ = 0;  // the angular size of a pixel at the picture's centre
};

}  // namespace orvel
