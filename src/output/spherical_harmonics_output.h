// The `spherical_harmonics` output: the sky's radiance projected onto the real spherical
// harmonics of bands 0 to 2, and the irradiance those nine coefficients give, written as JSON.
// The sky is rendered into six cube faces stacked in one float picture (face f is rows f N to
// f N + N - 1), and every texel is weighted by the exact solid angle it covers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "output/output_layer.h"

namespace orvel {

// Nine RGB coefficients in the order (l, m) = (0,0), (1,-1), (1,0), (1,1), (2,-2), (2,-1), (2,0),
// (2,1), (2,2); each is {R, G, B}.
using TShCoefficients = std::array<std::array<double, 3>, 9>;

// The nine basis functions at the unit direction (x, y, z) of our frame (+X right, +Y up, -Z
// ahead), in the order above.
std::array<double, 9> ShBasis(double x, double y, double z);

// The solid angle of the part of a cube face [a0, a1] x [b0, b1] (face coordinates in [-1, 1],
// the face at distance 1 from the centre).
double CubeTexelSolidAngle(double a0, double b0, double a1, double b1);

// The radiance coefficients of a picture of six N x N faces stacked top to bottom in face order
// (+X, -X, +Y, -Y, +Z, -Z, directions as math/cube_faces.h gives them), summed in a fixed order.
TShCoefficients ProjectCubeStripOnSh(const TImageData& strip);
// Adds row `stack_row` of such a picture to `sum`: ProjectCubeStripOnSh adds every row in order.
void AddStripRowToSh(const TImageData& strip, std::int32_t stack_row, TShCoefficients& sum);

// The clamped-cosine convolution of radiance coefficients: bands scaled by pi, 2 pi / 3, pi / 4,
// so that the irradiance at normal n is the sum of c Y(n). `over_pi` divides by pi as well.
TShCoefficients ShIrradiance(const TShCoefficients& radiance, bool over_pi);

// The JSON file's text: frame, basis, order, samples, radiance, irradiance, irradiance_over_pi.
// Empty when a coefficient is not finite.
std::string ShJson(const TShCoefficients& radiance, std::int32_t samples);

class TOutSphericalHarmonicsLayer final : public TAbstractOutputLayer {
public:
    TOutSphericalHarmonicsLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    void ProduceImage() override;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;
    // Renders the faces and integrates each row as it is reported finished, so that the
    // integration advances the bar with the rows.
    void Iterate() override;
    // Writes the JSON file of the integrated faces; no picture is saved.
    void SaveBitmap() override;

    std::int32_t Samples() const { return samples_; }
    // The rows of the stack added so far by the render, and their sum: once every row is in,
    // what ProjectCubeStripOnSh gives for the picture.
    std::int32_t RowsIntegrated() const { return rows_added_; }
    const TShCoefficients& Integrated() const { return sum_; }

protected:
    void RowFinished(std::int32_t y) override;

private:
    std::int32_t samples_ = 128;
    TShCoefficients sum_{};
    std::int32_t rows_added_ = 0;
    bool integrate_rows_ = false;
};

}  // namespace orvel
