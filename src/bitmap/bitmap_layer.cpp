#include "bitmap/bitmap_layer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/orvel.h"
#include "bitmap/lanczos.h"
#include "layers/orientation.h"

namespace orvel {

namespace {

// A directory entry that is not a regular file (a folder, say) does not count as a picture file.
bool FileExists(const std::string& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

}  // namespace

std::string PictureFileKey(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return "path:" + file;
    }
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TAbstractBitmapLayer::TAbstractBitmapLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TAbstractBitmapLayer::Construct() {
    LoadIdentity(matrix);
    // The picture comes first: y_shift and x_shift count its rows and columns, and an output
    // publishes its reference size here, before any of its input layers is built.
    ProduceImage();
    // Names arrive lower-cased, so "Sky" in a list also lands here.
    if (!name.empty() && name != "sky") {
        ParseOpacityDefinition();
    } else {
        opacity = 1.0f;
    }
    flip = orvel.ReadBool(name, "flip", false);
    if (flip) {
        orvel.OutStr("  flipped.");
    }
    ParseOrientation();
}

void TAbstractBitmapLayer::ParseOrientation() {
    const TShiftGrid grid{image.Width, image.Height};
    const TOrientation read = ReadOrientation(orvel, name, matrix, &grid, TDegreesQuotient::Double,
                                              AnglesMustBeNumbers());
    roll_angle = read.roll;
    pitch_angle = read.pitch;
    yaw_angle = read.yaw;
}

bool TAbstractBitmapLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    const TVector3f v2 = vector * matrix;
    TColorFPRec MyColor;
    float bx = 0, by = 0;
    if (UnprojectVectorToBitmap(v2, bx, by)) {
        GetInterpolatedPixel(bx, by, MyColor);
    }
    // The layers behind see the direction as this layer received it, not turned into its frame.
    return SampleNextAndBlend(MyColor, next, vector, Color);
}

void TAbstractBitmapLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                                     TColorFPRec* colors) const {
    // What Sample computes as its own colour, for the whole run.
    float x[SampleRunLength];
    float y[SampleRunLength];
    bool inside[SampleRunLength];
    for (std::int32_t i = 0; i < count; ++i) {
        x[i] = 0;
        y[i] = 0;
        inside[i] = UnprojectVectorToBitmap(vectors[i] * matrix, x[i], y[i]);
    }
    GetInterpolatedPixels(x, y, inside, count, colors);
}

void TAbstractBitmapLayer::ProduceImage() {
    const std::string file = PictureFileSetting();
    NotePictureFile(file);
    UsePicture(SharedPicture(file));
    orvel.OutStr("  width=" + std::to_string(image.Width) + "; height=" +
                 std::to_string(image.Height) + "; format=" + VyFormatName(image.Format));
}

std::string TAbstractBitmapLayer::PictureFileSetting() const {
    std::string file = orvel.ReadString(name, "bitmap", "");
    if (file.empty()) {
        orvel.Die("[" + name + "]:bitmap is not specified!");
    }
    orvel.RefuseControlCharacters(name, "bitmap", file);
    // A bare file name, or one whose folder starts with ".", lives in the project's input
    // folder; any other name is used as written, relative to the working directory.
    if (IsRelativePath(ExtractFileDir(file))) {
        file = orvel.inpath + file;
    }
    return file;
}

void TAbstractBitmapLayer::NotePictureFile(const std::string& file,
                                           std::vector<std::string>* report) {
    const std::string line = "  Loading bitmap " + file;
    orvel.OutStr(line);
    if (report != nullptr) {
        report->push_back(line);
    }
    if (!FileExists(file)) {
        orvel.Die("File not found!");
    }
    picture_files_.push_back(file);
}

std::shared_ptr<TPicture> TAbstractBitmapLayer::SharedPicture(const std::string& file, bool keep) {
    // Layers that name the same file share one decoded copy of it.
    std::shared_ptr<TPicture>& shared = orvel.PictureSlot(PictureFileKey(file));
    if (shared) {
        return shared;
    }
    auto loaded = std::make_shared<TPicture>();
    try {
        if (!LoadImageFromFile(file, loaded->image, &orvel.Pool())) {
            orvel.Die("Failed to load the image!");
        }
    } catch (const EOutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while loading bitmap " + file + " of layer " + name);
    }
    if (keep) {
        shared = loaded;
    }
    return loaded;
}

void TAbstractBitmapLayer::UsePicture(std::shared_ptr<TPicture> picture) {
    picture_ = std::move(picture);
    image = TImageData{};
    image.Width = picture_->image.Width;
    image.Height = picture_->image.Height;
    image.Format = picture_->image.Format;
    image.Palette = picture_->image.Palette;
}

void TAbstractBitmapLayer::PrepareFilter(std::int32_t direct_columns, std::int32_t direct_rows,
                                         std::int32_t period) {
    const TImageData& pixels = Pixels();
    filter_ = TFilterCopy::Prepare(pixels, picture_ ? &picture_->filter : nullptr, name);
    direct_columns_ = direct_columns;
    direct_rows_ = std::min(direct_rows, filter_.ReadableRows(pixels));
    period_ = period;
}

bool TAbstractBitmapLayer::PrepareWindow(float x, float y, std::int32_t& xi, std::int32_t& yi,
                                         TDirectWindow& window) const {
    // A tap's weight is the product of a column weight and a row weight, so six of each are
    // computed once instead of 72 kernel evaluations; the products, and the order in which they
    // are accumulated, are the same as tap by tap. A window with a weight of 0 is read tap by tap.
    if (!SplitWindow(x, y, xi, yi, window.weights) || filter_.Source() == TTapSource::tsNone) {
        return false;
    }
    // Whole periods moved off a window change none of its taps: a panorama's positions beyond
    // its seam (up to a quarter turn) are read like those before it.
    std::int32_t xd = xi;
    if (period_ > 0 && (xd - 2 < 0 || xd + 3 >= direct_columns_)) {
        xd %= period_;
        if (xd < 0) {
            xd += period_;
        }
    }
    if (xd - 2 < 0 || xd + 3 >= direct_columns_ || yi - 2 < 0 || yi + 3 >= direct_rows_) {
        return false;
    }
    window.corner = (static_cast<std::size_t>(yi - 2) * static_cast<std::size_t>(image.Width) +
                     static_cast<std::size_t>(xd - 2)) *
                    filter_.Step();
    return true;
}

void TAbstractBitmapLayer::GetInterpolatedPixel(float x, float y, TColorFPRec& color) const {
    // A NaN or runaway position has no pixel; converting it to an integer would be undefined.
    // It counts as an invalid operation, which the render loop's fault checkpoint reports (or
    // paints magenta in debug mode), and the layer shows nothing here.
    if (!(std::fabs(x) < MaxPosition) || !(std::fabs(y) < MaxPosition)) {
        std::feraiseexcept(FE_INVALID);
        color = TColorFPRec{};
        return;
    }
    std::int32_t xi = 0, yi = 0;
    TDirectWindow window;
    const TImageData& pixels = Pixels();
    if (PrepareWindow(x, y, xi, yi, window)) {
        const float* const weights = window.weights;
        TColorFPRec* const target = &color;
        ReadWindows(filter_.Source(), filter_.Base(pixels),
                    static_cast<std::size_t>(image.Width) * filter_.Step(), &weights,
                    &window.corner, &target, 1);
        return;
    }
    // Near the border, or with a tap of weight 0: every tap through the kind's wrap.
    color = SumWindowTaps(window.weights, [&](int i, int j, TColorFPRec& tap) {
        std::int32_t px = 0, py = 0;
        if (!WrapBitmapCoordinates(xi + i - 2, yi + j - 2, px, py)) {
            return false;
        }
        tap = filter_.Pixel(pixels, px, py);
        return true;
    });
}

void TAbstractBitmapLayer::GetInterpolatedPixels(const float* x, const float* y, const bool* inside,
                                                 std::int32_t count, TColorFPRec* colors) const {
    // First every window's weights (independent of one another, so they overlap), then the
    // direct windows four at a time; the others, at borders and whole offsets, one by one.
    TDirectWindow windows[SampleRunLength];
    TColorFPRec* targets[SampleRunLength];
    std::int32_t direct = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t xi = 0, yi = 0;
        if (!inside[i]) {
            colors[i] = TColorFPRec{};
        } else if (!(std::fabs(x[i]) < MaxPosition) || !(std::fabs(y[i]) < MaxPosition) ||
                   !PrepareWindow(x[i], y[i], xi, yi, windows[direct])) {
            GetInterpolatedPixel(x[i], y[i], colors[i]);
        } else {
            targets[direct++] = &colors[i];
        }
    }
    const float* weights[SampleRunLength];
    std::size_t corners[SampleRunLength];
    for (std::int32_t i = 0; i < direct; ++i) {
        weights[i] = windows[i].weights;
        corners[i] = windows[i].corner;
    }
    const TImageData& pixels = Pixels();
    ReadWindows(filter_.Source(), filter_.Base(pixels),
                static_cast<std::size_t>(image.Width) * filter_.Step(), weights, corners, targets,
                direct);
}

}  // namespace orvel
