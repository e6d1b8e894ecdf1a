// Sizes, directions and cone widths of the equirectangular and game-sky outputs.
#include "output/sphere_map_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "output/output_fixture.h"
#include "threads/thread_pool.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// Multiplies radians into degrees: pi radians give 180.
constexpr double Degrees = 180.0 / Pi;

// Latitude of a direction in degrees, positive above the horizon.
double Latitude(const TVector3f& v) {
    // Elevation above the horizontal plane: atan2 of y over the length of (x, z), so (0, 1, 0)
    // gives 90 and any direction with y = 0 gives 0.
    return std::atan2(static_cast<double>(v.y), std::hypot(static_cast<double>(v.x), v.z)) *
           Degrees;
}

struct TSizeCase {
    const char* label;
    const char* keys;
    std::int32_t w, h;
    const char* line;  // a report line that must be written, or nullptr
    // Expected when the map is closed; the test also checks NonClosed() against its negation.
    bool closed_line;
};

// A side that is not given follows from the other at 2:1, as 1000 gives 2000 and 40 gives 20, but
// width 20 gives height 16 rather than 10, and height 5 gives width 16 rather than 10. Given sides
// are kept even at 3 x 2, 5000 and 9000 become 4096 and 8192 without a report line, and a negative
// height counts as not given.
const TSizeCase SizeCases[] = {
    {"HeightAlone", "height=1000", 2000, 1000, "  [sky]:sphere_width is not specified!", true},
    {"WidthAlone", "sphere_width=20", 20, 16, "  [sky]:height is not specified!", true},
    {"SmallHeightAloneGetsWidth16", "height=5", 16, 5, "  [sky]:sphere_width is not specified!",
     true},
    {"OversizedCutSilently", "height=5000\nsphere_width=9000", 8192, 4096, nullptr, true},
    {"ExplicitSmallSizesKept", "height=2\nsphere_width=3", 3, 2, nullptr, true},
    {"NegativeHeightDerived", "height=-4\nsphere_width=40", 40, 20,
     "  [sky]:height is not specified!", true},
    {"NonClosedSingleColumn", "height=4\nsphere_width=1\nnon_closed_horizontally=1", 1, 4, nullptr,
     false},
};

class SphereSizeTest : public testing::TestWithParam<TSizeCase> {};

// ParseDimensions alone: the sizes without allocating the images.
TEST_P(SphereSizeTest, SizeDerivedAndReported) {
    const TSizeCase& c = GetParam();
    std::ostringstream log;
    // The project is only parsed from text, and the layer is built on it directly, with no layer
    // list.
    auto orvel = TOrvel::FromText(std::string("[sky]\n") + c.keys + "\n", log, false);
    TOutSphereMapLayer layer("sky", *orvel);
    // Cleared so the checks below see only what ParseDimensions writes, not what construction
    // wrote.
    log.str("");
    std::int32_t w = 0, h = 0;
    layer.ParseDimensions(w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    // ParseDimensions also publishes the size into the project as floats.
    EXPECT_EQ(orvel->equwidth, static_cast<float>(c.w));
    EXPECT_EQ(orvel->equheight, static_cast<float>(c.h));
    const std::string text = log.str();
    if (c.line != nullptr) {
        EXPECT_NE(testing_support::LineIndex(text, c.line), -1) << text;
    } else {
        // Without an expected line, neither side may be reported as missing.
        EXPECT_EQ(text.find("is not specified!"), std::string::npos) << text;
    }
    const bool closed_written =
        text.find(
            "  Sphere map is closed horizontally (no gap between right and left sides, "
            "edge pixels are identic)\n") != std::string::npos;
    // The closed line appears exactly for closed maps, and NonClosed() must agree with it.
    EXPECT_EQ(closed_written, c.closed_line);
    EXPECT_EQ(layer.NonClosed(), !c.closed_line);
}

INSTANTIATE_TEST_SUITE_P(Sphere, SphereSizeTest, testing::ValuesIn(SizeCases),
                         [](const auto& test) { return std::string(test.param.label); });

struct TSizeErrorCase {
    const char* label;
    const char* keys;
    const char* message;
};

// Each case must end the build with an EOrvelDie carrying exactly this message. A height of 1
// fails even when the map is not closed, but a width of 1 fails only in a closed map. The texture
// keys fail against a picture format, or against a compression that the file or the texel type
// cannot hold.
const TSizeErrorCase SizeErrors[] = {
    {"NoSizeAtAll", "", "Both [sky]:height and [sky]:sphere_width are not specified!"},
    {"BothNegative", "height=-1\nsphere_width=-1",
     "Both [sky]:height and [sky]:sphere_width are not specified!"},
    {"HeightOne", "height=1",
     "[sky]:height must be at least 2, the rows of a sphere map span from the zenith to the "
     "nadir!"},
    {"HeightOneNonClosed", "height=1\nsphere_width=8\nnon_closed_horizontally=1",
     "[sky]:height must be at least 2, the rows of a sphere map span from the zenith to the "
     "nadir!"},
    {"ClosedWidthOne", "sphere_width=1\nheight=8",
     "[sky]:sphere_width must be at least 2 in a closed sphere map, its first and last columns "
     "both lie on the seam!"},
    // The texture keys need a texture file that can hold what they ask for.
    {"MipmapsInAPicture", "height=8\nmipmaps=1\noutput_image_format=png",
     "[sky]:mipmaps needs a DDS or KTX2 file: set output_image_format to dds or ktx2!"},
    {"CompressionInAPicture", "height=8\ncompression=bc7\noutput_image_format=png",
     "[sky]:compression needs a DDS or KTX2 file: set output_image_format to dds or ktx2!"},
    {"AstcInADds", "height=8\ncompression=astc\noutput_image_format=dds",
     "[sky]:compression astc needs a KTX2 file: set output_image_format to ktx2!"},
    {"Bc7OfFloats", "height=8\nhdr=1\ncompression=bc7\noutput_image_format=ktx2",
     "[sky]:compression bc7 holds 8-bit texels only! Valid values for hdr or half outputs are none "
     "bc6h astc"},
    {"Bc6hOfBytes", "height=8\ncompression=bc6h\noutput_image_format=dds",
     "[sky]:compression bc6h holds float texels only: set hdr=1! Valid values for 8-bit outputs "
     "are none bc7 bc1 bc3 astc"},
    {"UnknownCompression", "height=8\ncompression=bc5\noutput_image_format=ktx2",
     "[sky]:compression has invalid value bc5! Valid values are none bc7 bc1 bc3 bc6h astc"},
};

class SphereSizeErrorTest : public testing::TestWithParam<TSizeErrorCase> {};

TEST_P(SphereSizeErrorTest, EndsTheRun) {
    const TSizeErrorCase& c = GetParam();
    std::ostringstream log;
    // Every case shares the same layer list, a single colour layer c, so only the keys of the case
    // differ.
    const std::string text = std::string("[sky]\nlayers=c\n") + c.keys + "\n[c]\ntype=color\n";
    try {
        BuildProject(text, log);
        FAIL() << "no error";
    } catch (const EOrvelDie& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Sphere, SphereSizeErrorTest, testing::ValuesIn(SizeErrors),
                         [](const auto& test) { return std::string(test.param.label); });

// A sphere map built without its layer list: enough for its geometry.
struct TGeometry {
    // Members are destroyed in reverse order, so the layer goes before the project it was built
    // on, and the log outlives both.
    std::ostringstream log;
    std::unique_ptr<TOrvel> orvel;
    std::unique_ptr<TOutSphereMapLayer> layer;
    // doom builds the game-sky output instead of the sphere map.
    TGeometry(const std::string& keys, bool doom = false) {
        orvel = TOrvel::FromText("[sky]\n" + keys + "\n", log, false);
        if (doom) {
            layer = std::make_unique<TOutDoomSkyLayer>("sky", *orvel);
        } else {
            layer = std::make_unique<TOutSphereMapLayer>("sky", *orvel);
        }
        // Allocates the image, fixing the size that the direction and cone-width checks below
        // depend on.
        layer->ProduceImage();
    }
    // Direction of the point (x, y); the tests pass whole pixel positions.
    TVector3f At(float x, float y) const {
        TVector3f v;
        layer->BitmapToProjectVector(x, y, v);
        return v;
    }
};

// One case of which writer an output picks from its format and texture keys.
struct TTextureCase {
    const char* label;
    const char* keys;
    bool texture;      // written as a texture file, not through the picture writers
    const char* line;  // a report line that must be written, or nullptr
};

// A DDS file without texture keys stays the picture it always was; KTX2 is always a texture.
const TTextureCase TextureCases[] = {
    {"PlainDdsIsAPicture", "height=8\noutput_image_format=dds", false, nullptr},
    {"DdsWithoutCompressionIsAPicture", "height=8\noutput_image_format=dds\ncompression=none",
     false, nullptr},
    {"DdsWithSrgbLabel", "height=8\noutput_image_format=dds\nsrgb=1", true,
     "  [sky]:srgb is true."},
    {"Ktx2", "height=8\noutput_image_format=ktx2", true,
     "  Sphere map as a 2D texture in one KTX2 file"},
    // Down to 1 x 1 by the longer side: 150, 75, 37, 18, 9, 4, 2, 1 columns.
    {"LevelsByTheLongerSide", "height=75\nsphere_width=150\noutput_image_format=dds\nmipmaps=1",
     true, "  [sky]:mipmaps is true: 8 levels down to 1x1."},
    {"LevelsOfTheLargestMap", "height=4096\noutput_image_format=ktx2\nmipmaps=1", true,
     "  [sky]:mipmaps is true: 14 levels down to 1x1."},
    {"GameSkyIgnoresTheKeys", "output_image_format=dds\nmipmaps=1\ncompression=bc7", false,
     nullptr},
};

class SphereTextureTest : public testing::TestWithParam<TTextureCase> {};

TEST_P(SphereTextureTest, KeysChooseTheWriter) {
    const TTextureCase& c = GetParam();
    // Only the game-sky case is built as a game sky; it ignores the texture keys and stays a
    // picture.
    const TGeometry g(c.keys, std::string(c.label) == "GameSkyIgnoresTheKeys");
    EXPECT_EQ(g.layer->TextureFile(), c.texture);
    const std::string log = g.log.str();
    if (c.line != nullptr) {
        EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
    }
    // A picture output must not mention textures anywhere in the log.
    if (!c.texture) {
        EXPECT_EQ(log.find("texture"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Sphere, SphereTextureTest, testing::ValuesIn(TextureCases),
                         [](const auto& test) { return std::string(test.param.label); });

// Area means: a picture of one channel value per texel, halved.
std::vector<float> Halved(std::int32_t w, std::int32_t h, const std::vector<float>& values,
                          std::int32_t& hw, std::int32_t& hh) {
    // Four 32-bit floats per texel, 16 bytes each, as the memcpy offsets assume; the first float
    // holds the value and the last holds 1.
    TImageData floats;
    EXPECT_TRUE(NewImage(w, h, TImageFormat::ifA32B32G32R32F, floats));
    for (std::int32_t i = 0; i < w * h; ++i) {
        const float texel[4] = {values[static_cast<std::size_t>(i)], 0, 0, 1};
        std::memcpy(floats.Bits.data() + 16 * static_cast<std::size_t>(i), texel, sizeof texel);
    }
    TThreadPool pool(1);
    const TImageData half = HalvePicture(floats, pool);
    hw = half.Width;
    hh = half.Height;
    std::vector<float> out;
    for (std::int32_t i = 0; i < hw * hh; ++i) {
        float texel[4];
        std::memcpy(texel, half.Bits.data() + 16 * static_cast<std::size_t>(i), sizeof texel);
        // Every texel has alpha 1, so averaging must leave it at exactly 1.
        EXPECT_EQ(texel[3], 1.0f);
        out.push_back(texel[0]);
    }
    return out;
}

TEST(SphereMapLevels, EvenSizesAverageTwoByTwo) {
    std::int32_t w = 0, h = 0;
    // Rows are {1, 3, 10, 20} and {5, 7, 30, 40}: the left square averages 1, 3, 5 and 7 to 4, and
    // the right one averages 10, 20, 30 and 40 to 25.
    const auto half = Halved(4, 2, {1, 3, 10, 20, 5, 7, 30, 40}, w, h);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 1);
    EXPECT_FLOAT_EQ(half[0], 4);
    EXPECT_FLOAT_EQ(half[1], 25);
}

TEST(SphereMapLevels, OddSizesSplitTheMiddleTexel) {
    // 5 columns to 2: each covers two and a half of them; one row stays one row.
    std::int32_t w = 0, h = 0;
    const auto half = Halved(5, 1, {1, 2, 4, 8, 16}, w, h);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 1);
    // The middle value 4 counts half toward each side: (1 + 2 + 2) / 2.5 = 2 and (2 + 8 + 16) /
    // 2.5 = 10.4.
    EXPECT_FLOAT_EQ(half[0], (1 + 2 + 0.5f * 4) / 2.5f);
    EXPECT_FLOAT_EQ(half[1], (0.5f * 4 + 8 + 16) / 2.5f);
    // 3 x 3 to 1 x 1: the mean of all nine.
    const auto one = Halved(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, w, h);
    ASSERT_EQ(w, 1);
    ASSERT_EQ(h, 1);
    // Both sides go from 3 to 1, so the single texel covers all nine: 45 / 9 = 5.
    EXPECT_FLOAT_EQ(one[0], 5);
}

TEST(SphereMapDirections, ClosedMapRepeatsTheSeamColumn) {
    // 1025 rows put the horizon exactly on row 512. In a closed map the 2047 steps from column 0
    // to column 2047 make a full turn, so the two ends land on yaw -pi and +pi.
    TGeometry g("sphere_width=2048\nheight=1025");
    const TVector3f first = g.At(0, 512);
    const TVector3f last = g.At(2047, 512);
    // Yaw -pi and +pi at the horizon: both look along +Z.
    EXPECT_NEAR(first.x, 0, 1e-6f);
    // The horizon row and the +Z direction come out exactly; only x carries rounding from the sine
    // of pi.
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(first.z, 1);
    EXPECT_NEAR(last.x, first.x, 2e-7f);
    EXPECT_EQ(last.z, first.z);
}

TEST(SphereMapDirections, NonClosedMapStopsOneColumnShortOfTheSeam) {
    TGeometry g("sphere_width=2048\nheight=1025\nnon_closed_horizontally=1");
    const TVector3f last = g.At(2047, 512);
    // Here a full turn is 2048 steps, so the last column sits at -pi + 2047 * 2pi / 2048 = pi -
    // 2pi / 2048, and yaw psi maps to (sin psi, 0, -cos psi).
    const double psi = Pi * (1 - 2.0 / 2048);
    EXPECT_NEAR(last.x, std::sin(psi), 1e-6);
    EXPECT_NEAR(last.z, -std::cos(psi), 1e-6);
    const TVector3f first = g.At(0, 512);
    EXPECT_NEAR(first.z, 1, 1e-6f);
    EXPECT_GT(last.x, 0.001f);  // a column left of the seam, not the seam again
}

TEST(SphereMapDirections, MiddleOfOddMapLooksExactlyAhead) {
    TGeometry g("sphere_width=2049\nheight=1025");
    // With 2049 columns, column 1024 is half of the 2048 steps, at yaw exactly 0, and the test
    // demands the exact bits of (0, 0, -1).
    const TVector3f v = g.At(1024, 512);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.z, -1);
}

TEST(SphereMapDirections, FirstRowIsZenithLastRowIsNadir) {
    // 32 rows span the full 180 degrees from row 0 to row 31, and at either pole the column must
    // not matter.
    TGeometry g("sphere_width=64\nheight=32");
    for (float x : {0.0f, 17.0f, 63.0f}) {
        SCOPED_TRACE(x);
        const TVector3f top = g.At(x, 0);
        const TVector3f bottom = g.At(x, 31);
        EXPECT_EQ(top.y, 1);
        EXPECT_NEAR(top.x, 0, 1e-7f);
        EXPECT_NEAR(top.z, 0, 1e-7f);
        EXPECT_EQ(bottom.y, -1);
        EXPECT_NEAR(bottom.x, 0, 1e-7f);
        EXPECT_NEAR(bottom.z, 0, 1e-7f);
    }
}

TEST(SphereMapDirections, YawGrowsToTheRight) {
    TGeometry g("sphere_width=9\nheight=5");
    // Columns 2, 4 and 6 of 9 sit at yaw -pi/2, 0 and +pi/2 on the horizon row.
    const TVector3f left = g.At(2, 2);
    const TVector3f ahead = g.At(4, 2);
    const TVector3f right = g.At(6, 2);
    // Yaw psi looks along (sin psi, 0, -cos psi), so -pi/2 points to -X and +pi/2 points to +X.
    EXPECT_NEAR(left.x, -1, 1e-6f);
    EXPECT_NEAR(ahead.z, -1, 1e-6f);
    EXPECT_NEAR(right.x, 1, 1e-6f);
}

TEST(SphereMapDirections, ConeWidthIsOnePixelOfTheLongerSide) {
    TGeometry wide("sphere_width=2048\nheight=1024");
    // One pixel of the longer side: 1/2048 for 2048 x 1024, 1/400 for 100 x 400, and 1/1024 for
    // the 1024 x 512 game sky.
    EXPECT_EQ(wide.layer->VectorToPixelConeWidth(ForwardVector), 1.0f / 2048);
    TGeometry tall("sphere_width=100\nheight=400");
    EXPECT_EQ(tall.layer->VectorToPixelConeWidth(ForwardVector), 1.0f / 400);
    TGeometry doom("", true);
    EXPECT_EQ(doom.layer->VectorToPixelConeWidth(ForwardVector), 1.0f / 1024);
}

TEST(DoomSky, FixedSizeWhateverTheKeys) {
    // Size keys are given, yet the game sky comes out at 1024 x 512 and publishes that as the
    // reference size.
    TGeometry g("height=100\nsphere_width=50", true);
    EXPECT_EQ(g.layer->Image().Width, 1024);
    EXPECT_EQ(g.layer->Image().Height, 512);
    EXPECT_EQ(g.orvel->equwidth, 1024);
    EXPECT_EQ(g.orvel->equheight, 512);
    EXPECT_NE(testing_support::LineIndex(
                  g.log.str(), "  GZDoom sky: size 1024x512, zenith and nadir not covered!"),
              -1);
    // A game sky is not closed, so the closed line is absent and NonClosed() is true.
    EXPECT_EQ(g.log.str().find("Sphere map is closed"), std::string::npos);
    EXPECT_TRUE(g.layer->NonClosed());
}

struct TRowCase {
    float row;
    double latitude;  // degrees
};

TEST(DoomSky, RowLatitudes) {
    TGeometry g("", true);
    // Row 0 sits at 68 degrees and row 511 at -75. The horizon falls between rows 207 and 208,
    // which lie about a quarter degree on either side of it.
    const TRowCase rows[] = {
        {0, 68}, {100, 43.72}, {207, 0.2456}, {208, -0.2198}, {300, -35.25}, {511, -75},
    };
    for (const TRowCase& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_NEAR(Latitude(g.At(0, r.row)), r.latitude, 0.005);
    }
    // The outermost rows exactly: theta = 34/45 and -5/6 of a half turn, rounded to float.
    EXPECT_NEAR(std::asin(static_cast<double>(g.At(0, 0).y)), 1.1868240, 1e-6);
    EXPECT_NEAR(std::asin(static_cast<double>(g.At(0, 511).y)), -1.3089969, 1e-6);
}

TEST(DoomSky, RowsStretchNearTheHorizon) {
    TGeometry g("", true);
    // Next to the horizon a row spans 1 + k times the even step, at the outermost row 1 - k
    // times: k = 0.5 above, 0.78 below.
    const double even_up = 68.0 / 207.5;
    const double even_down = 75.0 / 303.5;
    const double near_up = Latitude(g.At(0, 206)) - Latitude(g.At(0, 207));
    const double far_up = Latitude(g.At(0, 0)) - Latitude(g.At(0, 1));
    const double near_down = Latitude(g.At(0, 208)) - Latitude(g.At(0, 209));
    const double far_down = Latitude(g.At(0, 510)) - Latitude(g.At(0, 511));
    EXPECT_NEAR(near_up / even_up, 1.5, 0.01);
    EXPECT_NEAR(far_up / even_up, 0.5, 0.01);
    EXPECT_NEAR(near_down / even_down, 1.78, 0.01);
    EXPECT_NEAR(far_down / even_down, 0.22, 0.01);
}

TEST(DoomSky, ColumnsTurnLeftAndTile) {
    TGeometry g("", true);
    struct {
        float column;
        float x, z;
    } const columns[] = {{0, 0, -1}, {256, -1, 0}, {512, 0, 1}, {768, 1, 0}};
    for (const auto& c : columns) {
        SCOPED_TRACE(c.column);
        // Row 300 lies below the horizon, so y is not 0, and the direction is divided by its
        // horizontal length before the comparison.
        const TVector3f v = g.At(c.column, 300);
        const float horizontal = std::hypot(v.x, v.z);
        EXPECT_NEAR(v.x / horizontal, c.x, 1e-6f);
        EXPECT_NEAR(v.z / horizontal, c.z, 1e-6f);
    }
    // The column after the last would be column 0 again.
    const TVector3f last = g.At(1023, 300);
    const TVector3f first = g.At(0, 300);
    // Column 1023 is one 2pi / 1024 step short of column 0, so its x is small and positive and its
    // z nearly matches.
    EXPECT_LT(last.x, 0.01f);
    EXPECT_GT(last.x, 0);
    EXPECT_NEAR(last.z, first.z, 1e-4f);
}

TEST(SphereMapOutput, ReferenceSizePublishedBeforeTheLayerListIsBuilt) {
    std::ostringstream log;
    // Output a gives only a height of 8, so its width is derived as 16; output b is a game sky.
    auto orvel = BuildProject(
        "[project]\noutput=a,b\n[a]\nheight=8\nlayers=c\n[b]\ntype=gzdoom_sky\nlayers=c\n"
        "[c]\ntype=color\ncolor=1,1,1\n",
        log);
    const std::string text = log.str();
    const int size_line = testing_support::LineIndex(text, "  width=16; height=8; format=RGB8");
    const int layer_line = testing_support::LineIndex(text, "Constructing layer c ...");
    ASSERT_NE(size_line, -1) << text;
    // LineIndex gives -1 for a missing line, so the size line is asserted present before its
    // position is compared.
    EXPECT_LT(size_line, layer_line);
    // The last output built leaves its reference size in the project.
    EXPECT_EQ(orvel->equwidth, 1024);
    EXPECT_EQ(orvel->equheight, 512);
}

}  // namespace
}  // namespace orvel
