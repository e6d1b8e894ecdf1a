// A cube map as an input layer: six square faces, from one cross (4:3) or strip (6:1) picture, a
// DDS or KTX2 cube-map file, six files in the face convention of the graphics APIs (faces=api),
// or the six files q3_cube_map writes (faces=q3). The filter sees the faces side by side, each
// inside a border of pixels taken from its neighbours, so the Lanczos filter's taps that fall off
// a face continue on the face next to it and no seam shows. Only the border is stored apart (as
// floats: its pixels blend two faces); a face itself is read where it was loaded, in its stored
// format, so a cube costs the memory of its picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bitmap_layer.h"
#include "imagefile/cube_file.h"
#include "math/cube_faces.h"

namespace orvel {

enum class TCubeSource : std::int32_t { csApi = 0, csQ3 = 1 };

class TCubeMapLayer final : public TAbstractBitmapLayer {
public:
    TCubeMapLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    // Reads the faces and builds the borders the filter reads beside them.
    void ProduceImage() override;

    bool UnprojectVectorToBitmap(const TVector3f& vector, float& x, float& y) const override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;
    bool WrapBitmapCoordinates(std::int32_t x, std::int32_t y, std::int32_t& x1,
                               std::int32_t& y1) const override;

    void GetInterpolatedPixel(float x, float y, TColorFPRec& color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

    std::int32_t FaceSize() const { return size_; }

    // Test hook: the next Construct takes these faces (in the order of `source`) instead of
    // reading files.
    void PresetFaces(TCubeFaces faces, TCubeSource source, TCubeForward forward);

private:
    // The direction (sky frame, not normalised) through the point (x, y) of face `face` in its
    // own pixel coordinates (pixel centres are whole numbers), beyond the face on its plane.
    TVector3f FacePointDirection(std::int32_t face, double x, double y) const;
    // The face a direction (sky frame) lands on and the point there in pixel coordinates.
    void DirectionToFacePoint(const TVector3f& v, std::int32_t& face, double& x, double& y) const;
    // A face as a square of a picture (a cross or strip holds all six).
    struct TFaceCell {
        const TImageData* picture = nullptr;
        std::int32_t left = 0;
        std::int32_t top = 0;
    };
    using TFaceCells = std::array<TFaceCell, 6>;
    // Dies unless every face is a square of w x h pixels; sets the face size.
    std::int32_t CheckFaces(const TFaceCells& cells, std::int32_t w, std::int32_t h);
    // Reads the keys and the files and takes the project's bordered faces of them.
    void ReadFaces();
    struct TStore;
    // The faces of `cells`, read from `pictures` (which own them), with their borders: a picture
    // the filter cannot read in place is converted to floats first.
    std::shared_ptr<TPicture> BuildStore(TFaceCells cells,
                                         std::vector<std::shared_ptr<const TImageData>> pictures);
    // A pixel of the bordered faces side by side (columns 6 cells, rows one), clamped to them.
    TColorFPRec TapAt(std::int32_t x, std::int32_t y) const;
    // The filtered colours at `count` positions of the bordered faces.
    void ReadPositions(const float* x, const float* y, std::int32_t count,
                       TColorFPRec* colors) const;

    // Where the filter reads a face's own pixels: in place, rows `stride` elements apart.
    struct TFaceTaps {
        TTapSource source = TTapSource::tsNone;
        const void* origin = nullptr;  // the face's top-left pixel
        std::size_t stride = 0;
        std::size_t step = 0;
    };
    std::array<TFaceTaps, 6> face_taps_;
    const TStore* store_ = nullptr;  // owned by the shared picture

    TCubeSource source_ = TCubeSource::csApi;
    TCubeForward forward_ = TCubeForward::cfMinusZ;
    bool mirror_ = false;    // `mirror`: the files' x is our -x
    std::int32_t size_ = 0;  // face size N
    std::int32_t cell_ = 0;  // N and a border on both sides
    TMatrix4f q3_[6];
    std::optional<TCubeFaces> preset_;
};

}  // namespace orvel
