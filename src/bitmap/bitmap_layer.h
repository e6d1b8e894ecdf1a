// The base of every picture-backed layer (panoramas, sprites and every output, whose picture is
// the image being rendered): it owns the picture and the orientation matrix, reads the keys that
// orient a picture on the sky, and samples the picture through the kind's projection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/filter_copy.h"
#include "imagefile/image_data.h"
#include "layers/abstract_layer.h"
#include "math/vector.h"

namespace orvel {

// Which file a picture is, whatever path reached it: its device and inode (or the path, for a
// file that is not there).
std::string PictureFileKey(const std::string& file);

// What a layer kind keeps of a picture beside its `image` (a cube map's faces and their borders),
// shared with the picture by every layer that reads the same files.
struct TPictureExtra {
    virtual ~TPictureExtra() = default;
};

// One decoded picture file, shared by every layer that names it (the project keeps one per file),
// with the filter's copy of it, made once by the first layer that needs it.
struct TPicture {
    TImageData image;
    std::shared_ptr<float[]> filter;
    std::shared_ptr<const TPictureExtra> extra;
    // What loading it reported, repeated by every further layer that shares it (cube maps, whose
    // shared picture is built from one or six files).
    std::vector<std::string> report;
};

class TAbstractBitmapLayer : public TAbstractLayer {
public:
    TAbstractBitmapLayer(std::string name, TOrvel& orvel);

    // Produces the picture (so its size is final), then reads opacity, flip, roll, pitch /
    // y_shift and yaw / x_shift, in that order.
    void Construct() override;

    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;

    // Loads the picture named by `bitmap`; output layers create an empty image instead.
    virtual void ProduceImage();
    // Whether roll, pitch, yaw and the shifts must be numbers: an output refuses a word where
    // a picture layer, as it always has, reads it as 0. NaN, infinities and absurd angles are
    // refused by every layer.
    virtual bool AnglesMustBeNumbers() const { return false; }

    // The picture read at a fractional position with the 6 x 6 Lanczos filter; taps outside the
    // picture go through the kind's WrapBitmapCoordinates.
    virtual void GetInterpolatedPixel(float x, float y, TColorFPRec& color) const;
    // The same filter at `count` positions (at most SampleRunLength), bit for bit, several
    // windows at a time; positions whose `inside` is false get transparent black.
    void GetInterpolatedPixels(const float* x, const float* y, const bool* inside,
                               std::int32_t count, TColorFPRec* colors) const;

    // The picture's colour along each direction, turned into the layer's frame and projected.
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

    const TImageData& Image() const { return Pixels(); }
    // The picture file the layer loaded, as opened; empty for a layer that loads none (outputs).
    const std::string& PictureFile() const {
        static const std::string none;
        return picture_files_.empty() ? none : picture_files_.front();
    }
    // Every file the layer read, as opened (a cube map's six faces, say): no output may write one.
    const std::vector<std::string>& PictureFiles() const { return picture_files_; }
    const TMatrix4f& Matrix() const { return matrix; }

protected:
    TMatrix4f matrix;
    TMatrix4f revmat;  // declared beside matrix; only output layers set it (to the identity)
    // The picture's size and format; for a picture loaded from a file the pixels are in the
    // shared picture_, and `image` holds no Bits.
    TImageData image;
    // The angles (radians) that ParseOrientation turned the matrix by, as read: a camera (the
    // view output) builds its own frame from them.
    float roll_angle = 0, pitch_angle = 0, yaw_angle = 0;
    // The record that holds the pixels: the shared picture, or `image` itself (outputs, and
    // pictures given in code).
    const TImageData& Pixels() const { return picture_ ? picture_->image : image; }
    // The shared picture the layer samples, if it has one.
    const TPicture* SharedRecord() const { return picture_.get(); }

    // Readies the finished picture for the filter's innermost loop (see TFilterCopy for what the
    // taps are read from). `direct_columns` and `direct_rows` bound the positions that the kind's
    // WrapBitmapCoordinates maps onto themselves: a filter window inside them is read without
    // asking the kind. A kind whose wrap repeats every `period` columns (0: none) lets the filter
    // move a window by whole periods first. Input kinds call it once their picture is final; a
    // layer without it (an output) is read through GetPixelFP.
    void PrepareFilter(std::int32_t direct_columns, std::int32_t direct_rows, std::int32_t period);

    // The file [name]:bitmap names, as it will be opened: it must be given and printable; a bare
    // name, or one whose folder starts with ".", lives in the project's input folder.
    std::string PictureFileSetting() const;
    // Reports that `file` is loaded, dies when it is no regular file, and records it among the
    // files the layer reads (so that no output may write it).
    // Each line also goes to `report` when one is given.
    void NotePictureFile(const std::string& file, std::vector<std::string>* report = nullptr);
    // Records `file` among the files the layer reads, and nothing else.
    void RecordPictureFile(const std::string& file) { picture_files_.push_back(file); }
    // The project's decoded copy of `file` (noted first), decoded now when no layer has yet;
    // when `keep` is false a copy decoded here is not kept for later layers.
    std::shared_ptr<TPicture> SharedPicture(const std::string& file, bool keep = true);
    // Takes `picture` as the pixels the layer samples.
    void UsePicture(std::shared_ptr<TPicture> picture);

private:
    // A filter window that lies inside the picture where the kind's wrap changes nothing, with
    // no weight of 0: all 36 taps are read straight from the rows.
    struct TDirectWindow {
        std::size_t corner;  // the top-left tap, in elements of the tap source from its start
        float weights[12];   // six column weights, then six row weights
    };
    // Splits a position (|x| and |y| below 2^30) into its whole tap and offsets and computes the
    // window's weights into `window`; true when the window is direct, with `corner` set.
    bool PrepareWindow(float x, float y, std::int32_t& xi, std::int32_t& yi,
                       TDirectWindow& window) const;

    std::vector<std::string> picture_files_;
    std::shared_ptr<TPicture> picture_;
    TFilterCopy filter_;
    std::int32_t direct_columns_ = 0;
    std::int32_t direct_rows_ = 0;
    std::int32_t period_ = 0;

    // roll, then pitch (or y_shift), then yaw (or x_shift): the factor multiplied in last acts
    // first on a direction, so a sample is turned by yaw, then pitch, then roll.
    void ParseOrientation();
};

}  // namespace orvel
