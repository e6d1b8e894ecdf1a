#include "output/output_layer.h"

#include <algorithm>
#include <exception>
#include <new>
#include <source_location>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "imagefile/file_writer.h"
#include "imagefile/formats.h"
#include "math/fpenv.h"
#include "output/encoding_settings.h"
#include "output/preview_page.h"
#include "output/row_schedule.h"
#include "output/written_files.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

// A painted pixel in debug mode: the colour whose computation faulted.
constexpr TColorFPRec Magenta{.B = 1, .G = 0, .R = 1, .A = 1};

}  // namespace

TAbstractOutputLayer::TAbstractOutputLayer(std::string name_, TOrvel& orvel_)
    : TAbstractBitmapLayer(LowerAscii(name_), orvel_) {}

void TAbstractOutputLayer::Construct() {
    // The reference size is the project's and outlives each output: cleared here, so that only
    // this output's ParseDimensions (reached through ProduceImage) can set it.
    orvel.equwidth = 0;
    orvel.equheight = 0;
    TAbstractBitmapLayer::Construct();
    if (!(orvel.equwidth > 0) || !(orvel.equheight > 0)) {
        throw EOrvelFault(
            "EContractError",
            "Output [" + name + "] did not publish its equirectangular reference size");
    }

    const std::string input_path = orvel.ReadString(name, "input_path", "");
    if (input_path.empty()) {
        inpath = orvel.inpath;
    } else {
        if (IsRelativePath(input_path)) {
            orvel.OutStr("  [" + name + "]:input_path is declared as relative");
        }
        inpath = ResolveDirectorySetting(input_path, orvel.DefinitionFileName());
        orvel.OutStr("  Input path redeclared as " + inpath);
    }
    const std::string output_path = orvel.ReadString(name, "output_path", "");
    orvel.RefuseControlCharacters(name, "output_path", output_path);
    if (output_path.empty()) {
        outpath = orvel.outpath;
    } else {
        outpath = ResolveDirectorySetting(output_path, orvel.DefinitionFileName());
        orvel.OutStr("  Output path redeclared as " + outpath);
    }

    // A sequence's frame number goes before the extension (and before a cube face's suffix).
    outname = name + orvel.FileSuffix();

    outext = ImageFormatSetting(orvel.ReadString(name, "output_image_format", ""));
    if (outext.empty()) {
        outext = orvel.outext;
    } else {
        orvel.OutStr("  Output image format redeclared as " + outext);
    }

    // The project's bounds, except that 0 inherits the project's value.
    std::int32_t ss = orvel.ReadInteger(name, "supersampling", 0);
    if (ss < 0) {
        ss = 0;
    }
    if (ss == 0) {
        supersamples = orvel.supersamples;
    } else if (ss < 5) {
        orvel.OutStr("  [" + name + "]:supersampling has invalid value " + std::to_string(ss) +
                     ", forcing 5");
        supersamples = 5;
    } else if (ss <= 100) {
        orvel.OutStr("  Supersampling " + std::to_string(ss));
        supersamples = ss;
    } else {
        orvel.OutStr("  [" + name + "]:supersampling has invalid value " + std::to_string(ss) +
                     ", clamping to 100");
        supersamples = 100;
    }

    antialias = orvel.antialias;
    if (!orvel.ReadString(name, "antialias", "").empty()) {
        antialias = orvel.ReadAntialias(name);
        orvel.OutStr("  " + AntialiasLine(antialias));
    }
    if (antialias > 1) {
        for (std::int32_t i = 0; i < antialias; ++i) {
            subpixel_offsets_.push_back(static_cast<float>((i + 0.5) / antialias - 0.5));
        }
    }
    if (orvel.ReadBool(name, "preview", false)) {
        if (PreviewView().kind == TPreviewKind::pkNone) {
            orvel.OutStr("  [" + name +
                         "]:preview is ignored, this output type has no preview page");
        } else {
            orvel.OutStr("  [" + name + "]:preview is true.");
            preview = true;
        }
    }
    // Keys beyond the original set: read, and echoed, only when present.
    const TSectionReader keys(orvel, name);
    half = keys.Flag("half").value_or(half);
    dither = keys.Flag("dither").value_or(dither);

    encoding_keys = orvel.encoding;
    ReadEncodingSettings(orvel, name, "  ", encoding_keys);
    encoding_keys.straight_alpha = straight_alpha;
    encoding_keys.dither = dither;
    encoding_keys.half = half;
    encoding = TPixelEncoding(encoding_keys, IntegerFile());

    // Built last: sprites sized in pixels read the reference size ProduceImage published.
    Layers = orvel.ParseLayerDefinition(name, "layers", false);

    filename = outpath + outname + "." + outext;
}

void TAbstractOutputLayer::ProduceImage() {
    orvel.OutStr("  Creating output bitmap.");
    std::int32_t w = 0, h = 0;
    ParseDimensions(w, h);
    TImageFormat format = TImageFormat::ifR8G8B8;
    if (orvel.ReadBool(name, "hdr", false)) {
        orvel.OutStr("  [" + name + "]:hdr is true.");
        format = TImageFormat::ifA32B32G32R32F;
    } else if (orvel.ReadBool(name, "alpha", false)) {
        orvel.OutStr("  [" + name + "]:alpha is true.");
        format = TImageFormat::ifA8R8G8B8;
    }
    // Reported only when given, so definitions without it print what they always printed.
    straight_alpha = TSectionReader(orvel, name).Flag("straight_alpha").value_or(straight_alpha);
    orvel.OutStr("  width=" + std::to_string(w) + "; height=" + std::to_string(h) +
                 "; format=" + VyFormatName(format));
    // The pixels are allocated when the render starts and released once the file is written,
    // so a run holds one output's pixels at a time; the size is checked here, before any
    // rendering, as creating the image would check it.
    if (w < 1 || h < 1 ||
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > MaxPixelCount) {
        orvel.Die("Failed to create empty image!");
    }
    image = TImageData{};
    image.Width = w;
    image.Height = h;
    image.Format = format;
    LoadIdentity(matrix);
    LoadIdentity(revmat);
}

void TAbstractOutputLayer::RenderPixel(std::int32_t x, std::int32_t y, TColorFPRec& color) const {
    if (!subpixel_offsets_.empty()) {
        RenderPixelAntialiased(x, y, color);
        return;
    }
    SampleAt(static_cast<float>(x), static_cast<float>(y), color);
}

namespace {

// Runs `fill` with the fault flags cleared: true when it finished without raising a fault or
// throwing. The flags are left clear either way, so a false run is simply redone pixel by pixel.
template <class TFill>
bool RunsWithoutFault(const TFill& fill) {
    FpClear();
    try {
        fill();
    } catch (...) {
        FpClear();
        return false;
    }
    if (FpFaulted()) {
        FpClear();
        return false;
    }
    return true;
}

}  // namespace

bool TAbstractOutputLayer::RenderRun(std::int32_t x0, std::int32_t y, std::int32_t count,
                                     TColorFPRec* colors) const {
    if (supersamples > 0) {
        return false;
    }
    if (!subpixel_offsets_.empty()) {
        return RenderRunAntialiased(x0, y, count, colors);
    }
    // Every pixel goes through the same operations as RenderPixel's, only in another order, so
    // the run raises a fault exactly when one of its pixels would; the flags are tested once,
    // and a run that raised one is redone pixel by pixel.
    return RunsWithoutFault([&] {
        TVector3f vectors[SampleRunLength];
        for (std::int32_t i = 0; i < count; ++i) {
            BitmapToProjectVector(static_cast<float>(x0 + i), static_cast<float>(y), vectors[i]);
            VectorToPixelConeWidth(vectors[i]);
        }
        SampleRun(Layers.data(), vectors, count, colors);
    });
}

void TAbstractOutputLayer::SampleAt(float x, float y, TColorFPRec& color) const {
    TVector3f vector;
    BitmapToProjectVector(x, y, vector);
    const float w = VectorToPixelConeWidth(vector);
    const PLayer first = Layers.data();
    if (supersamples > 0) {
        SampleCone(first, vector, w, w, color);
    } else {
        (*first)->Sample(first + 1, vector, color);
    }
}

namespace {

// The mean of n samples summed in double, channel by channel.
TColorFPRec MeanColor(const double (&sum)[4], double n) {
    return TColorFPRec{.B = static_cast<float>(sum[0] / n),
                       .G = static_cast<float>(sum[1] / n),
                       .R = static_cast<float>(sum[2] / n),
                       .A = static_cast<float>(sum[3] / n)};
}

void AddColor(double (&sum)[4], const TColorFPRec& color) {
    sum[0] += static_cast<double>(color.B);
    sum[1] += static_cast<double>(color.G);
    sum[2] += static_cast<double>(color.R);
    sum[3] += static_cast<double>(color.A);
}

}  // namespace

void TAbstractOutputLayer::RenderPixelAntialiased(std::int32_t x, std::int32_t y,
                                                  TColorFPRec& color) const {
    double sum[4] = {0, 0, 0, 0};
    for (const float dy : subpixel_offsets_) {
        for (const float dx : subpixel_offsets_) {
            TColorFPRec sample;
            SampleAt(static_cast<float>(x) + dx, static_cast<float>(y) + dy, sample);
            AddColor(sum, sample);
        }
    }
    color =
        MeanColor(sum, static_cast<double>(subpixel_offsets_.size() * subpixel_offsets_.size()));
}

bool TAbstractOutputLayer::RenderRunAntialiased(std::int32_t x0, std::int32_t y, std::int32_t count,
                                                TColorFPRec* colors) const {
    // Each sub-pixel position is a run of its own; every pixel adds its samples in the order
    // RenderPixelAntialiased does, so the two agree bit for bit and a fault is redone per
    // pixel.
    return RunsWithoutFault([&] {
        double sums[SampleRunLength][4] = {};
        TVector3f vectors[SampleRunLength];
        TColorFPRec samples[SampleRunLength];
        for (const float dy : subpixel_offsets_) {
            const float sy = static_cast<float>(y) + dy;
            for (const float dx : subpixel_offsets_) {
                for (std::int32_t i = 0; i < count; ++i) {
                    BitmapToProjectVector(static_cast<float>(x0 + i) + dx, sy, vectors[i]);
                    VectorToPixelConeWidth(vectors[i]);
                }
                SampleRun(Layers.data(), vectors, count, samples);
                for (std::int32_t i = 0; i < count; ++i) {
                    AddColor(sums[i], samples[i]);
                }
            }
        }
        const auto n = static_cast<double>(subpixel_offsets_.size() * subpixel_offsets_.size());
        for (std::int32_t i = 0; i < count; ++i) {
            colors[i] = MeanColor(sums[i], n);
        }
    });
}

void TAbstractOutputLayer::RenderRow(std::int32_t y, const std::source_location& where) {
    const std::int32_t width = image.Width;
    const std::uint32_t steps = render_steps_;
    TColorFPRec colors[SampleRunLength];
    for (std::int32_t x0 = 0; x0 < width; x0 += SampleRunLength) {
        const std::int32_t count = std::min(SampleRunLength, width - x0);
        if (!RenderRun(x0, y, count, colors)) {
            for (std::int32_t i = 0; i < count; ++i) {
                // The fault flags are sticky and belong to the calling thread: clear them
                // before the pixel and test them after its projection and sampling, so a fault
                // is charged to the pixel that raised it, whichever thread renders it.
                if (orvel.is_debug) {
                    try {
                        FpClear();
                        RenderPixel(x0 + i, y, colors[i]);
                        FpCheck(where);
                    } catch (const std::exception&) {
                        FpClear();
                        colors[i] = Magenta;
                    }
                } else {
                    FpClear();
                    RenderPixel(x0 + i, y, colors[i]);
                    FpCheck(where);
                }
            }
        }
        // The direction is always the unmirrored pixel's: flipping mirrors the finished image.
        encoding.EncodeRun(steps, colors, count, x0, y, flip, image);
    }
}

bool TAbstractOutputLayer::IntegerFile() const {
    const TFileFormat* format = FindFormatByExtension(outext);
    if (format == nullptr || format->save_format == nullptr) {
        return !IsFloatFormat(image.Format);
    }
    const TImageFormat stored = format->save_format(image.Format);
    return stored == TImageFormat::ifUnknown ? !IsFloatFormat(image.Format)
                                             : !IsFloatFormat(stored);
}

std::uint32_t TAbstractOutputLayer::PictureSteps(TImageFormat buffer) const {
    return encoding.Steps() & ~encoding.RowSteps(buffer);
}

void TAbstractOutputLayer::FindAutoExposure(const TImageData& floats) {
    double log_average = 0;
    const double stops = TPixelEncoding::AutoExposure(floats, log_average);
    encoding.SetExposure(stops);
    // Reported with the file: the render's progress bar is still open here.
    auto_exposure_line_ = ("Exposure auto: " + FormatGeneral(stops, 4) +
                           " stops (log-average luminance " + FormatGeneral(log_average, 4) + ")");
}

void TAbstractOutputLayer::AllocateImage() {
    if (!image.Bits.empty()) {
        return;
    }
    const std::int32_t w = image.Width, h = image.Height;
    const TImageFormat format = image.Format;
    try {
        if (!NewImage(w, h, format, image)) {
            orvel.Die("Failed to create empty image!");
        }
    } catch (const std::bad_alloc&) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
                                    static_cast<std::uint64_t>(BytesPerPixel(format));
        throw EOutOfMemory("Out of memory while creating output bitmap " + name + " (" +
                           std::to_string(w) + " x " + std::to_string(h) + ", " +
                           VyFormatName(format) + ", " + std::to_string(bytes >> 20) + " MiB)");
    }
}

void TAbstractOutputLayer::ReleaseImage() {
    std::vector<std::uint8_t>().swap(image.Bits);
    image.Size = 0;
}

void TAbstractOutputLayer::Iterate() {
    // A fault is reported as detected here, whichever thread rendered the pixel.
    const std::source_location where = std::source_location::current();
    if (render_floats_) {
        image.Format = TImageFormat::ifA32B32G32R32F;
        RenderImage(float_steps_, where);
        return;
    }
    if (!encoding.Keys().exposure_auto) {
        RenderImage(encoding.RowSteps(image.Format), where);
        return;
    }
    // The exposure depends on every pixel: the rows are rendered as floats, untouched, and the
    // picture is encoded as the render loop would have encoded it once the exposure is found.
    const TImageFormat buffer = image.Format;
    image.Format = TImageFormat::ifA32B32G32R32F;
    RenderImage(0, where);
    FindAutoExposure(image);
    TImageData encoded;
    if (!encoding.EncodePicture(encoding.RowSteps(buffer), image, buffer, encoded)) {
        orvel.Die("Failed to create empty image!");
    }
    image = std::move(encoded);
    FpClear();
}

void TAbstractOutputLayer::RenderImage(std::uint32_t steps, const std::source_location& where) {
    render_steps_ = steps;
    AllocateImage();
    orvel.ProgressCallback(0);
    const std::int32_t height = image.Height;
    const auto progress = [&](std::int32_t y) {
        RowFinished(y);
        orvel.ProgressCallback(static_cast<float>(static_cast<double>(y + 1) / height));
    };
    RenderRows(
        height, orvel.Pool(), [&](std::int32_t y) { RenderRow(y, where); }, progress);
    // Storing clamps out-of-range channels; scaling a huge finite channel on the way may raise
    // overflow, which is no fault of the definition.
    FpClear();
}

void TAbstractOutputLayer::RefuseKeysCubeFacesCannotHonour() const {
    if (flip) {
        orvel.Die("NOT IMPLEMENTED YET: cube maps do not support flipping!");
    }
    if (encoding_keys.exposure_auto) {
        orvel.Die("[" + name +
                  "]:exposure=auto is not available for cube maps: give a number of stops!");
    }
}

void TAbstractOutputLayer::ReportHalfClamp(bool clamped) {
    if (clamped) {
        orvel.OutStr("  [" + name +
                     "]:half: values beyond 65504 are stored as 65504, the largest half");
    }
}

bool TAbstractOutputLayer::WriteTextureFile(
    const TTextureLevels& levels, TCubeTexels texels, bool ktx2, bool srgb,
    TCubeCompression& compression, std::span<const std::pair<std::string, std::string>> entries) {
    const std::string what = levels.IsCube() ? "cube" : "texture";
    std::vector<std::uint8_t> bytes;
    std::uint64_t negatives = 0;
    compression.negatives = &negatives;
    bool saved = false;
    try {
        const bool premultiplied = encoding.Premultiplied();
        if (compression.kind != TCompression::cmNone) {
            compression.premultiplied = premultiplied;
            saved = ktx2 ? SaveCompressedTextureKtx2(levels, compression, srgb, entries, bytes)
                         : SaveCompressedTextureDds(levels, compression, srgb, bytes);
        } else {
            // DDS has an sRGB format only for sRGB bytes; KTX2 keeps the label `srgb` gives.
            saved = ktx2 ? SaveTextureKtx2(levels, texels, srgb, premultiplied, entries, bytes)
                         : SaveTextureDds(levels, texels,
                                          TCubeLabels{.srgb = srgb && encoding.SrgbEncoded(),
                                                      .premultiplied = premultiplied},
                                          bytes);
        }
    } catch (const ECubeFileOutOfMemory& e) {
        compression.negatives = nullptr;
        throw EOutOfMemory("Out of memory while assembling " + what + " file " + filename + " (" +
                           std::to_string(e.bytes) + " bytes)");
    } catch (const std::bad_alloc&) {
        compression.negatives = nullptr;
        throw EOutOfMemory("Out of memory while assembling " + what + " file " + filename);
    }
    compression.negatives = nullptr;
    if (negatives > 0) {
        orvel.OutStr("  [" + name + "]:compression bc6h holds no negative values: " +
                     std::to_string(negatives) + " texels were stored as 0.");
    }
    if (!saved) {
        return false;
    }
    try {
        WriteFileAtomically(filename, bytes);
    } catch (const EDecodeError& e) {
        const std::string kind = levels.IsCube() ? " cube map" : " texture";
        throw EImagingError("Error while saving images to file \"" + filename +
                            "\" (file format: " + (ktx2 ? "KTX2" : "DirectDraw Surface") + kind +
                            "). Exception Message: " + e.what());
    }
    return true;
}

void TAbstractOutputLayer::SaveBitmap() {
    if (!auto_exposure_line_.empty()) {
        orvel.OutStr(auto_exposure_line_);
    }
    orvel.OutStr("Writing " + filename);
    const TImageData* stored = &image;
    TImageData encoded;
    const TFileFormat* format = FindFormatByExtension(outext);
    const TImageFormat target = format != nullptr && format->save_format != nullptr
                                    ? format->save_format(image.Format)
                                    : TImageFormat::ifUnknown;
    if (IsFloatFormat(image.Format) && target != TImageFormat::ifUnknown &&
        !IsFloatFormat(target)) {
        // A float picture for an integer file: the steps that wait for the file's kind.
        if (!encoding.EncodePicture(PictureSteps(image.Format), image, target, encoded)) {
            orvel.Die("Failed to save the image!");
        }
        stored = &encoded;
    } else if (half && IsFloatFormat(image.Format) && format != nullptr &&
               format->save_format != nullptr &&
               format->save_format(TImageFormat::ifA16B16G16R16F) ==
                   TImageFormat::ifA16B16G16R16F) {
        // `half`: a float output goes to a format that stores halves as halves; other formats
        // store what they always store.
        ReportHalfClamp(TPixelEncoding::ClampToHalfRange(image));
        if (!encoding.EncodePicture(0, image, TImageFormat::ifA16B16G16R16F, encoded)) {
            orvel.Die("Failed to save the image!");
        }
        stored = &encoded;
    }
    if (!SaveImageToFile(filename, *stored)) {
        orvel.Die("Failed to save the image!");
    }
    orvel.OutStr("OK");
    if (preview) {
        WritePreviewPage(*stored);
    }
}

void TAbstractOutputLayer::WritePreviewPage(const TImageData& stored) {
    // Beside the picture, named after it: the file name without its extension.
    const std::string page = PreviewPageName(filename);
    orvel.OutStr("Writing " + page);
    // Browsers read 8-bit pictures: a float one is shown as an integer file would store it.
    TImageData bytes;
    const TImageData* shown = &stored;
    if (IsFloatFormat(stored.Format)) {
        const TPixelEncoding eight(encoding_keys, true);
        if (!eight.EncodePicture(eight.Steps() & (esToneCurve | esDither), stored,
                                 TImageFormat::ifA8R8G8B8, bytes)) {
            orvel.Die("Failed to encode the picture for the preview page!");
        }
        shown = &bytes;
    }
    const std::string html = PreviewPageHtml(*shown, PreviewView(), flip, outname);
    if (html.empty()) {
        orvel.Die("Failed to encode the picture for the preview page!");
    }
    try {
        WriteFileAtomically(
            page, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(html.data()),
                                                html.size()));
    } catch (const EDecodeError& e) {
        orvel.Die(std::string("Failed to save the preview page! ") + e.what());
    }
    orvel.OutStr("OK");
}

}  // namespace orvel
