// The base of every output layer: an image whose size is fixed at construction and whose pixels
// exist only while it is rendered and saved, the output's own
// overrides of the project's paths, format and supersampling, its list of input layers, the render
// loop that samples one direction per pixel, and saving by extension.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "bitmap/bitmap_layer.h"

namespace orvel {

class TAbstractOutputLayer : public TAbstractBitmapLayer {
public:
    // `name` is lower-cased: the file name and the section read come from the lower-case form.
    TAbstractOutputLayer(std::string name, TOrvel& orvel);

    void Construct() override;
    void ProduceImage() override;

    // Reads the kind's size keys, reports what it assumed, and publishes the output's
    // equirectangular reference size in the project.
    virtual void ParseDimensions(std::int32_t& w, std::int32_t& h) = 0;
    // Renders into the picture, allocating its pixels first if they are not yet.
    virtual void Iterate();
    virtual void SaveBitmap();
    // The pixels exist from the start of the render until ReleaseImage, which the project calls
    // once the file is written; the size and format stay known throughout.
    void AllocateImage();
    void ReleaseImage();

    const std::string& FileName() const { return filename; }
    const TLayerArray& LayerList() const { return Layers; }
    const std::string& InputPath() const { return inpath; }
    const std::string& OutputPath() const { return outpath; }
    const std::string& OutputExtension() const { return outext; }
    std::int32_t Supersamples() const { return supersamples; }

protected:
    // The colour of pixel (x, y) through the layer chain, with no fault check of its own.
    void RenderPixel(std::int32_t x, std::int32_t y, TColorFPRec& color) const;
    // Renders pixels x0 to x0 + count - 1 (count at most SampleRunLength) of row y stage by
    // stage: every direction, then SampleRun. False, with the fault flags cleared, under
    // supersampling or when something faulted; the caller then renders the pixels one by one,
    // which reports the fault where a pixel raises it.
    bool RenderRun(std::int32_t x0, std::int32_t y, std::int32_t count,
                   TColorFPRec* colors) const;
    // Renders and stores one row on the calling thread. Outside debug mode the first fault ends
    // the row and propagates, reported at `where`.
    void RenderRow(std::int32_t y, const std::source_location& where);

    std::string filename;
    TLayerArray Layers;
    std::string inpath;
    std::string outpath;
    std::string outname;
    std::string outext;
    std::int32_t supersamples = 0;
    float equwidth = 0;
    float equheight = 0;
};

}  // namespace orvel
