#include "bitmap/bitmap_layer.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/orvel.h"
#include "layers/orientation.h"

namespace orvel {

namespace {

// Which file a picture is, whatever path reached it: its device and inode.
std::string PictureKey(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return "path:" + file;
    }
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A directory entry that is not a regular file (a folder, say) does not count as a picture file.
bool FileExists(const std::string& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

}  // namespace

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
    const TOrientation read = ReadOrientation(orvel, name, matrix, &grid, TDegreesQuotient::Double);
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
    orvel.OutStr("  Loading bitmap " + file);
    if (!FileExists(file)) {
        orvel.Die("File not found!");
    }
    picture_file_ = file;
    // Layers that name the same file share one decoded copy of it.
    std::shared_ptr<TPicture>& shared = orvel.PictureSlot(PictureKey(file));
    if (!shared) {
        auto loaded = std::make_shared<TPicture>();
        try {
            if (!LoadImageFromFile(file, loaded->image, orvel.threads)) {
                orvel.Die("Failed to load the image!");
            }
        } catch (const EOutOfMemory&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("Out of memory while loading bitmap " + file + " of layer " + name);
        }
        shared = std::move(loaded);
    }
    picture_ = shared;
    image = TImageData{};
    image.Width = picture_->image.Width;
    image.Height = picture_->image.Height;
    image.Format = picture_->image.Format;
    image.Palette = picture_->image.Palette;
    orvel.OutStr("  width=" + std::to_string(image.Width) + "; height=" +
                 std::to_string(image.Height) + "; format=" + VyFormatName(image.Format));
}

}  // namespace orvel
