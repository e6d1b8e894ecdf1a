#include "bitmap/cube_map_layer.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "bitmap/lanczos.h"
#include "imagefile/formats.h"
#include "text/text.h"

namespace orvel {

namespace {

// The filter's window reaches three taps beyond the pixel under a position; positions lie at
// most half a pixel outside a face. One more for rounding.
constexpr std::int32_t Border = 4;

// How deep the float bands along a face's edges are (see TStore): deep enough for every window of
// taps that crosses the edge, and no deeper than the bordered cell.
std::int32_t BandDepth(std::int32_t cell) {
    return std::min(cell, Border + 6);
}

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

// The border's pixels in two bands of floats (B, G, R, A). A window of taps that does not lie
// inside a face's own pixels lies inside one of its four bands, each `band` pixels deep: the top
// and the bottom bands of every face side by side in `rows` (6 cells wide, 2 bands high), the left
// and right bands in `columns` (12 bands wide, one cell high).
struct TCubeMapLayer::TStore final : TPictureExtra {
    std::vector<std::shared_ptr<const TImageData>> pictures;  // what the faces are read from
    TFaceCells faces;
    std::vector<float> rows;
    std::vector<float> columns;
};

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
    store_ = dynamic_cast<const TStore*>(SharedRecord()->extra.get());
    for (std::size_t f = 0; f < 6; ++f) {
        const TFaceCell& cell = store_->faces[f];
        TFaceTaps& taps = face_taps_[f];
        // Every face was made readable in place when the store was built: no copy is made here.
        const TFilterCopy copy = TFilterCopy::Prepare(*cell.picture, nullptr, name);
        taps.source = copy.Source();
        taps.step = copy.Step();
        taps.stride = static_cast<std::size_t>(cell.picture->Width) * taps.step;
        const std::size_t origin = static_cast<std::size_t>(cell.top) * taps.stride +
                                   static_cast<std::size_t>(cell.left) * taps.step;
        const void* base = copy.Base(*cell.picture);
        taps.origin =
            taps.source == TTapSource::tsFloat
                ? static_cast<const void*>(static_cast<const float*>(base) + origin)
                : static_cast<const void*>(static_cast<const std::uint8_t*>(base) + origin);
    }
}

void TCubeMapLayer::ProduceImage() {
    if (preset_) {
        auto faces = std::make_shared<TCubeFaces>(std::move(*preset_));
        preset_.reset();
        TFaceCells cells;
        std::vector<std::shared_ptr<const TImageData>> pictures;
        for (std::size_t f = 0; f < 6; ++f) {
            cells[f] = {&(*faces)[f], 0, 0};
            pictures.emplace_back(faces, &(*faces)[f]);
        }
        const std::int32_t n = CheckFaces(cells, (*faces)[0].Width, (*faces)[0].Height);
        orvel.OutStr("  Cube map faces " + std::to_string(n) + "x" + std::to_string(n));
        UsePicture(BuildStore(cells, std::move(pictures)));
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
    std::vector<std::string> report;
    const auto say = [&](const std::string& line) {
        orvel.OutStr(line);
        report.push_back(line);
    };
    const auto picture_line = [&](const TImageData& picture) {
        say("  width=" + std::to_string(picture.Width) + "; height=" +
            std::to_string(picture.Height) + "; format=" + VyFormatName(picture.Format));
    };
    TFaceCells cells;
    // What the faces are read from: the layer holds them as loaded, once.
    std::vector<std::shared_ptr<const TImageData>> pictures;
    std::int32_t n = 0;
    if (files.size() == 6) {
        for (std::size_t f = 0; f < 6; ++f) {
            NotePictureFile(files[f], &report);
            // Not kept for later layers: this layer holds it.
            const std::shared_ptr<TPicture> loaded = SharedPicture(files[f], false);
            picture_line(loaded->image);
            cells[f] = {&loaded->image, 0, 0};
            pictures.emplace_back(loaded, &loaded->image);
        }
        n = CheckFaces(cells, cells[0].picture->Width, cells[0].picture->Height);
    } else {
        NotePictureFile(file, &report);
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(file, bytes)) {
            orvel.Die("Failed to load the image!");
        }
        auto faces = std::make_shared<TCubeFaces>();
        bool cube = false;
        try {
            cube = LoadCubeFile(bytes, *faces);
        } catch (const std::exception& error) {
            orvel.Die(std::string("Error while loading images from file ") + file + ": " +
                      error.what());
        }
        if (cube) {
            bytes = {};
            say("  Cube-map file; faces " + std::to_string((*faces)[0].Width) + "x" +
                std::to_string((*faces)[0].Height) +
                "; format=" + VyFormatName((*faces)[0].Format));
            for (std::size_t f = 0; f < 6; ++f) {
                cells[f] = {&(*faces)[f], 0, 0};
                pictures.emplace_back(faces, &(*faces)[f]);
            }
            n = CheckFaces(cells, (*faces)[0].Width, (*faces)[0].Height);
        } else {
            faces.reset();
            auto picture = std::make_shared<TImageData>();
            if (!LoadImageFromMemory(bytes, file, *picture, &orvel.Pool())) {
                orvel.Die("Failed to load the image!");
            }
            bytes = {};
            picture_line(*picture);
            const std::int64_t w = picture->Width, h = picture->Height;
            if (w * 3 == h * 4 && w % 4 == 0) {
                n = picture->Width / 4;
                for (std::size_t f = 0; f < 6; ++f) {
                    cells[f] = {picture.get(), CubeCrossCells[f][0] * n, CubeCrossCells[f][1] * n};
                }
            } else if (w == h * 6) {
                n = picture->Height;
                for (std::size_t f = 0; f < 6; ++f) {
                    cells[f] = {picture.get(), static_cast<std::int32_t>(f) * n, 0};
                }
            } else {
                orvel.Die("[" + name + "]:bitmap is neither a DDS or KTX2 cube map nor a 4:3 " +
                          "cross or 6:1 strip picture!");
            }
            n = CheckFaces(cells, n, n);
            pictures.push_back(std::move(picture));
        }
    }
    say("  Cube map faces " + std::to_string(n) + "x" + std::to_string(n));
    std::shared_ptr<TPicture> built = BuildStore(cells, std::move(pictures));
    built->report = std::move(report);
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

std::shared_ptr<TPicture> TCubeMapLayer::BuildStore(
    TFaceCells cells, std::vector<std::shared_ptr<const TImageData>> pictures) {
    const std::int32_t n = size_;
    // Faces the filter cannot read in place become floats, each once.
    for (std::size_t f = 0; f < 6; ++f) {
        const TImageData* source = cells[f].picture;
        if (TFilterCopy::ReadsInPlace(source->Format)) {
            continue;
        }
        auto floats = std::make_shared<TImageData>();
        if (!NewImage(n, n, TImageFormat::ifA32R32G32B32F, *floats)) {
            orvel.Die("[" + name + "]:the cube map is too large!");
        }
        for (std::int32_t y = 0; y < n; ++y) {
            for (std::int32_t x = 0; x < n; ++x) {
                SetPixelFP(*floats, x, y, GetPixelFP(*source, cells[f].left + x, cells[f].top + y));
            }
        }
        // Another face of the same picture still reads it; it goes once the last has its copy.
        cells[f] = {floats.get(), 0, 0};
        pictures.push_back(std::move(floats));
        std::erase_if(pictures, [&](const std::shared_ptr<const TImageData>& picture) {
            return picture.get() == source &&
                   std::none_of(cells.begin(), cells.end(),
                                [&](const TFaceCell& cell) { return cell.picture == source; });
        });
    }
    auto store = std::make_shared<TStore>();
    store->pictures = std::move(pictures);
    store->faces = cells;
    const std::size_t cell = static_cast<std::size_t>(cell_);
    const std::int32_t deep = BandDepth(cell_);
    const std::size_t band = static_cast<std::size_t>(deep);
    try {
        store->rows.resize(6 * cell * 2 * band * 4);
        store->columns.resize(12 * band * cell * 4);
    } catch (const std::bad_alloc&) {
        orvel.Die("[" + name + "]:the cube map is too large!");
    }
    // A point of a face read bilinearly, clamped to the face.
    const auto read = [&](std::int32_t face, double x, double y) {
        x = std::clamp(x, 0.0, static_cast<double>(n - 1));
        y = std::clamp(y, 0.0, static_cast<double>(n - 1));
        const auto x0 = static_cast<std::int32_t>(x), y0 = static_cast<std::int32_t>(y);
        const std::int32_t x1 = std::min(x0 + 1, n - 1), y1 = std::min(y0 + 1, n - 1);
        const auto fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
        const TFaceCell& from = cells[static_cast<std::size_t>(face)];
        const auto at = [&](std::int32_t px, std::int32_t py) {
            return GetPixelFP(*from.picture, from.left + px, from.top + py);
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
    // The pixel (u, v) of face f's bordered cell.
    const auto texel = [&](std::int32_t f, std::int32_t u, std::int32_t v) {
        const std::int32_t x = u - Border, y = v - Border;
        if (x >= 0 && y >= 0 && x < n && y < n) {
            const TFaceCell& own = cells[static_cast<std::size_t>(f)];
            return GetPixelFP(*own.picture, own.left + x, own.top + y);
        }
        // Beyond the edge, on the face's plane extended: the neighbour that direction lands on.
        std::int32_t g = 0;
        double gx = 0, gy = 0;
        DirectionToFacePoint(FacePointDirection(f, x, y), g, gx, gy);
        return read(g, gx, gy);
    };
    const auto put = [](float* to, const TColorFPRec& c) {
        to[0] = c.B;
        to[1] = c.G;
        to[2] = c.R;
        to[3] = c.A;
    };
    for (std::int32_t f = 0; f < 6; ++f) {
        const std::size_t face = static_cast<std::size_t>(f);
        for (std::int32_t v = 0; v < deep; ++v) {
            for (std::int32_t u = 0; u < cell_; ++u) {
                const std::size_t column = face * cell + static_cast<std::size_t>(u);
                const std::size_t row = static_cast<std::size_t>(v);
                put(&store->rows[(row * 6 * cell + column) * 4], texel(f, u, v));
                put(&store->rows[((band + row) * 6 * cell + column) * 4],
                    texel(f, u, cell_ - deep + v));
            }
        }
        for (std::int32_t v = 0; v < cell_; ++v) {
            for (std::int32_t u = 0; u < deep; ++u) {
                const std::size_t row = static_cast<std::size_t>(v);
                const std::size_t column = 2 * face * band + static_cast<std::size_t>(u);
                put(&store->columns[(row * 12 * band + column) * 4], texel(f, u, v));
                put(&store->columns[(row * 12 * band + band + column) * 4],
                    texel(f, cell_ - deep + u, v));
            }
        }
    }
    auto picture = std::make_shared<TPicture>();
    // Only the size: the pixels are the store's.
    picture->image.Width = 6 * cell_;
    picture->image.Height = cell_;
    picture->image.Format = TImageFormat::ifA32R32G32B32F;
    picture->extra = std::move(store);
    return picture;
}

TColorFPRec TCubeMapLayer::TapAt(std::int32_t x, std::int32_t y) const {
    const TStore& store = *store_;
    const std::int32_t deep = BandDepth(cell_);
    x = std::clamp(x, 0, 6 * cell_ - 1);
    y = std::clamp(y, 0, cell_ - 1);
    const std::int32_t f = x / cell_;
    const std::int32_t u = x - f * cell_;
    const std::int32_t fx = u - Border, fy = y - Border;
    const std::int32_t n = size_;
    if (fx >= 0 && fy >= 0 && fx < n && fy < n) {
        const TFaceCell& face = store.faces[static_cast<std::size_t>(f)];
        return GetPixelFP(*face.picture, face.left + fx, face.top + fy);
    }
    const std::size_t cell = static_cast<std::size_t>(cell_);
    const std::size_t band = static_cast<std::size_t>(deep);
    const std::size_t face = static_cast<std::size_t>(f);
    const float* at = nullptr;
    if (fy < 0) {
        at = &store.rows[(static_cast<std::size_t>(y) * 6 * cell + face * cell +
                          static_cast<std::size_t>(u)) *
                         4];
    } else if (fy >= n) {
        const std::size_t row = band + static_cast<std::size_t>(y - (cell_ - deep));
        at = &store.rows[(row * 6 * cell + face * cell + static_cast<std::size_t>(u)) * 4];
    } else if (fx < 0) {
        at = &store.columns[(static_cast<std::size_t>(y) * 12 * band + 2 * face * band +
                             static_cast<std::size_t>(u)) *
                            4];
    } else {
        at = &store.columns[(static_cast<std::size_t>(y) * 12 * band + 2 * face * band + band +
                             static_cast<std::size_t>(u - (cell_ - deep))) *
                            4];
    }
    return ReadTap(TTapSource::tsFloat, at);
}

void TCubeMapLayer::GetInterpolatedPixel(float x, float y, TColorFPRec& color) const {
    ReadPositions(&x, &y, 1, &color);
}

void TCubeMapLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                              TColorFPRec* colors) const {
    float x[SampleRunLength];
    float y[SampleRunLength];
    for (std::int32_t i = 0; i < count; ++i) {
        x[i] = 0;
        y[i] = 0;
        UnprojectVectorToBitmap(vectors[i] * matrix, x[i], y[i]);
    }
    ReadPositions(x, y, count, colors);
}

void TCubeMapLayer::ReadPositions(const float* x, const float* y, std::int32_t count,
                                  TColorFPRec* colors) const {
    const TStore& store = *store_;
    const std::int32_t n = size_;
    const std::int32_t cell = cell_;
    const std::int32_t band = BandDepth(cell_);
    // Windows go to the reader of the source their taps lie in: a face's own pixels (0 to 5), the
    // rows band (6) or the columns band (7).
    struct TGroup {
        const float* weights[SampleRunLength];
        std::size_t corners[SampleRunLength];
        TColorFPRec* targets[SampleRunLength];
        std::int32_t count = 0;
    };
    TGroup groups[8];
    float weights[SampleRunLength][12];
    for (std::int32_t i = 0; i < count; ++i) {
        // A NaN or runaway position has no pixel: an invalid operation, and nothing shows.
        if (!(std::fabs(x[i]) < MaxPosition) || !(std::fabs(y[i]) < MaxPosition)) {
            std::feraiseexcept(FE_INVALID);
            colors[i] = TColorFPRec{};
            continue;
        }
        std::int32_t xi = 0, yi = 0;
        float* const w = weights[i];
        const bool all_taps = SplitWindow(x[i], y[i], xi, yi, w);
        // The window's top-left tap, in its face's cell.
        const std::int32_t f = xi - 2 >= 0 ? (xi - 2) / cell : -1;
        const std::int32_t u = xi - 2 - f * cell;
        const std::int32_t v = yi - 2;
        if (!all_taps || f >= 6 || f < 0 || v < 0 || u + 5 >= cell || v + 5 >= cell) {
            // With a tap of weight 0 (a whole-pixel offset) or off the cells: tap by tap.
            colors[i] = SumWindowTaps(w, [&](int a, int b, TColorFPRec& tap) {
                tap = TapAt(xi + a - 2, yi + b - 2);
                return true;
            });
            continue;
        }
        const std::size_t face = static_cast<std::size_t>(f);
        const std::int32_t cx = u - Border, cy = v - Border;
        std::size_t group = 0;
        std::size_t corner = 0;
        // A face's own pixels, one row short of its last: a 3-byte tap reads a byte beyond.
        if (cx >= 0 && cy >= 0 && cx + 5 <= n - 2 && cy + 5 <= n - 2) {
            const TFaceTaps& taps = face_taps_[face];
            group = face;
            corner = static_cast<std::size_t>(cy) * taps.stride +
                     static_cast<std::size_t>(cx) * taps.step;
        } else if (v + 5 < band) {
            group = 6;
            corner = (static_cast<std::size_t>(v) * 6 * static_cast<std::size_t>(cell) +
                      face * static_cast<std::size_t>(cell) + static_cast<std::size_t>(u)) *
                     4;
        } else if (v >= cell - band) {
            group = 6;
            corner = ((static_cast<std::size_t>(band) + static_cast<std::size_t>(v - cell + band)) *
                          6 * static_cast<std::size_t>(cell) +
                      face * static_cast<std::size_t>(cell) + static_cast<std::size_t>(u)) *
                     4;
        } else if (u + 5 < band) {
            group = 7;
            corner = (static_cast<std::size_t>(v) * 12 * static_cast<std::size_t>(band) +
                      2 * face * static_cast<std::size_t>(band) + static_cast<std::size_t>(u)) *
                     4;
        } else {
            // u >= cell - band: every window not inside the face lies in one of its bands.
            group = 7;
            corner = (static_cast<std::size_t>(v) * 12 * static_cast<std::size_t>(band) +
                      (2 * face + 1) * static_cast<std::size_t>(band) +
                      static_cast<std::size_t>(u - cell + band)) *
                     4;
        }
        TGroup& g = groups[group];
        g.weights[g.count] = w;
        g.corners[g.count] = corner;
        g.targets[g.count] = &colors[i];
        ++g.count;
    }
    for (std::size_t f = 0; f < 6; ++f) {
        const TFaceTaps& taps = face_taps_[f];
        ReadWindows(taps.source, taps.origin, taps.stride, groups[f].weights, groups[f].corners,
                    groups[f].targets, groups[f].count);
    }
    ReadWindows(TTapSource::tsFloat, store.rows.data(), 6 * static_cast<std::size_t>(cell) * 4,
                groups[6].weights, groups[6].corners, groups[6].targets, groups[6].count);
    ReadWindows(TTapSource::tsFloat, store.columns.data(), 12 * static_cast<std::size_t>(band) * 4,
                groups[7].weights, groups[7].corners, groups[7].targets, groups[7].count);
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
