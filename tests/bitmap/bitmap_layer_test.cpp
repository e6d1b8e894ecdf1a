// The picture-backed base: the order of construction, the orientation keys and their report
// lines, and loading the picture named by `bitmap`.
#include "bitmap/bitmap_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/orvel.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A picture of a given size, made in memory instead of loaded, so the orientation keys can be
// measured against it.
class TTestPicture final : public TAbstractBitmapLayer {
public:
    TTestPicture(std::string name, TOrvel& orvel, std::int32_t w, std::int32_t h)
        : TAbstractBitmapLayer(std::move(name), orvel), w_(w), h_(h) {}
    // Writes a marker so tests can see when the picture is made relative to the key lines, then
    // makes a blank w x h RGB image instead of reading a file.
    void ProduceImage() override {
        orvel.OutStr("  (picture)");
        NewImage(w_, h_, TImageFormat::ifR8G8B8, image);
    }

private:
    std::int32_t w_, h_;
};

// The layer is built on a TOrvel&, and members are destroyed in reverse order, so the layer goes
// before orvel; TBuilt stays on the heap so the log stream orvel writes to never moves.
struct TBuilt {
    std::ostringstream log;
    std::unique_ptr<TOrvel> orvel;
    std::unique_ptr<TAbstractBitmapLayer> layer;
};

// Builds layer `name` of `text` over a w x h picture; the log holds only the layer's lines.
std::unique_ptr<TBuilt> BuildPicture(const std::string& text, std::int32_t w = 64,
                                     std::int32_t h = 32, const std::string& name = "pic") {
    auto built = std::make_unique<TBuilt>();
    built->orvel = TOrvel::FromText(text, built->log, false);
    // Drops what reading the project text wrote, so the log holds only the lines from constructing
    // the layer.
    built->log.str("");
    built->layer = std::make_unique<TTestPicture>(name, *built->orvel, w, h);
    built->layer->Construct();
    return built;
}

struct TOrientationCase {
    const char* label;
    const char* keys;
    std::int32_t w, h;
    const char* lines;  // every line after the opacity line
};

// Pitch turns 180/(Height-1) degrees per row: 20 rows of 513 give 20 x 180/512 = 7.03; -1.5 rows
// of 3 give -135. Yaw turns 180/Width per column: 256 of 1024 and 16 of 64 both give 45. A
// non-zero angle wins over its shift, lines come out as roll, pitch, yaw whatever the key order,
// and unreadable values count as zero and report nothing.
const TOrientationCase OrientationCases[] = {
    {"None", "", 64, 32, ""},
    {"RollClockwise", "roll=30", 64, 32, "  roll = 30 degrees clockwise\n"},
    {"RollCounterclockwise", "roll=-45.5", 64, 32, "  roll = 45.5 degrees counterclockwise\n"},
    {"PitchFromRows", "y_shift=20", 64, 513,
     "  pitch is defined from [pic]:y_shift = 20 pixels\n  pitch = 7.03 degrees upwards\n"},
    {"PitchDownFromRows", "y_shift=-1.5", 64, 3,
     "  pitch is defined from [pic]:y_shift = -1.5 pixels\n  pitch = 135 degrees downwards\n"},
    {"YawFromColumns", "x_shift=256", 1024, 512,
     "  yaw is defined from [pic]:x_shift = 256 pixels\n  yaw = 45 degrees rightwise\n"},
    {"AngleWinsOverShift", "pitch=10\ny_shift=50\nyaw=-90\nx_shift=3", 64, 32,
     "  pitch = 10 degrees upwards\n  yaw = 90 degrees leftwise\n"},
    {"ZeroAngleReadsTheShift", "yaw=0\nx_shift=16", 64, 32,
     "  yaw is defined from [pic]:x_shift = 16 pixels\n  yaw = 45 degrees rightwise\n"},
    {"AllThreeInOrder", "yaw=1.25\npitch=-2\nroll=3", 64, 32,
     "  roll = 3 degrees clockwise\n  pitch = 2 degrees downwards\n"
     "  yaw = 1.25 degrees rightwise\n"},
    {"SingleRowUnshifted", "yaw=5", 8, 1, "  yaw = 5 degrees rightwise\n"},
    {"UnreadableKeysAreZero", "roll=abc\ny_shift=x", 64, 32, ""},
};

class OrientationTest : public testing::TestWithParam<TOrientationCase> {};

// No case sets opacity, so its default line is always written and everything after it must be
// exactly the orientation lines.
TEST_P(OrientationTest, ReportLines) {
    const TOrientationCase& c = GetParam();
    auto built = BuildPicture(std::string("[pic]\n") + c.keys + "\n", c.w, c.h);
    const std::string text = built->log.str();
    const std::string opacity = "  [pic]:opacity is not specified, assuming 1.0\n";
    const std::size_t at = text.find(opacity);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + opacity.size()), c.lines);
}

INSTANTIATE_TEST_SUITE_P(BitmapLayer, OrientationTest, testing::ValuesIn(OrientationCases),
                         [](const auto& test) { return std::string(test.param.label); });

// The picture is produced before any key is read; mode reports no line, while opacity, flip and
// roll report in that order.
TEST(BitmapLayer, PictureComesBeforeEveryKey) {
    auto built = BuildPicture("[pic]\nmode=screen\nopacity=0.25\nflip=1\nroll=10\n");
    EXPECT_EQ(built->log.str(),
              "  (picture)\n  opacity = 0.25\n  flipped.\n  roll = 10 degrees clockwise\n");
    EXPECT_TRUE(built->layer->Flip());
    EXPECT_EQ(built->layer->Opacity(), 0.25f);
    EXPECT_EQ(built->layer->Mode(), TLayerMode::lmScreen);
}

// "true" does not flip; only a value beginning with 1 does, and without a flip no "flipped" line
// is written.
TEST(BitmapLayer, FlipNeedsALeadingOne) {
    auto built = BuildPicture("[pic]\nflip=true\n");
    EXPECT_FALSE(built->layer->Flip());
    EXPECT_EQ(built->log.str().find("flipped"), std::string::npos);
}

// Only the exact name sky skips opacity: it stays 1.0 with no line, not even the default one,
// while skyline reads its 0.5.
TEST(BitmapLayer, LayerNamedSkyReadsNoOpacity) {
    auto sky = BuildPicture("[sky]\nopacity=0.5\n", 8, 8, "sky");
    EXPECT_EQ(sky->layer->Opacity(), 1.0f);
    EXPECT_EQ(sky->log.str().find("opacity"), std::string::npos);
    auto skyline = BuildPicture("[skyline]\nopacity=0.5\n", 8, 8, "skyline");
    EXPECT_EQ(skyline->layer->Opacity(), 0.5f);
}

// Treats the vector as a row multiplied on the left of the matrix and compares each component to
// within 1e-6.
void ExpectCarries(const TMatrix4f& m, const TVector3f& from, const TVector3f& to) {
    const TVector3f v = from * m;
    EXPECT_NEAR(v.x, to.x, 1e-6f);
    EXPECT_NEAR(v.y, to.y, 1e-6f);
    EXPECT_NEAR(v.z, to.z, 1e-6f);
}

TEST(BitmapLayer, OrientationMatrix) {
    // Without keys: the identity, exactly.
    auto none = BuildPicture("[pic]\n");
    TMatrix4f identity;
    LoadIdentity(identity);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(none->layer->Matrix()[i][j], identity[i][j]);
        }
    }
    // yaw=90: what lies to the right is shown where straight ahead would be shown.
    ExpectCarries(BuildPicture("[pic]\nyaw=90\n")->layer->Matrix(), {1, 0, 0}, {0, 0, -1});
    // pitch=90 carries straight up, (0, 1, 0), to where straight ahead, (0, 0, -1), is shown.
    ExpectCarries(BuildPicture("[pic]\npitch=90\n")->layer->Matrix(), {0, 1, 0}, {0, 0, -1});
    // roll=90 shows the picture's left side at the top: the picture turns clockwise.
    ExpectCarries(BuildPicture("[pic]\nroll=90\n")->layer->Matrix(), {0, 1, 0}, {-1, 0, 0});
    // Yaw acts first, then pitch: (1, 0, 0) -> (0, 0, -1) -> (0, -1, 0).
    ExpectCarries(BuildPicture("[pic]\nyaw=90\npitch=90\n")->layer->Matrix(), {1, 0, 0},
                  {0, -1, 0});
    // x_shift turns pi / Width per column: 32 columns of 64 are a quarter turn.
    ExpectCarries(BuildPicture("[pic]\nx_shift=32\n")->layer->Matrix(), {1, 0, 0}, {0, 0, -1});
}

// y_shift needs a row spacing of Height-1, which is zero for one row, so building must throw
// EOrvelDie; FAIL is reached only if nothing was thrown.
TEST(BitmapLayer, ShiftOnASingleRowPictureIsRefused) {
    try {
        BuildPicture("[pic]\ny_shift=2\n", 8, 1);
        FAIL() << "no error";
    } catch (const EOrvelDie& e) {
        EXPECT_STREQ(e.what(),
                     "[pic]:y_shift needs a picture at least 2 rows high, a single row has no row "
                     "spacing!");
    }
}

// A scratch folder removed at the end of the test.
class TScratch {
public:
    // The folder is named after the process id so test processes running at once do not share it;
    // the destructor removes it with everything inside.
    TScratch() : path_(fs::temp_directory_path() / ("orvel_bitmap_" + std::to_string(getpid()))) {
        fs::create_directories(path_);
    }
    ~TScratch() { fs::remove_all(path_); }
    std::string Path(const std::string& file) const { return (path_ / file).string(); }

private:
    fs::path path_;
};

// Builds a plain picture layer that loads its file; returns the message it died with, or "".
std::string Load(const std::string& text, std::ostringstream& log,
                 std::unique_ptr<TAbstractBitmapLayer>* keep = nullptr) {
    auto orvel = TOrvel::FromText(text, log, false);
    // The plain base layer's own image step loads the file named by the bitmap key, unlike
    // TTestPicture.
    auto layer = std::make_unique<TAbstractBitmapLayer>("pic", *orvel);
    log.str("");  // from here on only what building the layer reports
    try {
        layer->Construct();
    } catch (const EOrvelDie& e) {
        return e.what();
    }
    if (keep != nullptr) {
        *keep = std::move(layer);
    }
    return "";
}

TEST(BitmapLayerLoading, BitmapKeyRequired) {
    std::ostringstream log;
    // A missing bitmap key stops construction before any line is written, including the ones for
    // later keys.
    EXPECT_EQ(Load("[pic]\nmode=normal\nroll=5\n", log), "[pic]:bitmap is not specified!");
    EXPECT_EQ(log.str(), "");
}

// Bare names and names starting with ./ or ../ get input_path in front; names with a folder part
// and absolute paths are used as given. No such files exist, so each case logs its path and then
// dies with "File not found!".
TEST(BitmapLayerLoading, FileNameResolution) {
    struct {
        const char* bitmap;
        const char* file;
    } const cases[] = {
        {"moon.png", "/data/tex/moon.png"},       {"./moon.png", "/data/tex/./moon.png"},
        {"../moon.png", "/data/tex/../moon.png"}, {"maps/moon.png", "maps/moon.png"},
        {"/srv/moon.png", "/srv/moon.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitmap);
        std::ostringstream log;
        EXPECT_EQ(
            Load(std::string("[project]\ninput_path=/data/tex/\n[pic]\nbitmap=") + c.bitmap + "\n",
                 log),
            "File not found!");
        EXPECT_EQ(log.str(), std::string("  Loading bitmap ") + c.file + "\n");
    }
}

// A folder at the path is reported as not found rather than as a picture that failed to load.
TEST(BitmapLayerLoading, FolderIsNotAPictureFile) {
    TScratch scratch;
    fs::create_directories(scratch.Path("folder.png"));
    std::ostringstream log;
    EXPECT_EQ(Load("[pic]\nbitmap=" + scratch.Path("folder.png") + "\n", log), "File not found!");
}

// An existing file that is not a picture still logs its path, then fails with a different message
// than a missing one.
TEST(BitmapLayerLoading, UnreadableFile) {
    TScratch scratch;
    std::ofstream(scratch.Path("notes.png")) << "this is not a picture\n";
    std::ostringstream log;
    EXPECT_EQ(Load("[pic]\nbitmap=" + scratch.Path("notes.png") + "\n", log),
              "Failed to load the image!");
    EXPECT_EQ(log.str(), "  Loading bitmap " + scratch.Path("notes.png") + "\n");
}

// input_path is the scratch folder with a trailing separator (appending an empty name adds one),
// so bitmap=p.png resolves into it.
TEST(BitmapLayerLoading, PictureReportedInItsStoredFormat) {
    TScratch scratch;
    TImageData picture;
    ASSERT_TRUE(NewImage(5, 3, TImageFormat::ifA8R8G8B8, picture));
    // Sets the bottom-right corner pixel so the load is checked at the last column and row.
    SetPixelFP(picture, 4, 2, TColorFPRec{.B = 1, .G = 0.5f, .R = 0, .A = 1});
    ASSERT_TRUE(SaveImageToFile(scratch.Path("p.png"), picture));
    std::ostringstream log;
    std::unique_ptr<TAbstractBitmapLayer> layer;
    EXPECT_EQ(Load("[project]\ninput_path=" + scratch.Path("") + "\n[pic]\nbitmap=p.png\nyaw=10\n",
                   log, &layer),
              "");
    // Width, height and format are reported before the key lines; the stored ifA8R8G8B8 format is
    // named RGBA8.
    EXPECT_EQ(log.str(), "  Loading bitmap " + scratch.Path("p.png") +
                             "\n  width=5; height=3; format=RGBA8\n"
                             "  [pic]:opacity is not specified, assuming 1.0\n"
                             "  yaw = 10 degrees rightwise\n");
    ASSERT_NE(layer, nullptr);
    // The image keeps the file's format, and the corner's green channel matches the saved picture.
    EXPECT_EQ(layer->Image().Format, TImageFormat::ifA8R8G8B8);
    EXPECT_EQ(GetPixelFP(layer->Image(), 4, 2).G, GetPixelFP(picture, 4, 2).G);
}

}  // namespace
}  // namespace orvel
