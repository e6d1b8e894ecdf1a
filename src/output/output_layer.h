// The base of every output layer: an image whose size is fixed at construction and whose pixels
// exist only while it is rendered and saved, the output's own
// overrides of the project's paths, format and supersampling, its list of input layers, the render
// loop that samples one direction per pixel, and saving by extension.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "bitmap/bitmap_layer.h"
#include "imagefile/compressed_cube.h"
#include "output/pixel_encoding.h"

namespace orvel {

// What the look-around page shows: which projection its picture has, and the view it starts in
// (degrees, as the view output's keys read).
enum class TPreviewKind : std::uint8_t { pkNone = 0, pkSphereMap = 1, pkView = 2 };
struct TPreviewView {
    TPreviewKind kind = TPreviewKind::pkNone;
    bool closed = true;  // sphere maps: the first and last columns both lie on the seam
    double yaw = 0, pitch = 0, roll = 0, fov = 90;
};

class TAbstractOutputLayer : public TAbstractBitmapLayer {
public:
    // `name` is lower-cased: the file name and the section read come from the lower-case form.
    TAbstractOutputLayer(std::string name, TOrvel& orvel);

    void Construct() override;
    void ProduceImage() override;

    // Reads the kind's size keys, reports what it assumed, and publishes the output's
    // equirectangular reference size in the project (orvel.equwidth and orvel.equheight, both
    // above 0): sprites sized in pixels are measured against it. Construct clears the size
    // before and faults after when a kind has left it unset, so a kind that forgets it cannot
    // size its sprites by the output built before it.
    virtual void ParseDimensions(std::int32_t& w, std::int32_t& h) = 0;
    // Every output kind maps its pixels to directions and says how wide a pixel's cone is there:
    // the render loop calls both for every pixel.
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override = 0;
    float VectorToPixelConeWidth(const TVector3f& vector) const override = 0;
    // Renders into the picture, allocating its pixels first if they are not yet. With
    // `exposure=auto` the rows are rendered as floats first and encoded once the exposure is
    // known.
    virtual void Iterate();
    // The angle (radians) one pixel spans at a direction, the smaller of its two sides: what a
    // layer that draws point sources needs to know of the output it is drawn into. By default
    // the cone width, which every kind but the sphere map measures in radians.
    virtual float PixelAngle(const TVector3f& vector) const {
        return VectorToPixelConeWidth(vector);
    }
    virtual void SaveBitmap();
    // The pixels exist from the start of the render until ReleaseImage, which the project calls
    // once the file is written; the size and format stay known throughout.
    void AllocateImage();
    void ReleaseImage();

    const std::string& FileName() const { return filename; }
    // Every file the output writes: its picture (or coefficients) first, then its preview page.
    std::vector<std::string> WrittenFiles() const;
    const TLayerArray& LayerList() const { return Layers; }
    const std::string& InputPath() const { return inpath; }
    const std::string& OutputPath() const { return outpath; }
    const std::string& OutputExtension() const { return outext; }
    std::int32_t Supersamples() const { return supersamples; }
    // N of the N x N samples per pixel; 0 or 1 sample each pixel once, at its centre.
    std::int32_t Antialias() const { return antialias; }
    bool Preview() const { return preview; }

protected:
    // The colour of pixel (x, y) through the layer chain, with no fault check of its own.
    void RenderPixel(std::int32_t x, std::int32_t y, TColorFPRec& color) const;
    // Renders pixels x0 to x0 + count - 1 (count at most SampleRunLength) of row y stage by
    // stage: every direction, then SampleRun. False, with the fault flags cleared, under
    // supersampling or when something faulted; the caller then renders the pixels one by one,
    // which reports the fault where a pixel raises it.
    bool RenderRun(std::int32_t x0, std::int32_t y, std::int32_t count, TColorFPRec* colors) const;
    // Renders and stores one row on the calling thread. Outside debug mode the first fault ends
    // the row and propagates, reported at `where`.
    void RenderRow(std::int32_t y, const std::source_location& where);
    // Allocates the picture and renders every row into it, each row through `steps` of the
    // encode stage; faults are reported at `where`.
    void RenderImage(std::uint32_t steps, const std::source_location& where);

    // The projection the look-around page needs; pkNone: the kind has no page.
    virtual TPreviewView PreviewView() const { return {}; }
    // A camera or a cube map turned by a word the user meant as an angle would be saved wrong.
    bool AnglesMustBeNumbers() const override { return true; }
    // Whether the file this output writes stores integers (then the tone curve, the transfer
    // function and the dither apply) rather than floats.
    virtual bool IntegerFile() const;
    // The steps of the encode stage the render loop does not run on a picture of `buffer`
    // format: they run on the whole picture before it is saved.
    std::uint32_t PictureSteps(TImageFormat buffer) const;
    // `exposure=auto`: the exposure that suits `floats` (the rendered picture), reported.
    void FindAutoExposure(const TImageData& floats);
    // `half`: reports, once for the output, that values beyond the largest half were clamped.
    void ReportHalfClamp(bool clamped);
    // For the faces of a cube map, rendered and stored one by one: a flip would break the faces'
    // fixed turns, and one automatic exposure cannot be found from a single face.
    void RefuseKeysCubeFacesCannotHonour() const;
    // Assembles the DDS (`ktx2` false) or KTX2 texture file of `levels`, compressed as
    // `compression` says, and writes it to `filename`; false when the levels cannot be stored.
    // The labels say what the encode stage stored. The file is held in memory once; a run that
    // cannot have it says which file and how large. Negative values BC6H stored as 0 are reported.
    bool WriteTextureFile(const TTextureLevels& levels, TCubeTexels texels, bool ktx2, bool srgb,
                          TCubeCompression& compression,
                          std::span<const std::pair<std::string, std::string>> entries);
    // For kinds that write their own files: the line `exposure=auto` reports with the file
    // (empty without it), and the look-around page of the picture stored.
    const std::string& AutoExposureLine() const { return auto_exposure_line_; }
    void WritePreview(const TImageData& stored) { WritePreviewPage(stored); }

    std::string filename;
    TLayerArray Layers;
    std::string inpath;
    std::string outpath;
    std::string outname;
    std::string outext;
    std::int32_t supersamples = 0;
    // Float outputs stored as 16-bit halves by the formats that hold them (key `half`).
    bool half = false;
    // 8-bit outputs get an ordered-dither offset before rounding (key `dither`).
    bool dither = false;
    // `straight_alpha`: colour is divided by alpha before it is stored.
    bool straight_alpha = false;
    float equwidth = 0;
    float equheight = 0;
    std::int32_t antialias = 0;
    bool preview = false;
    // The keys of the encode stage, and the stage built from them once the file's kind is known.
    TEncodingKeys encoding_keys;
    TPixelEncoding encoding;
    // Set by a kind that needs the rendered floats themselves: Iterate renders the picture as
    // 32-bit floats through `float_steps` only, whatever the keys ask for.
    bool render_floats_ = false;
    std::uint32_t float_steps_ = 0;
    // Called on the rendering thread for every finished row in row order, the same at every
    // thread count, before the bar counts it: a kind that digests its rows does it here.
    virtual void RowFinished(std::int32_t /*y*/) {}

private:
    // Antialiasing: pixel (x, y) is the mean of the colours at (x + dx, y + dy) for every dx and
    // dy in subpixel_offsets_, (i + 0.5) / N - 0.5 for i = 0 to N - 1, rows of samples in order.
    // Empty when each pixel is sampled once, at its centre.
    void RenderPixelAntialiased(std::int32_t x, std::int32_t y, TColorFPRec& color) const;
    bool RenderRunAntialiased(std::int32_t x0, std::int32_t y, std::int32_t count,
                              TColorFPRec* colors) const;
    void SampleAt(float x, float y, TColorFPRec& color) const;
    void WritePreviewPage(const TImageData& stored);
    std::vector<float> subpixel_offsets_;
    // The steps of the encode stage RenderRow runs, set before the rows are rendered.
    std::uint32_t render_steps_ = 0;
    std::string auto_exposure_line_;
};

}  // namespace orvel
