#include "output/cube_map_output.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "imagefile/file_writer.h"
#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "output/compression_keys.h"
#include "output/engine_presets.h"
#include "output/long_runs.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

// The bounds of level 0's face size, as for the q3_cube_map faces.
constexpr std::int32_t MaxFaceSize = 4096;
constexpr std::int32_t MinFaceSize = 16;
// Samples per texel of a prefiltered level: beyond this the filter only gets slower.
constexpr std::int32_t MaxPrefilterSamples = 65536;

const std::vector<std::string_view> LayoutNames = {"faces", "strip", "cross"};

// What a prefiltered KTX2 file says of its levels: none for a plain cube map.
std::vector<std::pair<std::string, std::string>> PrefilterEntries(const TCubeMapSet& set) {
    if (set.prefilter == TPrefilter::pfNone) {
        return {};
    }
    if (set.prefilter == TPrefilter::pfLambert) {
        return {{"orvelgen.prefilter", "lambert: irradiance / pi, cosine lobe"},
                {"orvelgen.roughness_per_level", "none: every level holds irradiance / pi"}};
    }
    std::string levels;
    for (std::int32_t m = 0; m < set.levels; ++m) {
        levels += (m == 0 ? "" : " ") + FormatGeneral(LevelRoughness(m, set.levels), 6);
    }
    return {{"orvelgen.prefilter", "ggx: perceptual roughness r, alpha = r^2, n = v = r"},
            {"orvelgen.roughness_per_level", "m / (levels - 1): " + levels}};
}

// The compression an engine preset asks for, echoed, when the section gives none: only for the
// DDS and KTX2 files the preset's engine loads as shipped.
std::string PresetCompression(TOrvel& orvel, const std::string& name, const TEnginePreset* engine,
                              bool file_keys, bool float_texels) {
    if (!file_keys) {
        return "";
    }
    return EngineKey(orvel, name, engine, "compression",
                     float_texels ? engine->compression_float : engine->compression_8bit);
}

}  // namespace

TOutCubeFaceLayer::TOutCubeFaceLayer(std::string name_, TOrvel& orvel_,
                                     std::shared_ptr<TCubeMapSet> set, std::int32_t face,
                                     std::int32_t level)
    : TAbstractOutputLayer(std::move(name_), orvel_),
      set_(std::move(set)),
      face_(face),
      level_(level) {}

void TOutCubeFaceLayer::Construct() {
    TAbstractOutputLayer::Construct();
    RefuseKeysCubeFacesCannotHonour();
    // Faces have the fixed orientation of the convention: roll, pitch and yaw are dropped.
    LoadIdentity(matrix);
    if (face_ == 0 && level_ == 0) {
        set_->half = half;
    }
    if (!set_->preset_ext.empty()) {
        outext = set_->preset_ext;
    }
    if (set_->container == TCubeContainer::ccNone && set_->layout == TCubeLayout::clFaces) {
        filename = outpath + outname + CubeApiSuffixes[face_] + "." + outext;
    } else {
        filename = outpath + outname + "." + outext;
    }
    centre_ = CubeFileTurn(CubeFaceDirection(face_, 0, 0), set_->forward, set_->mirror);
}

void TOutCubeFaceLayer::ReadSetKeys() {
    TCubeMapSet& set = *set_;
    const TSectionReader keys(orvel, name);
    std::int32_t h = std::clamp(orvel.ReadInteger(name, "height", 0), 0, MaxFaceSize);
    if (h == 0) {
        orvel.Die("[" + name + "]:height is not specified!");
    }
    set.size = std::max(h, MinFaceSize);

    // An engine preset supplies the keys the section leaves out; each one it sets is echoed.
    const TEnginePreset* engine = ReadEnginePreset(orvel, name);
    const bool float_texels =
        orvel.ReadBool(name, "hdr", false) || orvel.ReadBool(name, "half", false);

    // The extension is read here, before the base class has resolved it: the same rule.
    std::string ext = ImageFormatSetting(EngineKey(orvel, name, engine, "output_image_format",
                                                   engine == nullptr ? ""
                                                   : float_texels    ? engine->file_float
                                                                     : engine->file_8bit));
    if (ext.empty()) {
        ext = orvel.outext;
    } else if (engine != nullptr &&
               TrimBlanks(orvel.ReadString(name, "output_image_format", "")).empty()) {
        set.preset_ext = ext;
    }
    if (ext == "dds") {
        set.container = TCubeContainer::ccDds;
    } else if (ext == "ktx2") {
        set.container = TCubeContainer::ccKtx2;
    }

    if (const std::optional<std::size_t> layout = keys.Choice(
            "layout",
            EngineKey(
                orvel, name, engine, "layout",
                engine != nullptr && set.container == TCubeContainer::ccNone ? engine->layout : ""),
            LayoutNames)) {
        set.layout = static_cast<TCubeLayout>(*layout);
    }
    if (keys.Choice("forward",
                    EngineKey(orvel, name, engine, "forward", engine ? engine->forward : ""),
                    {"-z", "+z"}) == 1) {
        set.forward = TCubeForward::cfPlusZ;
    }
    if (set.container == TCubeContainer::ccNone) {
        orvel.OutStr("  Cube map layout " + std::string(LayoutNames[static_cast<int>(set.layout)]) +
                     ", straight ahead on the " +
                     (set.forward == TCubeForward::cfPlusZ ? "+z" : "-z") + " face");
    } else {
        orvel.OutStr(std::string("  Cube map in one ") +
                     (set.container == TCubeContainer::ccDds ? "DDS" : "KTX2") +
                     " file, straight ahead on the " +
                     (set.forward == TCubeForward::cfPlusZ ? "+z" : "-z") + " face");
    }
    const std::optional<bool> srgb = keys.Flag("srgb");
    if (srgb) {
        set.srgb = *srgb;
    }
    // The engine's mirror and colour label are echoed by EngineKey; the section's own as usual.
    const bool file_keys = engine != nullptr && set.container != TCubeContainer::ccNone;
    if (const std::optional<bool> mirror = keys.Flag("mirror")) {
        set.mirror = *mirror;
    } else if (engine != nullptr && engine->mirror) {
        EngineKey(orvel, name, engine, "mirror", "1");
        set.mirror = true;
    }
    if (file_keys && !srgb) {
        EngineKey(orvel, name, engine, "srgb", "1");
    }
    if (orvel.ReadBool(name, "mipmaps", false)) {
        if (set.container == TCubeContainer::ccNone) {
            orvel.Die("[" + name +
                      "]:mipmaps needs a cube-map file: set output_image_format to dds or ktx2!");
        }
        std::int32_t levels = 1;
        while ((set.size >> levels) > 0) {
            ++levels;
        }
        set.levels = levels;
        orvel.OutStr("  [" + name + "]:mipmaps is true: " + std::to_string(levels) +
                     " levels down to 1x1.");
    }
    ReadPrefilterKeys();
    set.compression = ReadCompressionKeys(
        orvel, name,
        set.container == TCubeContainer::ccDds    ? "dds"
        : set.container == TCubeContainer::ccKtx2 ? "ktx2"
                                                  : "",
        float_texels, PresetCompression(orvel, name, engine, file_keys, float_texels));
    set.configured = true;
}

void TOutCubeFaceLayer::ReadPrefilterKeys() {
    TCubeMapSet& set = *set_;
    const TSectionReader keys(orvel, name);
    const std::optional<std::size_t> prefilter = keys.Choice("prefilter", {"ggx", "lambert"});
    if (!prefilter) {
        return;
    }
    set.prefilter = *prefilter == 0 ? TPrefilter::pfGgx : TPrefilter::pfLambert;
    if (set.levels < 2) {
        orvel.Die("[" + name + "]:prefilter needs mipmaps=1!");
    }
    set.prefilter_samples =
        keys.Count("samples", MaxPrefilterSamples).value_or(set.prefilter_samples);
    // Every filtered level costs its texels times the samples; level 0 is filtered for lambert.
    double texels = 0;
    for (std::int32_t m = set.prefilter == TPrefilter::pfLambert ? 0 : 1; m < set.levels; ++m) {
        const double side = std::max(1, set.size >> m);
        texels += 6 * side * side;
    }
    RefuseLongRun(orvel, name, "prefilter", texels * set.prefilter_samples, "height or samples");
    if (set.prefilter == TPrefilter::pfGgx) {
        orvel.OutStr("  [" + name + "]:prefilter is ggx: level m of " + std::to_string(set.levels) +
                     " holds roughness m / " + std::to_string(set.levels - 1) + ", " +
                     std::to_string(set.prefilter_samples) + " samples per texel.");
    } else {
        orvel.OutStr("  [" + name + "]:prefilter is lambert: every level holds irradiance / pi, " +
                     std::to_string(set.prefilter_samples) + " samples per texel.");
    }
}

void TOutCubeFaceLayer::Iterate() {
    TCubeMapSet& set = *set_;
    if (set.prefilter == TPrefilter::pfNone) {
        TAbstractOutputLayer::Iterate();
        return;
    }
    if (level_ == 0) {
        // The source keeps the rendered floats, before any exposure or tone curve, whatever the
        // file stores; the face is encoded from them. Float files have always filtered colour
        // with alpha divided out when `straight_alpha` asks for it.
        const TImageFormat stored = image.Format;
        const std::uint32_t source_steps =
            encoding.IntegerFile() ? 0u : encoding.Steps() & esStraightAlpha;
        render_floats_ = true;
        float_steps_ = source_steps;
        TAbstractOutputLayer::Iterate();
        render_floats_ = false;
        TImageData encoded;
        if (!encoding.EncodePicture(encoding.Steps() & ~source_steps, image, stored, encoded)) {
            orvel.Die("Failed to create empty image!");
        }
        set.source_faces[static_cast<std::size_t>(face_)] = std::move(image);
        image = std::move(encoded);
        if (face_ < 5) {
            return;
        }
        set.source = std::make_shared<const TPrefilterSource>(BuildFilterSource(set.source_faces));
        set.source_faces = TCubeFaces{};
        if (set.prefilter != TPrefilter::pfLambert) {
            return;
        }
        // Level 0 of an irradiance cube is filtered too: the faces already stored, then this one,
        // as long as a level's six faces at its sampling, in a bar of its own after level 0's.
        orvel.OutStr("Filtering level 0 of " + name + " ...");
        const TOrvel::TOwnBar bar(orvel);
        orvel.ProgressCallback(0);
        for (std::int32_t face = 0; face < 6; ++face) {
            FilterFace(
                face, 0, face < 5 ? set.faces[0][static_cast<std::size_t>(face)] : image,
                [&](float p) { orvel.ProgressCallback((static_cast<float>(face) + p) / 6); });
        }
        return;
    }
    AllocateImage();
    orvel.ProgressCallback(0);
    FilterFace(face_, LevelRoughness(level_, set.levels), image,
               [&](float p) { orvel.ProgressCallback(p); });
}

void TOutCubeFaceLayer::FilterFace(std::int32_t face, double roughness, TImageData& target,
                                   const std::function<void(float)>& progress) {
    const TCubeMapSet& set = *set_;
    // The filter yields floats; they are stored through the encode stage like rendered rows.
    TImageData floats;
    if (!NewImage(target.Width, target.Height, TImageFormat::ifA32B32G32R32F, floats)) {
        orvel.Die("Failed to create empty image!");
    }
    PrefilterFace(*set.source, set.prefilter, roughness, set.prefilter_samples, face, orvel.Pool(),
                  floats, progress);
    TImageData encoded;
    if (!encoding.EncodePicture(encoding.RowSteps(target.Format), floats, target.Format, encoded)) {
        orvel.Die("Failed to create empty image!");
    }
    target = std::move(encoded);
}

bool TOutCubeFaceLayer::IntegerFile() const {
    if (set_->container == TCubeContainer::ccNone && set_->preset_ext.empty()) {
        return TAbstractOutputLayer::IntegerFile();
    }
    if (set_->container == TCubeContainer::ccNone) {
        // An engine preset's picture format: the base class asks the project's, which the
        // preset replaces only once the base class has built the encoding from this answer.
        const TFileFormat* format = FindFormatByExtension(set_->preset_ext);
        const TImageFormat stored = format == nullptr || format->save_format == nullptr
                                        ? TImageFormat::ifUnknown
                                        : format->save_format(image.Format);
        return stored == TImageFormat::ifUnknown ? !IsFloatFormat(image.Format)
                                                 : !IsFloatFormat(stored);
    }
    return CubeTexelsFor(image.Format, half) == TCubeTexels::ctRgba8;
}

void TOutCubeFaceLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    if (!set_->configured) {
        ReadSetKeys();
    }
    h = std::max(1, set_->size >> level_);
    w = h;
    // Every level renders from layers sized for level 0's reference: the equirectangular map
    // with the same pixel density around the horizon.
    orvel.equwidth = static_cast<float>(4 * set_->size);
    orvel.equheight = static_cast<float>(2 * set_->size);
}

void TOutCubeFaceLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // Pixel centres: column c spans [c, c + 1] of the face's N columns.
    const double n = image.Width;
    const double a = 2 * (static_cast<double>(x) + 0.5) / n - 1;
    const double b = 2 * (static_cast<double>(y) + 0.5) / n - 1;
    TVector3f ray = CubeFileTurn(CubeFaceDirection(face_, a, b), set_->forward, set_->mirror);
    Normalize(ray);
    vector = ray;
}

float TOutCubeFaceLayer::VectorToPixelConeWidth(const TVector3f& vector) const {
    // A pixel spans 2 / N radians at the face centre and shrinks with the square of the cosine
    // between its direction and the centre's.
    const float c = DotProduct(vector, centre_);
    return c * c * (2.0f / static_cast<float>(image.Width));
}

void TOutCubeFaceLayer::SaveBitmap() {
    TCubeMapSet& set = *set_;
    if (set.container == TCubeContainer::ccNone && set.layout == TCubeLayout::clFaces) {
        TAbstractOutputLayer::SaveBitmap();
        return;
    }
    if (set.faces.size() < static_cast<std::size_t>(set.levels)) {
        set.faces.resize(static_cast<std::size_t>(set.levels));
    }
    set.faces[static_cast<std::size_t>(level_)][static_cast<std::size_t>(face_)] = std::move(image);
    image = TImageData{};
    if (face_ == 5 && level_ == set.levels - 1) {
        WriteSet();
    }
}

void TOutCubeFaceLayer::WriteSet() {
    TCubeMapSet& set = *set_;
    orvel.OutStr("Writing " + filename);
    bool saved = false;
    if (set.container == TCubeContainer::ccNone) {
        // Float faces for an integer picture file get the steps that wait for the file's kind.
        TImageData picture = AssembleCubeLayout(set.faces[0], set.layout);
        const TFileFormat* format = FindFormatByExtension(outext);
        const TImageFormat target =
            format != nullptr && format->save_format != nullptr && IsImageValid(picture)
                ? format->save_format(picture.Format)
                : TImageFormat::ifUnknown;
        if (IsFloatFormat(picture.Format) && target != TImageFormat::ifUnknown &&
            !IsFloatFormat(target)) {
            TImageData encoded;
            if (!encoding.EncodePicture(PictureSteps(picture.Format), picture, target, encoded)) {
                orvel.Die("Failed to save the image!");
            }
            picture = std::move(encoded);
        }
        saved = SaveImageToFile(filename, picture);
    } else {
        const TCubeTexels texels = CubeTexelsFor(set.faces[0][0].Format, set.half);
        if (texels == TCubeTexels::ctHalf) {
            bool clamped = false;
            for (TCubeFaces& level : set.faces) {
                for (TImageData& face : level) {
                    clamped = TPixelEncoding::ClampToHalfRange(face) || clamped;
                }
            }
            ReportHalfClamp(clamped);
        }
        saved = WriteTextureFile(TTextureLevels(std::span<const TCubeFaces>(set.faces)), texels,
                                 set.container == TCubeContainer::ccKtx2, set.srgb, set.compression,
                                 PrefilterEntries(set));
    }
    set.faces.clear();
    if (!saved) {
        orvel.Die("Failed to save the image!");
    }
    orvel.OutStr("OK");
}

TImageData AssembleCubeLayout(const TCubeFaces& faces, TCubeLayout layout) {
    const std::int32_t n = faces[0].Width;
    const bool cross = layout == TCubeLayout::clCross;
    TImageFormat format = faces[0].Format;
    if (cross && !HasAlphaChannel(format) && !IsFloatFormat(format)) {
        format = TImageFormat::ifA8R8G8B8;
    }
    TImageData picture;
    if (!NewImage(cross ? 4 * n : 6 * n, cross ? 3 * n : n, format, picture)) {
        return picture;
    }
    for (std::int32_t face = 0; face < 6; ++face) {
        const std::int32_t left = cross ? CubeCrossCells[face][0] * n : face * n;
        const std::int32_t top = cross ? CubeCrossCells[face][1] * n : 0;
        for (std::int32_t y = 0; y < n; ++y) {
            for (std::int32_t x = 0; x < n; ++x) {
                SetPixelFP(picture, left + x, top + y,
                           GetPixelFP(faces[static_cast<std::size_t>(face)], x, y));
            }
        }
    }
    return picture;
}

void MakeCubeMapOutputs(const std::string& name, TOrvel& orvel,
                        std::vector<std::unique_ptr<TAbstractOutputLayer>>& outputs) {
    auto set = std::make_shared<TCubeMapSet>();
    // The first face reads the section's cube-map keys, so the number of levels is known after it.
    for (std::int32_t level = 0; level < set->levels; ++level) {
        for (std::int32_t face = 0; face < 6; ++face) {
            // The first face reports the section's keys and layers; the others would repeat them.
            const TOrvel::TMuteEcho mute(orvel, level > 0 || face > 0);
            auto layer = std::make_unique<TOutCubeFaceLayer>(name, orvel, set, face, level);
            layer->Construct();
            outputs.push_back(std::move(layer));
        }
    }
}

}  // namespace orvel
