// The loaders against the shared corpus of pictures made by independent tools: every row of
// MANIFEST.tsv whose file extension has a registered format must load with the listed size,
// pixel format and the float values of two pixels; the bad_* files must fail to load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"

namespace orvel {
namespace {

struct TManifestRow {
    std::string file;
    std::string width, height, format_value, printed_name;
    float first[4] = {}, last[4] = {};  // B, G, R, A
    float tolerance = 0;
};

// Names the row in failure messages instead of dumping its bytes.
void PrintTo(const TManifestRow& row, std::ostream* os) {
    *os << row.file;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

std::vector<TManifestRow> ReadManifest() {
    std::vector<TManifestRow> rows;
    std::ifstream in(std::string(ORVEL_TESTIMAGES_DIR) + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        const std::vector<std::string> f = SplitTabs(line);
        if (f.size() < 16) {
            continue;
        }
        TManifestRow row;
        row.file = f[0];
        row.width = f[1];
        row.height = f[2];
        row.format_value = f[4];
        row.printed_name = f[5];
        if (row.width != "-") {
            for (int c = 0; c < 4; ++c) {
                row.first[c] = std::stof(f[7 + static_cast<std::size_t>(c)]);
                row.last[c] = std::stof(f[11 + static_cast<std::size_t>(c)]);
            }
            row.tolerance = std::stof(f[15]);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string ExtensionOf(const std::string& file) {
    return file.substr(file.rfind('.') + 1);
}

class CorpusTest : public testing::TestWithParam<TManifestRow> {};

// The parameterised suites read the manifest while tests are registered and would quietly run no
// case without it: this test is what fails when the corpus is missing or cut short.
TEST(Corpus, ManifestListsEveryFile) {
    const std::vector<TManifestRow> rows = ReadManifest();
    ASSERT_GE(rows.size(), 80u) << "tests/data/MANIFEST.tsv is missing or incomplete in "
                                << ORVEL_TESTIMAGES_DIR;
    for (const TManifestRow& row : rows) {
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::string(ORVEL_TESTIMAGES_DIR) + "/" + row.file))
            << row.file;
    }
}

TEST_P(CorpusTest, LoadsAsListed) {
    const TManifestRow& row = GetParam();
    if (FindFormatByExtension(ExtensionOf(row.file)) == nullptr) {
        GTEST_SKIP() << "no format registered for " << row.file;
    }
    const std::string path = std::string(ORVEL_TESTIMAGES_DIR) + "/" + row.file;
    TImageData image;
    if (row.width == "-") {
        bool loaded = false;
        try {
            loaded = LoadImageFromFile(path, image);
        } catch (const EImagingError& e) {
            SUCCEED() << e.what();
        }
        EXPECT_FALSE(loaded);
        return;
    }
    ASSERT_TRUE(LoadImageFromFile(path, image));
    EXPECT_EQ(std::to_string(image.Width), row.width);
    EXPECT_EQ(std::to_string(image.Height), row.height);
    EXPECT_EQ(std::to_string(static_cast<int>(image.Format)), row.format_value);
    EXPECT_EQ(VyFormatName(image.Format), row.printed_name);
    ASSERT_TRUE(IsImageValid(image));
    // Exact rows are compared to the manifest's six decimals.
    const float tolerance = row.tolerance > 0 ? row.tolerance : 1.5e-6f;
    const TColorFPRec first = GetPixelFP(image, 0, 0);
    const TColorFPRec last = GetPixelFP(image, image.Width - 1, image.Height - 1);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c) + " (B, G, R, A)");
        EXPECT_NEAR(first.Channel(c), row.first[c], tolerance) << "pixel (0, 0)";
        EXPECT_NEAR(last.Channel(c), row.last[c], tolerance) << "last pixel";
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, CorpusTest, testing::ValuesIn(ReadManifest()),
                         [](const auto& test) {
                             std::string name = test.param.file;
                             for (char& ch : name) {
                                 if (ch == '.') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace orvel
