#include "bitmap/cube_map_layer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "imagefile/formats.h"
#include "text/text.h"

namespace orvel {

namespace {

// The filter's window reaches three taps beyond the pixel under a position; positions lie at
// most half a pixel outside a face. One more for rounding.
constexpr std::int32_t Border = 4;

// A file larger than any cube map the pixel cap allows (2^28 texels of 16 bytes, plus headers)
// is refused before it is read.
constexpr std::uintmax_t MaxCubeFileBytes = (std::uintmax_t{1} << 32) + (std::uintmax_t{1} << 20);

// The name with `suffix` before the extension: "sky.png" and "_px" give "sky_px.png".
std::string WithSuffix(const std::string& file, const char* suffix) {
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return file + suffix;
    }
    return file.substr(0, dot) + suffix + file.substr(dot);
}

bool ReadWholeFile(const std::string& file, std::vector<std::uint8_t>& bytes) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > MaxCubeFileBytes) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return static_cast<bool>(in);
}

// Row-major matrices turn by m . v; their transpose turns back.
TVector3f TurnBack(const TMatrix4f& m, const TVector3f& v) {
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z,
            m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}

}  // namespace

TCubeMapLayer::TCubeMapLayer(std::string name_, TOrvel& orvel_)
    : TAbstractBitmapLayer(std::move(name_), orvel_) {
    for (std::int32_t f = 0; f < 6; ++f) {
        q3_[f] = Q3FaceMatrix(f);
    }
}

void TCubeMapLayer::PresetFaces(TCubeFaces faces, TCubeSource source, TCubeForward forward) {
    preset_ = std::move(faces);
    source_ = source;
    forward_ = forward;
}

void TCubeMapLayer::Construct() {
    TAbstractBitmapLayer::Construct();
    // Every tap of a window lands in the face's bordered cell: the picture maps onto itself.
    PrepareFilter(image.Width, image.Height, 0);
}

void TCubeMapLayer::ProduceImage() {
    if (preset_) {
        TCubeFaces faces = std::move(*preset_);
        preset_.reset();
        TFaceCells cells;
        for (std::size_t f = 0; f < 6; ++f) {
            cells[f] = {&faces[f], 0, 0};
        }
        const std::int32_t n = CheckFaces(cells, faces[0].Width, faces[0].Height);
        orvel.OutStr("  Cube map faces " + std::to_string(n) + "x" + std::to_string(n));
        image = BuildBorderedPicture(cells);
        return;
    }
    ReadFaces();
}

std::int32_t TCubeMapLayer::CheckFaces(const TFaceCells& cells, std::int32_t w, std::int32_t h) {
    for (const TFaceCell& cell : cells) {
        // A cell of a cross or strip lies inside its picture; a face of its own is the picture.
        const bool fits =
            cells[0].picture == cells[5].picture
                ? cell.picture->Width - cell.left >= w && cell.picture->Height - cell.top >= h
                : cell.picture->Width == w && cell.picture->Height == h;
        if (w != h || !fits || w < 1) {
            orvel.Die("[" + name + "]:the six faces of a cube map must be square pictures of one " +
                      "size!");
        }
    }
    // q3 faces put their first and last pixels on the cube's edges: one pixel has no spacing.
    if (source_ == TCubeSource::csQ3 && w < 2) {
        orvel.Die("[" + name + "]:faces=q3 needs faces at least 2 pixels wide!");
    }
    size_ = w;
    cell_ = w + 2 * Border;
    return w;
}

void TCubeMapLayer::ReadFaces() {
    const TSectionReader keys(orvel, name);
    if (keys.Choice("forward", {"-z", "+z"}) == 1) {
        forward_ = TCubeForward::cfPlusZ;
        orvel.OutStr("  Straight ahead on the +z face");
    }
    // Read and reported only when present, as the output's key of the same name.
    mirror_ = keys.Flag("mirror").value_or(mirror_);
    const std::optional<std::size_t> face_set = keys.Choice("faces", {"api", "q3"});
    if (face_set == 1) {
        source_ = TCubeSource::csQ3;
    }
    // Through the picture layers' own rules, so that the files are refused, found, shared and
    // protected from the outputs as theirs are.
    const std::string file = PictureFileSetting();
    std::vector<std::string> files;
    if (face_set) {
        const auto& suffixes = source_ == TCubeSource::csQ3 ? Q3CubeSuffixes : CubeApiSuffixes;
        for (std::size_t f = 0; f < 6; ++f) {
            files.push_back(WithSuffix(file, suffixes[f]));
        }
    } else {
        files.push_back(file);
    }
    // Layers that read the same files in the same convention share the bordered faces.
    std::string key = source_ == TCubeSource::csQ3 ? "cube q3:" : "cube:";
    for (const std::string& f : files) {
        key += PictureFileKey(f) + "\n";
    }
    if (const std::shared_ptr<TPicture> shared = orvel.PictureSlot(key)) {
        for (const std::string& line : shared->report) {
            orvel.OutStr(line);
        }
        for (const std::string& f : files) {
            RecordPictureFile(f);
        }
        UsePicture(shared);
        cell_ = image.Height;
        size_ = cell_ - 2 * Border;
        return;
    }
    auto built = std::make_shared<TPicture>();
    const auto say = [&](const std::string& line) {
        orvel.OutStr(line);
        built->report.push_back(line);
    };
    const auto picture_line = [&](const TImageData& picture) {
        say("  width=" + std::to_string(picture.Width) + "; height=" +
            std::to_string(picture.Height) + "; format=" + VyFormatName(picture.Format));
    };
    TFaceCells cells;
    std::int32_t n = 0;
    if (files.size() == 6) {
        std::array<std::shared_ptr<TPicture>, 6> pictures;
        for (std::size_t f = 0; f < 6; ++f) {
            NotePictureFile(files[f], &built->report);
            // Kept only while the faces are bordered: the layer holds them once, bordered.
            pictures[f] = SharedPicture(files[f], false);
            picture_line(pictures[f]->image);
            cells[f] = {&pictures[f]->image, 0, 0};
        }
        n = CheckFaces(cells, pictures[0]->image.Width, pictures[0]->image.Height);
        say("  Cube map faces " + std::to_string(n) + "x" + std::to_string(n));
        built->image = BuildBorderedPicture(cells);
    } else {
        NotePictureFile(file, &built->report);
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(file, bytes)) {
            orvel.Die("Failed to load the image!");
        }
        TCubeFaces faces;
        bool cube = false;
        try {
            cube = LoadCubeFile(bytes, faces);
        } catch (const std::exception& error) {
            orvel.Die(std::string("Error while loading images from file ") + file + ": " +
                      error.what());
        }
        TImageData picture;
        if (cube) {
            bytes = {};
            say("  Cube-map file; faces " + std::to_string(faces[0].Width) + "x" +
                std::to_string(faces[0].Height) + "; format=" + VyFormatName(faces[0].Format));
            for (std::size_t f = 0; f < 6; ++f) {
                cells[f] = {&faces[f], 0, 0};
            }
            n = CheckFaces(cells, faces[0].Width, faces[0].Height);
        } else {
            if (!LoadImageFromMemory(bytes, file, picture, &orvel.Pool())) {
                orvel.Die("Failed to load the image!");
            }
            bytes = {};
            picture_line(picture);
            const std::int64_t w = picture.Width, h = picture.Height;
            if (w * 3 == h * 4 && w % 4 == 0) {
                n = picture.Width / 4;
                for (std::size_t f = 0; f < 6; ++f) {
                    cells[f] = {&picture, CubeCrossCells[f][0] * n, CubeCrossCells[f][1] * n};
                }
            } else if (w == h * 6) {
                n = picture.Height;
                for (std::size_t f = 0; f < 6; ++f) {
                    cells[f] = {&picture, static_cast<std::int32_t>(f) * n, 0};
                }
            } else {
                orvel.Die("[" + name + "]:bitmap is neither a DDS or KTX2 cube map nor a 4:3 " +
                          "cross or 6:1 strip picture!");
            }
            n = CheckFaces(cells, n, n);
        }
        say("  Cube map faces " + std::to_string(n) + "x" + std::to_string(n));
        built->image = BuildBorderedPicture(cells);
    }
    orvel.PictureSlot(key) = built;
    UsePicture(std::move(built));
}

TVector3f TCubeMapLayer::FacePointDirection(std::int32_t face, double x, double y) const {
    const double n = size_;
    if (source_ == TCubeSource::csQ3) {
        const double a = 0.5 - x / (n - 1);
        const double b = 0.5 - y / (n - 1);
        const TVector3f ray{static_cast<float>(Q3Sine(a)), static_cast<float>(Q3Sine(b)),
                            static_cast<float>(-Q3Depth)};
        return ray * q3_[face];
    }
    const double a = 2 * (x + 0.5) / n - 1;
    const double b = 2 * (y + 0.5) / n - 1;
    return CubeFileTurn(CubeFaceDirection(face, a, b), forward_, mirror_);
}

void TCubeMapLayer::DirectionToFacePoint(const TVector3f& v, std::int32_t& face, double& x,
                                         double& y) const {
    const double n = size_;
    if (source_ == TCubeSource::csQ3) {
        // The face whose centre is nearest; on it the ray's depth is at least 1 / sqrt(3).
        face = 0;
        float best = -2;
        for (std::int32_t f = 0; f < 6; ++f) {
            const float d = DotProduct(v, ForwardVector * q3_[f]);
            if (d > best) {
                best = d;
                face = f;
            }
        }
        const TVector3f local = TurnBack(q3_[face], v);
        const double depth = -static_cast<double>(local.z);
        const double t = depth > 0 ? Q3Depth / depth : 0;
        const double sx = std::clamp(static_cast<double>(local.x) * t, -1.0, 1.0);
        const double sy = std::clamp(static_cast<double>(local.y) * t, -1.0, 1.0);
        x = (0.5 - std::asin(sx) / (Pi / 2)) * (n - 1);
        y = (0.5 - std::asin(sy) / (Pi / 2)) * (n - 1);
        return;
    }
    double a = 0, b = 0;
    CubeFaceOf(CubeFileTurn(v, forward_, mirror_), face, a, b);
    x = (a + 1) / 2 * n - 0.5;
    y = (b + 1) / 2 * n - 0.5;
}

TImageData TCubeMapLayer::BuildBorderedPicture(const TFaceCells& cells) {
    TImageData picture;
    // Floats in the order the filter reads them, so it reads this picture in place rather than
    // holding a second float copy of it.
    if (!NewImage(6 * cell_, cell_, TImageFormat::ifA32R32G32B32F, picture)) {
        orvel.Die("[" + name + "]:the cube map is too large!");
    }
    const std::int32_t n = size_;
    // A point of a face read bilinearly, clamped to the face.
    const auto read = [&](std::int32_t face, double x, double y) {
        x = std::clamp(x, 0.0, static_cast<double>(n - 1));
        y = std::clamp(y, 0.0, static_cast<double>(n - 1));
        const auto x0 = static_cast<std::int32_t>(x), y0 = static_cast<std::int32_t>(y);
        const std::int32_t x1 = std::min(x0 + 1, n - 1), y1 = std::min(y0 + 1, n - 1);
        const auto fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
        const TFaceCell& cell = cells[static_cast<std::size_t>(face)];
        const auto at = [&](std::int32_t px, std::int32_t py) {
            return GetPixelFP(*cell.picture, cell.left + px, cell.top + py);
        };
        const TColorFPRec c00 = at(x0, y0), c10 = at(x1, y0);
        const TColorFPRec c01 = at(x0, y1), c11 = at(x1, y1);
        TColorFPRec c;
        for (int i = 0; i < 4; ++i) {
            const float top = c00.Channel(i) + (c10.Channel(i) - c00.Channel(i)) * fx;
            const float bottom = c01.Channel(i) + (c11.Channel(i) - c01.Channel(i)) * fx;
            c.Channel(i) = top + (bottom - top) * fy;
        }
        return c;
    };
    for (std::int32_t f = 0; f < 6; ++f) {
        for (std::int32_t y = -Border; y < n + Border; ++y) {
            for (std::int32_t x = -Border; x < n + Border; ++x) {
                const bool inside = x >= 0 && y >= 0 && x < n && y < n;
                TColorFPRec color;
                if (inside) {
                    const TFaceCell& cell = cells[static_cast<std::size_t>(f)];
                    color = GetPixelFP(*cell.picture, cell.left + x, cell.top + y);
                } else {
                    // Beyond the edge, on the face's plane extended: the neighbour that
                    // direction lands on.
                    std::int32_t g = 0;
                    double gx = 0, gy = 0;
                    DirectionToFacePoint(FacePointDirection(f, x, y), g, gx, gy);
                    color = read(g, gx, gy);
                }
                SetPixelFP(picture, f * cell_ + Border + x, Border + y, color);
            }
        }
    }
    return picture;
}

bool TCubeMapLayer::UnprojectVectorToBitmap(const TVector3f& vector, float& x, float& y) const {
    TVector3f v = vector;
    if (flip) {
        v.x = -v.x;
    }
    std::int32_t face = 0;
    double fx = 0, fy = 0;
    DirectionToFacePoint(v, face, fx, fy);
    const double low = -0.5, high = size_ - 0.5;
    fx = std::clamp(fx, low, high);
    fy = std::clamp(fy, low, high);
    x = static_cast<float>(face * cell_ + Border + fx);
    y = static_cast<float>(Border + fy);
    return true;
}

void TCubeMapLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // A NaN or runaway position lands on a face too: converting it to an integer unclamped would
    // be undefined.
    const double column = std::isfinite(x) ? static_cast<double>(x) : 0;
    const double row = std::isfinite(y) ? static_cast<double>(y) : 0;
    const auto face = static_cast<std::int32_t>(std::clamp(std::floor(column / cell_), 0.0, 5.0));
    TVector3f v = FacePointDirection(face, column - face * cell_ - Border, row - Border);
    Normalize(v);
    if (flip) {
        v.x = -v.x;
    }
    vector = v;
}

float TCubeMapLayer::VectorToPixelConeWidth(const TVector3f&) const {
    return static_cast<float>(2.0 / size_);
}

bool TCubeMapLayer::WrapBitmapCoordinates(std::int32_t x, std::int32_t y, std::int32_t& x1,
                                          std::int32_t& y1) const {
    x1 = std::clamp(x, 0, image.Width - 1);
    y1 = std::clamp(y, 0, image.Height - 1);
    return true;
}

}  // namespace orvel
