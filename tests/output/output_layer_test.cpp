// The output base: per-output overrides, pixel formats, the render loop (progress, flip,
// debug mode) and storing colours.
#include "output/output_layer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "math/fpenv.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

using testing_support::BuildProject;
using testing_support::LineIndex;

// One parameterised case: the keys appended to the [sky] section, the file name the definition is
// read from, then the expected input path, output path, extension, supersample count and report
// lines.
struct TOverrideCase {
    const char* label;
    const char* fname;
    const char* keys;
    const char* inpath;
    const char* outpath;
    const char* outext;
    std::int32_t supersamples;
    const char* lines;  // the output's report lines between its size line and its layer list
};

// The project gives input_path=in, output_path=out, format tga, supersampling 7.
const TOverrideCase OverrideCases[] = {
    {"NoneTakesTheProjectsValues", "sky.ini", "", "in/", "out/", "tga", 7, ""},
    {"RelativeInputNextToTheDefinition", "defs/sky.ini", "input_path=./tex", "defs/./tex/", "out/",
     "tga", 7,
     "  [sky]:input_path is declared as relative\n  Input path redeclared as defs/./tex/\n"},
    {"RelativeInputWithoutFolder", "sky.ini", "input_path=./tex", "./tex/", "out/", "tga", 7,
     "  [sky]:input_path is declared as relative\n  Input path redeclared as ./tex/\n"},
    {"PlainInputIsNotRelative", "defs/sky.ini", "input_path=textures", "textures/", "out/", "tga",
     7, "  Input path redeclared as textures/\n"},
    {"DelimiterNotDoubled", "sky.ini", "input_path=/data/tex/\noutput_path=C:\\pics\\",
     "/data/tex/", "C:\\pics\\", "tga", 7,
     "  Input path redeclared as /data/tex/\n  Output path redeclared as C:\\pics\\\n"},
    {"RelativeOutputWritesNoNotice", "defs/sky.ini", "output_path=./render", "in/",
     "defs/./render/", "tga", 7, "  Output path redeclared as defs/./render/\n"},
    {"FormatAfterTheDot", "sky.ini", "output_image_format=\" .PNG \"", "in/", "out/", "png", 7,
     "  Output image format redeclared as png\n"},
    {"FormatOfAFileName", "sky.ini", "output_image_format=image.Bmp", "in/", "out/", "bmp", 7,
     "  Output image format redeclared as bmp\n"},
    {"LoneDotInheritsSilently", "sky.ini", "output_image_format=.", "in/", "out/", "tga", 7, ""},
    {"SupersamplingForced", "sky.ini", "supersampling=3", "in/", "out/", "tga", 5,
     "  [sky]:supersampling has invalid value 3, forcing 5\n"},
    {"SupersamplingKept", "sky.ini", "supersampling=50", "in/", "out/", "tga", 50,
     "  Supersampling 50\n"},
    {"SupersamplingClamped", "sky.ini", "supersampling=250", "in/", "out/", "tga", 100,
     "  [sky]:supersampling has invalid value 250, clamping to 100\n"},
    {"NegativeSupersamplingInherits", "sky.ini", "supersampling=-7", "in/", "out/", "tga", 7, ""},
};

// Holds no state of its own; each TOverrideCase becomes one named test through the instantiation
// below.
class OutputOverrideTest : public testing::TestWithParam<TOverrideCase> {};

// The [project] section sets the defaults and [sky] overrides them. c.fname is passed as the
// definition's file name, so a relative key resolves against its folder: defs/sky.ini with
// input_path=./tex gives defs/./tex/.
TEST_P(OutputOverrideTest, ReadAndReportedInOrder) {
    const TOverrideCase& c = GetParam();
    std::ostringstream log;
    // The "\n" after c.keys starts the [c] header on its own line, including when the keys are
    // empty.
    auto orvel = BuildProject(
        std::string("[project]\ninput_path=in\noutput_path=out\nsupersampling=7\n[sky]\n") +
            "height=4\nsphere_width=8\nlayers=c\n" + c.keys + "\n[c]\ntype=color\ncolor=1,1,1\n",
        log, c.fname);
    // at(0) throws if no output was built, instead of reading past an empty list.
    const TAbstractOutputLayer& out = *orvel->Outputs().at(0);
    EXPECT_EQ(out.InputPath(), c.inpath);
    EXPECT_EQ(out.OutputPath(), c.outpath);
    EXPECT_EQ(out.OutputExtension(), c.outext);
    EXPECT_EQ(out.Supersamples(), c.supersamples);
    // The file name joins the output path, the section name and the extension: "out/" + "sky." +
    // "tga" gives out/sky.tga.
    EXPECT_EQ(out.FileName(), std::string(c.outpath) + "sky." + c.outext);
    const std::string text = log.str();
    // sphere_width=8 and height=4 with neither hdr nor alpha gives this RGB8 line. The slice
    // compared below starts right after it.
    const std::string size_line = "  width=8; height=4; format=RGB8\n";
    const std::size_t from = text.find(size_line);
    const std::size_t to = text.find("Constructing layer c ...");
    // Both markers must be found before the substr arithmetic, since npos in either bound would
    // make the slice meaningless.
    ASSERT_NE(from, std::string::npos) << text;
    ASSERT_NE(to, std::string::npos) << text;
    // The closed-map line and the size line come from creating the image; the overrides follow.
    EXPECT_EQ(text.substr(from + size_line.size(), to - from - size_line.size()), c.lines);
}

// Names each instance by its label, so the label must be a valid test name.
INSTANTIATE_TEST_SUITE_P(Output, OutputOverrideTest, testing::ValuesIn(OverrideCases),
                         [](const auto& test) { return std::string(test.param.label); });

// The output is listed as Main while its section is [main]. Without sphere_width, a height of 4
// comes out as width 16 here.
TEST(OutputLayer, ConstructionOrder) {
    std::ostringstream log;
    BuildProject(
        "[project]\noutput=Main\n[main]\nmode=screen\nheight=4\nopacity=0.5\nflip=1\nroll=30\n"
        "input_path=tex\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\n",
        log);
    const std::string text = log.str();
    const char* const order[] = {
        "Constructing output Main ...",
        "  Creating output bitmap.",
        "  [main]:sphere_width is not specified!",
        // One line written as two literals; the parentheses tell clang the joining is meant.
        ("  Sphere map is closed horizontally (no gap between right and left sides, edge pixels "
         "are identic)"),
        "  width=16; height=4; format=RGB8",
        "  opacity = 0.5",
        "  flipped.",
        "  roll = 30 degrees clockwise",
        "  Input path redeclared as tex/",
        "Constructing layer c ...",
    };
    // Starting at -1 lets the first line match at any index. Each later line must then come
    // strictly after the one before.
    int previous = -1;
    for (const char* line : order) {
        SCOPED_TRACE(line);
        const int index = LineIndex(text, line);
        EXPECT_GT(index, previous) << text;
        previous = index;
    }
}

// Every letter case of the name sky drops the opacity key. Opacity stays 1, the file is still
// lower-case sky.tga, and no line before the layer's construction mentions opacity.
TEST(OutputLayer, OutputNamedSkyReadsNoOpacity) {
    for (const char* name : {"sky", "Sky", "SKY"}) {
        SCOPED_TRACE(name);
        std::ostringstream log;
        auto orvel = BuildProject(std::string("[project]\noutput=") + name +
                                      "\n[sky]\nheight=4\nopacity=0.5\nlayers=c\n[c]\n"
                                      "type=color\ncolor=1,1,1\n",
                                  log);
        EXPECT_EQ(orvel->Outputs().at(0)->Opacity(), 1.0f);
        EXPECT_EQ(orvel->Outputs().at(0)->FileName(), "sky.tga");
        const std::string text = log.str();
        // If the layer line were missing, find would give npos and substr would keep the whole
        // log, so the check would then cover all of it.
        EXPECT_EQ(text.substr(0, text.find("Constructing layer c")).find("opacity"),
                  std::string::npos);
    }
}

// The keys added to [sky], the pixel format they must produce, and the report lines that must
// follow the closed-map line.
struct TFormatCase {
    const char* keys;
    TImageFormat format;
    const char* lines;
};

// hdr=1 turns hdr on and then logs no alpha line. hdr=true leaves hdr off, so alpha alone decides,
// giving RGBA8.
TEST(OutputLayer, PixelFormatFromHdrAndAlpha) {
    const TFormatCase cases[] = {
        {"", TImageFormat::ifR8G8B8, "  width=8; height=4; format=RGB8\n"},
        {"alpha=1", TImageFormat::ifA8R8G8B8,
         "  [sky]:alpha is true.\n  width=8; height=4; format=RGBA8\n"},
        {"hdr=1\nalpha=1", TImageFormat::ifA32B32G32R32F,
         "  [sky]:hdr is true.\n  width=8; height=4; format=RGBA32F\n"},
        {"hdr=true\nalpha=1", TImageFormat::ifA8R8G8B8,
         "  [sky]:alpha is true.\n  width=8; height=4; format=RGBA8\n"},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.keys);
        std::ostringstream log;
        // With no [project] section, the [sky] section alone still yields the first output.
        auto orvel = BuildProject(std::string("[sky]\nheight=4\nsphere_width=8\nlayers=c\n") +
                                      c.keys + "\n[c]\ntype=color\ncolor=1,1,1\n",
                                  log);
        const TImageData& image = orvel->Outputs().at(0)->Image();
        EXPECT_EQ(image.Format, c.format);
        EXPECT_EQ(image.Width, 8);
        EXPECT_EQ(image.Height, 4);
        // No pixels until the render starts, then zero-filled.
        EXPECT_TRUE(image.Bits.empty());
        orvel->Outputs().at(0)->AllocateImage();
        // 32 pixels (8 x 4) times the format's bytes per pixel, for example 3 x 32 = 96 for RGB8.
        EXPECT_EQ(image.Bits.size(), BytesPerPixel(c.format) * std::size_t{32});
        EXPECT_EQ(std::count(image.Bits.begin(), image.Bits.end(), 0),
                  static_cast<std::ptrdiff_t>(image.Bits.size()));
        const std::string text = log.str();
        // The marker is 25 characters long with its newline, so from + 25 is the first character
        // after it.
        const std::size_t from = text.find("edge pixels are identic)\n");
        ASSERT_NE(from, std::string::npos);
        // Only strlen(c.lines) characters are compared, so whatever the log holds after the
        // expected lines does not matter.
        EXPECT_EQ(text.substr(from + 25, std::strlen(c.lines)), c.lines);
    }
}

// Renders the first output of `text` and returns it.
const TImageData& Render(TOrvel& orvel) {
    // Iterate renders the output into its image. The reference returned stays valid only while
    // orvel does.
    orvel.Outputs().at(0)->Iterate();
    return orvel.Outputs().at(0)->Image();
}

// Output a is RGB8 and b is RGBA8, both covered by opaque orange. Output c is covered only by a
// colour with alpha 0.
TEST(OutputLayer, ColoursStoredWithTheByteRounding) {
    std::ostringstream log;
    auto orvel = BuildProject(
        "[project]\noutput=a,b,c\n[a]\nheight=2\nlayers=orange\n[b]\nheight=2\nalpha=1\n"
        "layers=orange\n[c]\nheight=2\nlayers=none\n"
        "[orange]\ntype=color\ncolor=1,0.5,0\n[none]\ntype=color\ncolor=1,1,1,0\n",
        log);
    // Each output renders separately, and its Bits stay empty until its own Iterate runs.
    for (std::size_t i = 0; i < 3; ++i) {
        orvel->Outputs()[i]->Iterate();
    }
    const TImageData& rgb = orvel->Outputs()[0]->Image();
    const TImageData& rgba = orvel->Outputs()[1]->Image();
    const TImageData& uncovered = orvel->Outputs()[2]->Image();
    for (std::size_t p = 0; p < 32; ++p) {
        SCOPED_TRACE(p);
        // 8-bit pixels are stored B, G, R, with alpha as the fourth byte in RGBA8.
        EXPECT_EQ(rgb.Bits[3 * p + 0], 0);    // B
        EXPECT_EQ(rgb.Bits[3 * p + 1], 127);  // G: 0.5 x 65535 rounds to 32768, / 257 = 127
        EXPECT_EQ(rgb.Bits[3 * p + 2], 255);  // R
        EXPECT_EQ(rgba.Bits[4 * p + 0], 0);
        EXPECT_EQ(rgba.Bits[4 * p + 1], 127);
        EXPECT_EQ(rgba.Bits[4 * p + 2], 255);
        // The orange layer is opaque, so alpha is stored as full 255.
        EXPECT_EQ(rgba.Bits[4 * p + 3], 255);
        // The alpha-0 layer adds nothing, so the pixel stays zero, which is black.
        EXPECT_EQ(uncovered.Bits[3 * p + 0], 0);
        EXPECT_EQ(uncovered.Bits[3 * p + 1], 0);
        EXPECT_EQ(uncovered.Bits[3 * p + 2], 0);
    }
}

// 2.5 and -0.75 lie outside [0, 1] and still come back exactly, so the float format clamps neither
// channel.
TEST(OutputLayer, HdrStoresFloatsUnclamped) {
    std::ostringstream log;
    auto orvel = BuildProject(
        "[sky]\nheight=2\nhdr=1\nlayers=c\n[c]\ntype=color\ncolor=2.5,-0.75,0.2\n", log);
    const TImageData& image = Render(*orvel);
    for (std::size_t p = 0; p < 8; ++p) {
        float rgba[4];
        // memcpy reads the four floats without casting the byte buffer, and 16 bytes separate
        // consecutive pixels. The float channels sit in the order R, G, B, A, unlike the 8-bit B,
        // G, R.
        std::memcpy(rgba, image.Bits.data() + 16 * p, sizeof rgba);
        EXPECT_EQ(rgba[0], 2.5f);
        EXPECT_EQ(rgba[1], -0.75f);
        EXPECT_EQ(rgba[2], 0.2f);
        EXPECT_EQ(rgba[3], 1.0f);
    }
}

// A gradient around +X: the colour changes along every row.
constexpr const char* SideGradient =
    "[g]\ntype=gradient\nstart_color=1,0,0\nend_color=0,0,1\nstart_angle=0\nend_angle=180\n"
    "yaw=90\n";

// Both outputs render the same gradient. The second flips it, so its column 9 - x must equal
// column x of the first, with columns 0 to 9 for width 10.
TEST(OutputLayer, FlipMirrorsTheFinishedImage) {
    std::ostringstream log;
    auto orvel = BuildProject(std::string("[project]\noutput=plain,mirrored\n"
                                          "[plain]\nheight=6\nsphere_width=10\nlayers=g\n"
                                          "[mirrored]\nheight=6\nsphere_width=10\nflip=1\n"
                                          "layers=g\n") +
                                  SideGradient,
                              log);
    orvel->Outputs()[0]->Iterate();
    orvel->Outputs()[1]->Iterate();
    const TImageData& plain = orvel->Outputs()[0]->Image();
    const TImageData& mirrored = orvel->Outputs()[1]->Image();
    bool varies = false;
    for (std::int32_t y = 0; y < 6; ++y) {
        for (std::int32_t x = 0; x < 10; ++x) {
            const TColorFPRec a = GetPixelFP(plain, x, y);
            const TColorFPRec b = GetPixelFP(mirrored, 9 - x, y);
            EXPECT_EQ(a.R, b.R) << x << ", " << y;
            EXPECT_EQ(a.B, b.B) << x << ", " << y;
            // Records whether the plain image differs from its own mirror. A symmetric image would
            // pass the comparison whether or not flip worked.
            varies = varies || a.R != GetPixelFP(plain, 9 - x, y).R;
        }
    }
    EXPECT_TRUE(varies);  // otherwise the mirror proves nothing
}

// Three rows give four reports: 0 before the first row, then 1/3, 2/3 and 1 after each row.
TEST(OutputLayer, ProgressAfterEveryRow) {
    std::ostringstream log;
    testing_support::TProgressRecorder orvel(
        "[sky]\nheight=3\nsphere_width=4\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\n", log);
    orvel.Outputs().at(0)->Iterate();
    // The fractions are computed in double and narrowed to float, and EXPECT_EQ compares exactly.
    // The reported values must therefore round to the same floats.
    const std::vector<float> expected{0, static_cast<float>(1.0 / 3), static_cast<float>(2.0 / 3),
                                      1};
    EXPECT_EQ(orvel.reports, expected);
}

// Output b samples with supersampling 20, and its bytes must equal those of output a.
TEST(OutputLayer, SupersamplingChangesNoPixel) {
    std::ostringstream log;
    auto orvel = BuildProject(std::string("[project]\noutput=a,b\n[a]\nheight=6\nlayers=g\n"
                                          "[b]\nheight=6\nsupersampling=20\nlayers=g\n") +
                                  SideGradient,
                              log);
    orvel->Outputs()[0]->Iterate();
    orvel->Outputs()[1]->Iterate();
    EXPECT_EQ(orvel->Outputs()[0]->Image().Bits, orvel->Outputs()[1]->Image().Bits);
}

// Two huge channels multiplied overflow while a pixel is sampled, never while building. The
// gradient reaches the multiplying layer only within 90 degrees of straight ahead.
constexpr const char* Overflowing =
    "[hot]\ntype=gradient\nmode=multiply\nstart_color=1e30,1e30,1e30\nend_color=0,0,0,0\n"
    "start_angle=0\nend_angle=90\n[base]\ntype=color\ncolor=1e30,0,0\n";

// The multiplied 1e30 channels overflow during sampling, and without debug mode Iterate throws
// EOrvelFault.
TEST(OutputLayer, FaultWithoutDebugModeEndsTheRun) {
    std::ostringstream log;
    auto orvel = BuildProject(std::string("[sky]\nheight=4\nlayers=hot,base\n") + Overflowing, log);
    try {
        orvel->Outputs().at(0)->Iterate();
        FAIL() << "no fault";
    } catch (const EOrvelFault& e) {
        EXPECT_EQ(e.type, "EOverflow");
        // Compares only the tail of the recorded file name, so the folder the source was built
        // from does not matter.
        EXPECT_STREQ(e.location.file_name() + std::strlen(e.location.file_name()) -
                         std::strlen("output_layer.cpp"),
                     "output_layer.cpp");
    }
    // Runs after the fault so that the floating-point state left by the overflow does not reach
    // later tests.
    FpClear();
}

TEST(OutputLayer, DebugModePaintsFaultingPixelsMagenta) {
    // Runs once with the default RGB8 format and once with hdr=1.
    for (const char* format : {"", "hdr=1"}) {
        SCOPED_TRACE(format);
        std::ostringstream log;
        auto orvel = BuildProject(std::string("[project]\ndebug=1\n[sky]\nheight=9\n") + format +
                                      "\nlayers=hot,base\n" + Overflowing,
                                  log);
        const TImageData& image = Render(*orvel);
        int magenta = 0, plain = 0;
        for (std::int32_t y = 0; y < image.Height; ++y) {
            for (std::int32_t x = 0; x < image.Width; ++x) {
                const TColorFPRec c = GetPixelFP(image, x, y);
                // Magenta is R 1, G 0, B 1 with full alpha. Any other pixel must be the base
                // colour.
                if (c.R == 1 && c.G == 0 && c.B == 1 && c.A == 1) {
                    ++magenta;
                } else {
                    // Behind the gradient's reach the base shows, clamped to full red.
                    EXPECT_EQ(c.R, image.Format == TImageFormat::ifR8G8B8 ? 1.0f : 1e30f);
                    EXPECT_EQ(c.B, 0);
                    ++plain;
                }
            }
        }
        EXPECT_GT(magenta, 0);
        EXPECT_GT(plain, 0);
        // Rendering went on past the faults: below the horizon, ahead faults and behind not.
        EXPECT_EQ(GetPixelFP(image, 8, 7).G, 0);
        EXPECT_EQ(GetPixelFP(image, 8, 7).B, 1);
        EXPECT_EQ(GetPixelFP(image, 0, 7).B, 0);
    }
}

// The render succeeds, and only SaveBitmap fails, because the output folder does not exist.
TEST(OutputLayer, SavingIntoAMissingFolderRaisesTheLibrarysError) {
    // The error report of such a run names the error's type with a code address that changes
    // from run to run, so this is checked here rather than end to end.
    std::ostringstream log;
    auto orvel = BuildProject(
        "[project]\noutput_path=/nonexistent_orvel_folder\n[sky]\nsphere_width=2\nheight=2\n"
        "layers=c\n[c]\ntype=color\ncolor=1,1,1\n",
        log);
    TAbstractOutputLayer& out = *orvel->Outputs().at(0);
    out.Iterate();
    // Clears the rendering's log lines so that the checks below see only what saving wrote.
    log.str("");
    try {
        out.SaveBitmap();
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix. The library's own
        // message that follows is not compared.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Error while saving images to file \"/nonexistent_orvel_folder/sky.tga\" "
                      "(file format: Truevision Targa Image). Exception Message: ",
                      0),
                  0u)
            << e.what();
    }
    // The Writing line appears before the attempt, while the OK that would follow a save never
    // does.
    EXPECT_NE(log.str().find("Writing /nonexistent_orvel_folder/sky.tga\n"), std::string::npos);
    EXPECT_EQ(log.str().find("OK"), std::string::npos);
}

// Building the project already throws EOrvelDie, so no render starts. The missing folder is never
// reached.
TEST(OutputLayer, FormatsWithoutAWriterEndTheRunBeforeRendering) {
    for (const char* format : {"pbm", "xyz", "tar.gz"}) {
        SCOPED_TRACE(format);
        std::ostringstream log;
        // For tar.gz only the part after the last dot counts as the extension, giving gz.
        const std::string extension = std::string(format) == "tar.gz" ? "gz" : format;
        try {
            BuildProject(std::string("[project]\noutput_path=/nonexistent_orvel_folder\n") +
                             "[sky]\nsphere_width=2\nheight=2\noutput_image_format=" + format +
                             "\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\n",
                         log);
            ADD_FAILURE() << "no error";
        } catch (const EOrvelDie& e) {
            // Only the first 80 characters are compared: enough for the message and the start of
            // the list of writable formats after it.
            EXPECT_EQ(std::string(e.what()).substr(0, 80),
                      ("Output sky cannot write a " + extension + " file: no output type writes " +
                       extension + " files! Choose another output_image_format: png, ")
                          .substr(0, 80));
        }
    }
}

}  // namespace
}  // namespace orvel
