// The look-around page: base64 as RFC 4648 publishes it, a page that carries its picture and
// nothing else, and the `preview` key on the outputs that have a page.
#include "output/preview_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "output/output_fixture.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Inputs of length 0 to 6 cover every remainder modulo 3: two bytes left over give one pad
// character, one byte left over gives two, and full groups of three give none. For example, "f"
// becomes "Zg==" and "fo" becomes "Zm8=".
TEST(PreviewPage, Base64MatchesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [text, encoded] : vectors) {
        SCOPED_TRACE(text);
        // The text is copied into a byte vector because Base64 takes bytes rather than a string.
        const std::string s(text);
        EXPECT_EQ(Base64(std::vector<std::uint8_t>(s.begin(), s.end())), encoded);
    }
    // The bits of 0xFB 0xFF 0xBF split into the six-bit groups 62, 63, 62 and 63. This checks the
    // last two alphabet entries, '+' and '/'.
    EXPECT_EQ(Base64({0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(PreviewPage, CarriesItsPictureAndTheStartingView) {
    TImageData picture;
    ASSERT_TRUE(NewImage(4, 2, TImageFormat::ifA32B32G32R32F, picture));
    TPreviewView view;
    view.kind = TPreviewKind::pkView;
    view.yaw = -12.5;
    view.fov = 60;
    // The title "a<b" must be HTML-escaped in the page, so "<" appears as "&lt;".
    const std::string page = PreviewPageHtml(picture, view, true, "a<b");
    EXPECT_NE(page.find("<title>a&lt;b</title>"), std::string::npos);
    // The picture is inlined as a base64 PNG data URI, so the page needs no file beside it.
    EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
    // The view is written as a script object literal. The pitch and roll that are not set here
    // come out as 0.
    EXPECT_NE(page.find("{kind: \"view\", closed: true, flip: true, yaw: -12.5, pitch: 0, "
                        "roll: 0, fov: 60}"),
              std::string::npos);
    // No "http" appears anywhere, so no script, style or image is loaded from elsewhere.
    EXPECT_EQ(page.find("http"), std::string::npos) << "the page fetches nothing";
}

// Each test gets a scratch folder named after the process id, so two test processes running at
// once do not share it. The folder is emptied before the test and removed after it.
class PreviewKeyTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvel_preview_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Renders and saves `outputs` (sections follow) into the scratch folder; returns the log.
    std::string Run(const std::string& definition) {
        std::ostringstream log;
        // The project section comes first and the shared "air" colour layer last, so any output in
        // `definition` can name air in its layers.
        const auto orvel = testing_support::BuildProject(
            "[project]\noutput_image_format=png\noutput_path=" + dir_.string() + "\n" + definition +
                "[air]\ntype=color\ncolor=0.2,0.4,0.6\n",
            log);
        orvel->Execute();
        return log.str();
    }
    fs::path dir_;
};

TEST_F(PreviewKeyTest, WritesAPageBesideThePicture) {
    // The pano section has no type key, and its page records the kind sphere_map (see the check at
    // the end).
    const std::string log =
        Run("output=pano, cam, doom, plain\n"
            "[pano]\nheight=8\npreview=1\nlayers=air\n"
            "[cam]\ntype=view\nwidth=8\npreview=1\nlayers=air\n"
            "[doom]\ntype=gzdoom_sky\npreview=1\nlayers=air\n"
            "[plain]\nheight=8\npreview=0\nlayers=air\n");
    EXPECT_TRUE(fs::exists(dir_ / "pano.html"));
    EXPECT_TRUE(fs::exists(dir_ / "cam.html"));
    // gzdoom_sky accepts the key but writes no page. preview=0 writes none either.
    EXPECT_FALSE(fs::exists(dir_ / "doom.html"));
    EXPECT_FALSE(fs::exists(dir_ / "plain.html"));
    // LineIndex is expected to give a non-negative index when the exact report line, with its
    // two-space indent, is in the log.
    EXPECT_GE(testing_support::LineIndex(log, "  [pano]:preview is true."), 0);
    EXPECT_GE(testing_support::LineIndex(
                  log, "  [doom]:preview is ignored, this output type has no preview page"),
              0);
    EXPECT_GE(testing_support::LineIndex(log, "Writing " + (dir_ / "cam.html").string()), 0);
    std::ifstream in(dir_ / "pano.html");
    const std::string page(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(page.find("{kind: \"sphere_map\", closed: true, flip: false"), std::string::npos);
}

// Leaving the key out writes no report line about it and no page.
TEST_F(PreviewKeyTest, AbsentWritesNothingAndSaysNothing) {
    const std::string log = Run("output=pano\n[pano]\nheight=8\nlayers=air\n");
    EXPECT_EQ(log.find(":preview"), std::string::npos);
    EXPECT_EQ(log.find(".html"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "pano.html"));
}

}  // namespace
}  // namespace orvel
