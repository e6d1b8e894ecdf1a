// The `cube_map` output: the six faces of a cube map in the face convention the graphics APIs
// share (math/cube_faces.h), saved as six files, as one strip or cross picture, or as one DDS or
// KTX2 cube-map file with an optional mip chain. Every face of every level is an output layer of
// its own, rendered straight from the layers at its size; the layers of one section share a
// TCubeMapSet, which holds the settings read once and collects the faces that go into one file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagefile/compressed_cube.h"
#include "imagefile/cube_file.h"
#include "math/cube_faces.h"
#include "output/output_layer.h"
#include "output/prefilter.h"

namespace orvel {

enum class TCubeLayout : std::int32_t { clFaces = 0, clStrip = 1, clCross = 2 };
enum class TCubeContainer : std::int32_t { ccNone = 0, ccDds = 1, ccKtx2 = 2 };

// What the faces of one section share. Set up by the section's first face (level 0, +X), which
// reads and reports the keys; filled with the rendered faces of the layouts that need them all.
struct TCubeMapSet {
    bool configured = false;
    std::int32_t size = 0;  // level 0's face size
    std::int32_t levels = 1;
    TCubeLayout layout = TCubeLayout::clFaces;
    TCubeForward forward = TCubeForward::cfMinusZ;
    bool mirror = false;     // `mirror`: the file's x is our -x
    std::string preset_ext;  // the file format an `engine` preset chose, when it chose one
    TCubeContainer container = TCubeContainer::ccNone;
    bool srgb = true;
    bool half = false;
    TCubeCompression compression;   // `compression`: blocks in the DDS or KTX2 file
    std::vector<TCubeFaces> faces;  // per level, once rendered
    // `prefilter`: the levels hold the sky convolved for lighting, read from `source`, which
    // level 0's faces are rendered into (float) first.
    TPrefilter prefilter = TPrefilter::pfNone;
    std::int32_t prefilter_samples = 1024;
    TCubeFaces source_faces;
    std::shared_ptr<const TPrefilterSource> source;
};

class TOutCubeFaceLayer final : public TAbstractOutputLayer {
public:
    // `face` 0 to 5 in the order +X, -X, +Y, -Y, +Z, -Z; `level` 0 is the full size.
    TOutCubeFaceLayer(std::string name, TOrvel& orvel, std::shared_ptr<TCubeMapSet> set,
                      std::int32_t face, std::int32_t level);
    void Construct() override;
    void ParseDimensions(std::int32_t& w, std::int32_t& h) override;
    void BitmapToProjectVector(float x, float y, TVector3f& vector) const override;
    float VectorToPixelConeWidth(const TVector3f& vector) const override;
    // With `prefilter`: level 0 renders the float source as well; the levels filter it.
    void Iterate() override;
    // Six files: this face's own. Otherwise the face goes to the set (the layer's picture is
    // moved there) and the last face of the last level writes the file.
    void SaveBitmap() override;
    // A cube-map file stores floats when the faces are floats or `half` asks for halves.
    bool IntegerFile() const override;

    std::int32_t Face() const { return face_; }
    std::int32_t Level() const { return level_; }
    const TCubeMapSet& Set() const { return *set_; }

private:
    void ReadSetKeys();
    void ReadPrefilterKeys();
    void WriteSet();
    // Filters `face` of the set's source at this level's roughness and encodes it into
    // `target`, whose size and format it keeps. `progress` gets the part of the face done.
    void FilterFace(std::int32_t face, double roughness, TImageData& target,
                    const std::function<void(float)>& progress);

    std::shared_ptr<TCubeMapSet> set_;
    std::int32_t face_;
    std::int32_t level_;
    TVector3f centre_;
};

// Builds every face layer of the `cube_map` section `name`, level by level, face by face.
void MakeCubeMapOutputs(const std::string& name, TOrvel& orvel,
                        std::vector<std::unique_ptr<TAbstractOutputLayer>>& outputs);

// The picture the strip (6N x N) or the cross (4N x 3N, empty cells transparent black) layout
// saves, from six faces of one size and format. The cross keeps an alpha channel: an 8-bit
// picture without one becomes ifA8R8G8B8.
TImageData AssembleCubeLayout(const TCubeFaces& faces, TCubeLayout layout);

}  // namespace orvel
