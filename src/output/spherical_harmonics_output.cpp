#include "output/spherical_harmonics_output.h"

#include <cmath>
#include <cstdio>
#include <span>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "imagefile/file_writer.h"
#include "imagefile/image_data.h"
#include "math/cube_faces.h"
#include "text/text.h"

namespace orvel {

namespace {

constexpr std::int32_t DefaultShSamples = 128;
// Six float faces of this size take 96 MiB; finer cubes change no coefficient that matters.
constexpr std::int32_t MaxShSamples = 1024;

// The basis constants: 1 / (2 sqrt(pi)), sqrt(3 / (4 pi)), sqrt(15 / (4 pi)), sqrt(5 / (16 pi)),
// sqrt(15 / (16 pi)).
const double Y00 = 0.5 / std::sqrt(Pi);
const double Y1 = std::sqrt(3 / (4 * Pi));
const double Y2 = std::sqrt(15 / (4 * Pi));
const double Y20 = std::sqrt(5 / (16 * Pi));
const double Y22 = std::sqrt(15 / (16 * Pi));

constexpr const char* BasisText[9] = {
    "0.282095",     "0.488603*y",         "0.488603*z",   "0.488603*x",         "1.092548*x*y",
    "1.092548*y*z", "0.315392*(3*z*z-1)", "1.092548*x*z", "0.546274*(x*x-y*y)",
};
constexpr const char* OrderText[9] = {"0,0",  "1,-1", "1,0", "1,1", "2,-2",
                                      "2,-1", "2,0",  "2,1", "2,2"};

// The face coordinate of edge i of N texels: 2 i / N - 1.
double FaceEdge(std::int32_t i, std::int32_t n) {
    return 2.0 * i / n - 1;
}

double AreaFunction(double a, double b) {
    return std::atan2(a * b, std::sqrt(a * a + b * b + 1));
}

void AppendCoefficients(std::string& text, const char* key, const TShCoefficients& c) {
    text += "  \"";
    text += key;
    text += "\": [\n";
    for (std::size_t i = 0; i < c.size(); ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "    [%.9g, %.9g, %.9g]%s\n", c[i][0], c[i][1], c[i][2],
                      i + 1 < c.size() ? "," : "");
        text += line;
    }
    text += "  ]";
}

}  // namespace

std::array<double, 9> ShBasis(double x, double y, double z) {
    return {Y00,
            Y1 * y,
            Y1 * z,
            Y1 * x,
            Y2 * x * y,
            Y2 * y * z,
            Y20 * (3 * z * z - 1),
            Y2 * x * z,
            Y22 * (x * x - y * y)};
}

double CubeTexelSolidAngle(double a0, double b0, double a1, double b1) {
    return AreaFunction(a1, b1) - AreaFunction(a0, b1) - AreaFunction(a1, b0) +
           AreaFunction(a0, b0);
}

void AddStripRowToSh(const TImageData& strip, std::int32_t stack_row, TShCoefficients& sum) {
    const std::int32_t n = strip.Width;
    const std::int32_t face = stack_row / n;
    const std::int32_t row = stack_row % n;
    const double b0 = FaceEdge(row, n), b1 = FaceEdge(row + 1, n);
    const double b = (b0 + b1) / 2;
    for (std::int32_t col = 0; col < n; ++col) {
        const double a0 = FaceEdge(col, n), a1 = FaceEdge(col + 1, n);
        const double a = (a0 + a1) / 2;
        const double weight = CubeTexelSolidAngle(a0, b0, a1, b1);
        // The direction in double through the texel's centre, as it was rendered.
        const TVector3f d = CubeFaceDirection(face, a, b);
        const double dx = static_cast<double>(d.x), dy = static_cast<double>(d.y),
                     dz = static_cast<double>(d.z);
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const std::array<double, 9> basis = ShBasis(dx / length, dy / length, dz / length);
        const TColorFPRec color = GetPixelFP(strip, col, stack_row);
        const double rgb[3] = {static_cast<double>(color.R), static_cast<double>(color.G),
                               static_cast<double>(color.B)};
        for (std::size_t k = 0; k < 9; ++k) {
            for (std::size_t c = 0; c < 3; ++c) {
                sum[k][c] += rgb[c] * basis[k] * weight;
            }
        }
    }
}

TShCoefficients ProjectCubeStripOnSh(const TImageData& strip) {
    TShCoefficients sum{};
    for (std::int32_t y = 0; y < strip.Height; ++y) {
        AddStripRowToSh(strip, y, sum);
    }
    return sum;
}

TShCoefficients ShIrradiance(const TShCoefficients& radiance, bool over_pi) {
    // The clamped cosine's own coefficients, band by band, times sqrt(4 pi / (2 l + 1)).
    const double band[3] = {Pi, 2 * Pi / 3, Pi / 4};
    TShCoefficients out{};
    for (std::size_t k = 0; k < 9; ++k) {
        const double factor = band[k == 0 ? 0 : k < 4 ? 1 : 2];
        for (std::size_t c = 0; c < 3; ++c) {
            out[k][c] = over_pi ? radiance[k][c] * factor / Pi : radiance[k][c] * factor;
        }
    }
    return out;
}

std::string ShJson(const TShCoefficients& radiance, std::int32_t samples) {
    for (const auto& rgb : radiance) {
        for (const double v : rgb) {
            if (!std::isfinite(v)) {
                return {};
            }
        }
    }
    std::string text = "{\n  \"type\": \"spherical_harmonics\",\n";
    text += "  \"frame\": \"+X right, +Y up, -Z ahead; (x, y, z) is the unit direction\",\n";
    text += "  \"basis\": [";
    for (std::size_t k = 0; k < 9; ++k) {
        text += std::string(k == 0 ? "" : ", ") + "\"" + BasisText[k] + "\"";
    }
    text += "],\n  \"order\": [";
    for (std::size_t k = 0; k < 9; ++k) {
        text += std::string(k == 0 ? "" : ", ") + "\"" + OrderText[k] + "\"";
    }
    text += "],\n  \"channels\": [\"R\", \"G\", \"B\"],\n";
    text += "  \"samples\": " + std::to_string(samples) + ",\n";
    AppendCoefficients(text, "radiance", radiance);
    text += ",\n";
    AppendCoefficients(text, "irradiance", ShIrradiance(radiance, false));
    text += ",\n";
    AppendCoefficients(text, "irradiance_over_pi", ShIrradiance(radiance, true));
    text += "\n}\n";
    return text;
}

TOutSphericalHarmonicsLayer::TOutSphericalHarmonicsLayer(std::string name_, TOrvel& orvel_)
    : TAbstractOutputLayer(std::move(name_), orvel_) {}

void TOutSphericalHarmonicsLayer::Construct() {
    TAbstractOutputLayer::Construct();
    if (flip) {
        orvel.Die("[" + name + "]:flip makes no sense for spherical harmonics!");
    }
    // The coefficients are in the sky's own frame: roll, pitch and yaw are dropped.
    LoadIdentity(matrix);
    filename = outpath + outname + ".json";
}

void TOutSphericalHarmonicsLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    samples_ =
        TSectionReader(orvel, name).Count("samples", MaxShSamples).value_or(DefaultShSamples);
    orvel.OutStr("  Spherical harmonics of bands 0 to 2 over a cube of " +
                 std::to_string(samples_) + " x " + std::to_string(samples_) + " faces");
    w = samples_;
    h = 6 * samples_;
    // Layers are sized for the equirectangular map with the faces' density around the horizon.
    orvel.equwidth = static_cast<float>(4 * samples_);
    orvel.equheight = static_cast<float>(2 * samples_);
}

void TOutSphericalHarmonicsLayer::ProduceImage() {
    std::int32_t w = 0, h = 0;
    ParseDimensions(w, h);
    // Coefficients are floats: the faces are rendered in float whatever `hdr` says.
    image = TImageData{};
    image.Width = w;
    image.Height = h;
    image.Format = TImageFormat::ifA32B32G32R32F;
    LoadIdentity(matrix);
    LoadIdentity(revmat);
}

void TOutSphericalHarmonicsLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // Row r of the stack is row r mod N of face r / N; sub-pixel offsets stay within the row.
    const std::int32_t n = image.Width;
    const double row = std::floor(static_cast<double>(y) + 0.5);
    std::int32_t face = static_cast<std::int32_t>(row) / n;
    face = face < 0 ? 0 : face > 5 ? 5 : face;
    const double local = static_cast<double>(y) - static_cast<double>(face) * n;
    const double a = 2 * (static_cast<double>(x) + 0.5) / n - 1;
    const double b = 2 * (local + 0.5) / n - 1;
    TVector3f ray = CubeFaceDirection(face, a, b);
    Normalize(ray);
    vector = ray;
}

float TOutSphericalHarmonicsLayer::VectorToPixelConeWidth(const TVector3f& vector) const {
    // As on a cube face: 2 / N radians at the face centre, times the squared cosine to it.
    const float m =
        std::fmax(std::fabs(vector.x), std::fmax(std::fabs(vector.y), std::fabs(vector.z)));
    return m * m * (2.0f / static_cast<float>(image.Width));
}

void TOutSphericalHarmonicsLayer::Iterate() {
    // Rows are added as the bar reports them, in row order, so the sum is the one
    // ProjectCubeStripOnSh makes; a picture encoded after the render is integrated whole.
    sum_ = TShCoefficients{};
    rows_added_ = 0;
    integrate_rows_ = !encoding.Keys().exposure_auto;
    TAbstractOutputLayer::Iterate();
    integrate_rows_ = false;
}

void TOutSphericalHarmonicsLayer::RowFinished(std::int32_t y) {
    if (!integrate_rows_) {
        rows_added_ = 0;  // a render that bypassed Iterate: SaveBitmap integrates the picture
    } else if (y == rows_added_) {
        AddStripRowToSh(image, y, sum_);
        ++rows_added_;
    }
}

void TOutSphericalHarmonicsLayer::SaveBitmap() {
    orvel.OutStr("Writing " + filename);
    const std::string json =
        ShJson(rows_added_ == image.Height ? sum_ : ProjectCubeStripOnSh(image), samples_);
    if (json.empty()) {
        orvel.Die("[" + name + "]:the sky's radiance is not finite, no coefficients written!");
    }
    try {
        WriteFileAtomically(filename,
                            std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    } catch (const EDecodeError& e) {
        orvel.Die(std::string("Failed to save the spherical harmonics! ") + e.what());
    }
    orvel.OutStr("OK");
}

}  // namespace orvel
