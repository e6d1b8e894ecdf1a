#include "output/sphere_map_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "imagefile/file_writer.h"
#include "math/fpenv.h"
#include "output/compression_keys.h"
#include "text/settings_text.h"
#include "text/text.h"
#include "threads/thread_pool.h"

namespace orvel {

namespace {

constexpr std::int32_t MaxSphereHeight = 4096;
constexpr std::int32_t MaxSphereWidth = 8192;
// A size derived from the other one is never below this.
constexpr std::int32_t MinDerivedSize = 16;

// Latitude per row, as fractions of a half turn, on either side of the horizon.
constexpr double UpperScale = GZDoomSkyTopPart / (2 * 207.5);
constexpr double LowerScale = GZDoomSkyBottomPart / (2 * (GZDoomSkyHeight - 1 - 207.5));

// The product with pi in double, rounded to float.
float TimesPi(float value) {
    return static_cast<float>(static_cast<double>(value) * Pi);
}

// The source texels one texel of a halved axis covers, with the part of each it takes: texel i
// of `to` spans [i, i + 1) * from / to of the source.
struct TAreaTap {
    std::int32_t first = 0;
    std::vector<double> weights;
};

std::vector<TAreaTap> AreaTaps(std::int32_t from, std::int32_t to) {
    std::vector<TAreaTap> taps(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (std::int32_t i = 0; i < to; ++i) {
        const double start = i * scale, end = (i + 1) * scale;
        TAreaTap& tap = taps[static_cast<std::size_t>(i)];
        tap.first = static_cast<std::int32_t>(std::floor(start));
        for (std::int32_t j = tap.first; j < from && j < end; ++j) {
            const double part = std::min<double>(j + 1, end) - std::max<double>(j, start);
            tap.weights.push_back(part / scale);
        }
    }
    return taps;
}

}  // namespace

TImageData HalvePicture(const TImageData& floats, TThreadPool& pool) {
    const std::int32_t width = floats.Width, height = floats.Height;
    const std::int32_t w = std::max(1, width / 2), h = std::max(1, height / 2);
    TImageData half;
    if (!NewImage(w, h, TImageFormat::ifA32B32G32R32F, half)) {
        return half;
    }
    const std::vector<TAreaTap> across = AreaTaps(width, w), down = AreaTaps(height, h);
    const auto texel = [&](std::int32_t x, std::int32_t y) {
        return floats.Bits.data() + 16 * (static_cast<std::size_t>(y) * width + x);
    };
    RunTasks(pool, h, [&](std::int32_t y) {
        const TAreaTap& rows = down[static_cast<std::size_t>(y)];
        for (std::int32_t x = 0; x < w; ++x) {
            const TAreaTap& columns = across[static_cast<std::size_t>(x)];
            double sum[4] = {0, 0, 0, 0};
            for (std::size_t r = 0; r < rows.weights.size(); ++r) {
                for (std::size_t c = 0; c < columns.weights.size(); ++c) {
                    float value[4];
                    std::memcpy(value,
                                texel(columns.first + static_cast<std::int32_t>(c),
                                      rows.first + static_cast<std::int32_t>(r)),
                                sizeof value);
                    const double weight = rows.weights[r] * columns.weights[c];
                    for (std::size_t k = 0; k < 4; ++k) {
                        sum[k] += weight * static_cast<double>(value[k]);
                    }
                }
            }
            const float mean[4] = {static_cast<float>(sum[0]), static_cast<float>(sum[1]),
                                   static_cast<float>(sum[2]), static_cast<float>(sum[3])};
            std::memcpy(half.Bits.data() + 16 * (static_cast<std::size_t>(y) * w + x), mean,
                        sizeof mean);
        }
    });
    return half;
}

TVector3f YawPitchVector(float psi, float theta) {
    const double yaw = static_cast<double>(psi), pitch = static_cast<double>(theta);
    return TVector3f{static_cast<float>(std::cos(pitch) * std::sin(yaw)),
                     static_cast<float>(std::sin(pitch)),
                     static_cast<float>(-std::cos(yaw) * std::cos(pitch))};
}

TOutSphereMapLayer::TOutSphereMapLayer(std::string name_, TOrvel& orvel_)
    : TAbstractOutputLayer(std::move(name_), orvel_) {}

void TOutSphereMapLayer::Construct() {
    TAbstractOutputLayer::Construct();
    equwidth = static_cast<float>(image.Width);
    equheight = static_cast<float>(image.Height);
    for (std::int32_t x = 0; x < image.Width; ++x) {
        const auto yaw = static_cast<double>(ColumnYaw(static_cast<float>(x)));
        yaw_sin_.push_back(std::sin(yaw));
        yaw_cos_.push_back(std::cos(yaw));
    }
    for (std::int32_t y = 0; y < image.Height; ++y) {
        const auto pitch = static_cast<double>(RowPitch(static_cast<float>(y)));
        pitch_sin_.push_back(std::sin(pitch));
        pitch_cos_.push_back(std::cos(pitch));
    }
}

void TOutSphereMapLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    h = std::clamp(orvel.ReadInteger(name, "height", 0), 0, MaxSphereHeight);
    w = std::clamp(orvel.ReadInteger(name, "sphere_width", 0), 0, MaxSphereWidth);
    if (h == 0 && w == 0) {
        orvel.Die("Both [" + name + "]:height and [" + name + "]:sphere_width are not specified!");
    }
    // Rows run from the zenith (row 0) to the nadir (last row): one row would have to be both,
    // and its latitude would be 0 / 0.
    if (h == 1) {
        orvel.Die("[" + name +
                  "]:height must be at least 2, the rows of a sphere map span from the zenith to "
                  "the nadir!");
    }
    if (w == 0) {
        w = std::max(2 * h, MinDerivedSize);
        orvel.OutStr("  [" + name + "]:sphere_width is not specified!");
    }
    if (h == 0) {
        h = std::max(w / 2, MinDerivedSize);
        orvel.OutStr("  [" + name + "]:height is not specified!");
    }
    NonClosedHorizontally = orvel.ReadBool(name, "non_closed_horizontally", false);
    if (!NonClosedHorizontally) {
        orvel.OutStr(
            "  Sphere map is closed horizontally (no gap between right and left sides, edge "
            "pixels are identic)");
        // A closed map's columns run from yaw -pi to +pi: a single column would be both seams,
        // and its longitude would be 0 / 0.
        if (w == 1) {
            orvel.Die("[" + name +
                      "]:sphere_width must be at least 2 in a closed sphere map, its first and "
                      "last columns both lie on the seam!");
        }
    }
    orvel.equwidth = static_cast<float>(w);
    orvel.equheight = static_cast<float>(h);
    ReadTextureKeys(w, h);
}

void TOutSphereMapLayer::ReadTextureKeys(std::int32_t w, std::int32_t h) {
    // The extension is read here, before the base class has resolved it: the same rule.
    std::string ext = ImageFormatSetting(orvel.ReadString(name, "output_image_format", ""));
    if (ext.empty()) {
        ext = orvel.outext;
    }
    const bool container = ext == "dds" || ext == "ktx2";
    const bool float_texels =
        orvel.ReadBool(name, "hdr", false) || orvel.ReadBool(name, "half", false);
    const bool mipmaps = orvel.ReadBool(name, "mipmaps", false);
    const bool srgb_given = !TrimBlanks(orvel.ReadString(name, "srgb", "")).empty();
    if (mipmaps && !container) {
        orvel.Die("[" + name +
                  "]:mipmaps needs a DDS or KTX2 file: set output_image_format to dds or ktx2!");
    }
    // A DDS file without any of the texture keys is the picture it always was.
    const std::string kind = LowerAscii(TrimBlanks(orvel.ReadString(name, "compression", "")));
    texture_.ktx2 = ext == "ktx2";
    texture_.file = texture_.ktx2 ||
                    (ext == "dds" && (mipmaps || srgb_given || (!kind.empty() && kind != "none")));
    if (texture_.file) {
        orvel.OutStr(std::string("  Sphere map as a 2D texture in one ") +
                     (texture_.ktx2 ? "KTX2" : "DDS") + " file");
        texture_.srgb = TSectionReader(orvel, name).Flag("srgb").value_or(texture_.srgb);
    }
    if (mipmaps) {
        std::int32_t levels = 1;
        while ((w >> levels) > 0 || (h >> levels) > 0) {
            ++levels;
        }
        texture_.levels = levels;
        orvel.OutStr("  [" + name + "]:mipmaps is true: " + std::to_string(levels) +
                     " levels down to 1x1.");
    }
    texture_.compression = ReadCompressionKeys(orvel, name, container ? ext : "", float_texels);
}

void TOutSphereMapLayer::Iterate() {
    if (texture_.levels < 2) {
        TAbstractOutputLayer::Iterate();
        return;
    }
    // The levels are means of light, not of stored values: level 0 is rendered as floats, as
    // they come from the layers, and every level is encoded from its floats as the render loop
    // would have encoded the rows.
    const TImageFormat stored = image.Format;
    render_floats_ = true;
    float_steps_ = 0;
    TAbstractOutputLayer::Iterate();
    render_floats_ = false;
    if (encoding.Keys().exposure_auto) {
        FindAutoExposure(image);
    }
    TImageData floats = std::move(image);
    const auto encode = [&](const TImageData& level) {
        TImageData encoded;
        if (!encoding.EncodePicture(encoding.RowSteps(stored), level, stored, encoded)) {
            orvel.Die("Failed to create empty image!");
        }
        return encoded;
    };
    image = encode(floats);
    mips_.clear();
    for (std::int32_t level = 1; level < texture_.levels; ++level) {
        floats = HalvePicture(floats, orvel.Pool());
        if (!IsImageValid(floats)) {
            orvel.Die("Failed to create empty image!");
        }
        mips_.push_back(encode(floats));
    }
    FpClear();
}

bool TOutSphereMapLayer::IntegerFile() const {
    if (!texture_.file) {
        return TAbstractOutputLayer::IntegerFile();
    }
    return CubeTexelsFor(image.Format, half) == TCubeTexels::ctRgba8;
}

void TOutSphereMapLayer::SaveBitmap() {
    if (!texture_.file) {
        TAbstractOutputLayer::SaveBitmap();
        return;
    }
    SaveTexture();
}

void TOutSphereMapLayer::SaveTexture() {
    if (!AutoExposureLine().empty()) {
        orvel.OutStr(AutoExposureLine());
    }
    orvel.OutStr("Writing " + filename);
    std::vector<TImageData> levels;
    levels.push_back(std::move(image));
    for (TImageData& mip : mips_) {
        levels.push_back(std::move(mip));
    }
    mips_.clear();
    const TCubeTexels texels = CubeTexelsFor(levels[0].Format, half);
    if (texels == TCubeTexels::ctHalf) {
        bool clamped = false;
        for (TImageData& level : levels) {
            clamped = TPixelEncoding::ClampToHalfRange(level) || clamped;
        }
        ReportHalfClamp(clamped);
    }
    const bool saved = WriteTextureFile(TTextureLevels::Flat(levels), texels, texture_.ktx2,
                                        texture_.srgb, texture_.compression, {});
    image = std::move(levels[0]);
    levels.clear();
    if (!saved) {
        orvel.Die("Failed to save the image!");
    }
    orvel.OutStr("OK");
    if (preview) {
        WritePreview(image);
    }
}

void TOutSphereMapLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // The render loop's pixels are whole numbers inside the picture: their trigonometry is in the
    // tables. Anything else is computed.
    if (x >= 0 && y >= 0 && x < static_cast<float>(yaw_sin_.size()) &&
        y < static_cast<float>(pitch_sin_.size())) {
        const auto column = static_cast<std::size_t>(x);
        const auto row = static_cast<std::size_t>(y);
        if (static_cast<float>(column) == x && static_cast<float>(row) == y) {
            vector = {static_cast<float>(pitch_cos_[row] * yaw_sin_[column]),
                      static_cast<float>(pitch_sin_[row]),
                      static_cast<float>(-yaw_cos_[column] * pitch_cos_[row])};
            return;
        }
    }
    vector = YawPitchVector(ColumnYaw(x), RowPitch(y));
}

float TOutSphereMapLayer::ColumnYaw(float x) const {
    // x is a whole pixel number: no half-pixel offset, so column 0 lies exactly on yaw -pi.
    const auto width = static_cast<float>(image.Width);
    const float t = NonClosedHorizontally ? x / width : x / (width - 1);
    return TimesPi((t - 0.5f) * 2);
}

float TOutSphereMapLayer::RowPitch(float y) const {
    // Row 0 lies exactly on the zenith.
    return TimesPi(0.5f - y / (static_cast<float>(image.Height) - 1));
}

TPreviewView TOutSphereMapLayer::PreviewView() const {
    TPreviewView view;
    view.kind = TPreviewKind::pkSphereMap;
    view.closed = !NonClosedHorizontally;
    return view;
}

float TOutSphereMapLayer::VectorToPixelConeWidth(const TVector3f&) const {
    const double across = 1.0 / image.Width;
    const double down = 1.0 / image.Height;
    return static_cast<float>(down < across ? down : across);
}

float TOutSphereMapLayer::PixelAngle(const TVector3f&) const {
    return static_cast<float>(Pi / (image.Height - 1));
}

void TOutDoomSkyLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    orvel.OutStr("  GZDoom sky: size 1024x" + std::to_string(GZDoomSkyHeight) +
                 ", zenith and nadir not covered!");
    w = 1024;
    h = GZDoomSkyHeight;
    NonClosedHorizontally = true;
    orvel.equwidth = static_cast<float>(w);
    orvel.equheight = static_cast<float>(h);
}

float TOutDoomSkyLayer::ColumnYaw(float x) const {
    // Column 0 looks straight ahead and the yaw decreases to the right; the column after the
    // last would repeat column 0, so the texture tiles.
    const float t = x / static_cast<float>(image.Width);
    return TimesPi((0 - t) * 2);
}

float TOutDoomSkyLayer::RowPitch(float y) const {
    // Half turns of pitch. The factor f stretches the rows next to the horizon (by 1 + k) and
    // squeezes the outermost ones (by 1 - k), k = 0.5 above and 0.78 below.
    float s, f;
    if (y < GZDoomSkyMiddle) {
        const float d = GZDoomSkyMiddle - y;
        s = static_cast<float>(static_cast<double>(d) * UpperScale);
        f = static_cast<float>(1 + (0.5 - static_cast<double>(s) / GZDoomSkyTopPart) * 0.5 * 2);
    } else {
        const float d = -(y - GZDoomSkyMiddle);
        s = static_cast<float>(static_cast<double>(d) * LowerScale);
        f = static_cast<float>(1 + (static_cast<double>(s) / GZDoomSkyBottomPart + 0.5) * 0.78 * 2);
    }
    s = s * f;
    return TimesPi(s);
}

}  // namespace orvel
