// The GIF, DDS, MNG and JNG files of the shared picture corpus (made by outside tools) load with
// the size, pixel format and pixel values that its manifest records, and only the right row
// recognises each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

using testing_support::TestImage;

struct TManifestRow {
    std::string file;
    int width = 0, height = 0;
    std::string printed_name;
    int format_value = 0;
    float first[4] = {}, last[4] = {};  // B, G, R, A
    float tolerance = 0;
    bool alpha_exact = false;
};

// Runs while tests are registered, so a missing manifest must not throw here: it yields no rows,
// and Corpus.ManifestListsEveryFile fails with the reason.
std::vector<TManifestRow> OurRows() {
    std::ifstream in(std::filesystem::path(ORVEL_TESTIMAGES_DIR) / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    std::vector<TManifestRow> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream split(line);
        std::string cell;
        while (std::getline(split, cell, '\t')) {
            cells.push_back(cell);
        }
        const std::string& file = cells.at(0);
        const bool ours = file.starts_with("gif_") || file.starts_with("dds_") ||
                          file.starts_with("mng_") || file.starts_with("jng_");
        if (!ours) {
            continue;
        }
        TManifestRow row;
        row.file = file;
        row.width = std::stoi(cells.at(1));
        row.height = std::stoi(cells.at(2));
        row.format_value = std::stoi(cells.at(4));
        row.printed_name = cells.at(5);
        for (int i = 0; i < 4; ++i) {
            row.first[i] = std::stof(cells.at(7 + static_cast<std::size_t>(i)));
            row.last[i] = std::stof(cells.at(11 + static_cast<std::size_t>(i)));
        }
        row.tolerance = std::stof(cells.at(15));
        row.alpha_exact = line.find("alpha is exact") != std::string::npos;
        rows.push_back(row);
    }
    return rows;
}

class CorpusRowTest : public testing::TestWithParam<TManifestRow> {};

TEST_P(CorpusRowTest, LoadsWithRecordedFormatAndPixels) {
    const TManifestRow& row = GetParam();
    TImageData image;
    ASSERT_TRUE(LoadImageFromFile(TestImage(row.file).string(), image));
    EXPECT_EQ(image.Width, row.width);
    EXPECT_EQ(image.Height, row.height);
    EXPECT_EQ(static_cast<int>(image.Format), row.format_value);
    EXPECT_EQ(VyFormatName(image.Format), row.printed_name);
    const float tolerance = std::max(row.tolerance, 1e-6f);
    const float alpha_tolerance = row.alpha_exact ? 1e-6f : tolerance;
    const TColorFPRec first = GetPixelFP(image, 0, 0);
    const TColorFPRec last = GetPixelFP(image, image.Width - 1, image.Height - 1);
    const float got_first[4] = {first.B, first.G, first.R, first.A};
    const float got_last[4] = {last.B, last.G, last.R, last.A};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i) + " (B, G, R, A)");
        EXPECT_NEAR(got_first[i], row.first[i], i == 3 ? alpha_tolerance : tolerance);
        EXPECT_NEAR(got_last[i], row.last[i], i == 3 ? alpha_tolerance : tolerance);
    }
}

// Only the file's own row accepts it; the other rows' probes pass it on.
TEST_P(CorpusRowTest, OnlyItsOwnRowRecognisesIt) {
    const TManifestRow& row = GetParam();
    const std::vector<std::uint8_t> bytes = testing_support::ReadBytes(TestImage(row.file));
    const std::string extension = row.file.substr(row.file.rfind('.') + 1);
    for (const TFileFormat* format : FileFormats()) {
        const bool own = std::find(format->extensions.begin(), format->extensions.end(),
                                   extension) != format->extensions.end();
        if (format->extensions.front() == "tga") {
            continue;  // TGA has no signature, only a plausibility test; it is probed last
        }
        EXPECT_EQ(format->probe(bytes), own) << format->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRowTest, testing::ValuesIn(OurRows()), [](const auto& test) {
    std::string name = test.param.file;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// Our probes turn down every other file of the corpus.
TEST(CorpusProbe, OurRowsRejectTheOtherFormatsFiles) {
    const TFileFormat* ours[] = {&GifFormat, &DdsFormat, &MngFormat, &JngFormat};
    for (const auto& entry : std::filesystem::directory_iterator(ORVEL_TESTIMAGES_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || extension == ".tsv" || extension == ".md" ||
            extension == ".py" || extension == ".sh") {
            continue;
        }
        const std::vector<std::uint8_t> bytes = testing_support::ReadBytes(entry.path());
        for (const TFileFormat* format : ours) {
            const bool own = "." + std::string(format->extensions.front()) == extension;
            SCOPED_TRACE(entry.path().filename().string());
            EXPECT_EQ(format->probe(bytes), own) << format->name;
        }
    }
}

}  // namespace
}  // namespace orvel
