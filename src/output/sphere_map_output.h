// Outputs that map columns to longitude and rows to latitude: the equirectangular panorama and
// the fixed-size 1024 x 512 game sky with its non-linear row mapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/compressed_cube.h"
#include "output/output_layer.h"

namespace orvel {

class TThreadPool;

// The direction of yaw psi and pitch theta (radians): psi = 0 looks along -Z, +pi/2 along +X;
// theta = +pi/2 is straight up. Each component in double, rounded to float.
TVector3f YawPitchVector(float psi, float theta);

// Row geometry of the game sky: the horizon lies between rows 207 and 208; the top row reaches
// 68 degrees (34/45 of a quarter turn), the bottom row -75 degrees (5/6 of a quarter turn).
inline constexpr std::int16_t GZDoomSkyHeight = 512;
inline constexpr float GZDoomSkyMiddle = 207.5f;
inline constexpr double GZDoomSkyTopPart = 34.0 / 45.0;
inline constexpr double GZDoomSkyBottomPart = 5.0 / 6.0;

// The next level of a mip chain from a float picture (ifA32B32G32R32F): half the size in each
// direction (at least 1), every texel the mean of the area of the picture it covers, so an odd
// size weighs the texels it splits by the part it takes. Rows are shared out on `pool`; the result
// does not depend on it.
TImageData HalvePicture(const TImageData& floats, TThreadPool& pool);

class TOutSphereMapLayer : public TAbstractOutputLayer {
public:
    TOutSphereMapLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;
    // A row's height: the columns are as wide or narrower, closer to the poles.
    float PixelAngle(const TVector3f& vector) const override;

    bool NonClosed() const { return NonClosedHorizontally; }
    // Whether the output is saved as a DDS or KTX2 texture file (levels, block compression,
    // labels) rather than through the picture writers.
    bool TextureFile() const { return texture_.file; }
    // With `mipmaps`: renders level 0 as floats and box-filters the levels from it.
    void Iterate() override;
    void SaveBitmap() override;

protected:
    // The yaw of column x and the pitch of row y (radians): a pixel looks along their
    // YawPitchVector.
    virtual float ColumnYaw(float x) const;
    virtual float RowPitch(float y) const;
    TPreviewView PreviewView() const override;
    // A texture file stores floats when the picture is float or `half` asks for halves, as a
    // cube-map file does.
    bool IntegerFile() const override;

    // false: the first and last columns both lie on the seam (yaw -pi and +pi); true: the columns
    // divide the full turn evenly and the one after the last would repeat the first.
    bool NonClosedHorizontally = false;

private:
    // What a texture file needs beyond the picture, read with the size.
    struct TTextureSettings {
        bool file = false;
        bool ktx2 = false;
        bool srgb = true;
        std::int32_t levels = 1;
        TCubeCompression compression;
    };
    void ReadTextureKeys(std::int32_t w, std::int32_t h);
    void SaveTexture();

    TTextureSettings texture_;
    // Levels 1 and on of the chain, encoded as level 0 is, until the file is written.
    std::vector<TImageData> mips_;
    // The sines and cosines of every column's yaw and every row's pitch, in double, made once:
    // the render loop then needs no trigonometry per pixel, and YawPitchVector's products come
    // out the same.
    std::vector<double> yaw_sin_, yaw_cos_, pitch_sin_, pitch_cos_;
};

class TOutDoomSkyLayer final : public TOutSphereMapLayer {
public:
    using TOutSphereMapLayer::TOutSphereMapLayer;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;

protected:
    float ColumnYaw(float x) const override;
    float RowPitch(float y) const override;
    // The game sky does not cover the poles and stretches its rows: it has no page.
    TPreviewView PreviewView() const override { return {}; }
};

}  // namespace orvel
