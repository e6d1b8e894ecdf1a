// Hostile inputs kept under fuzz/regressions/<target>/: headers that claim more than the file
// holds, broken compressed streams, and every input that ever crashed or overran a decoder under
// the fuzzer. Each must load cleanly or fail with a decoder error, through every row whose probe
// takes it and through the library's load by file name.
#include <gtest/gtest.h>

#include <filesystem>

#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

std::vector<std::filesystem::path> RegressionInputs() {
    std::vector<std::filesystem::path> inputs;
    const std::filesystem::path root =
        std::filesystem::path(ORVEL_SOURCE_DIR) / "fuzz" / "regressions";
    if (!std::filesystem::exists(root)) {
        return inputs;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() != "ini") {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Reads every pixel, so a record whose pixels do not fit its size shows under the sanitizers;
// the channels of integer formats must lie in 0..1 (float formats hold what the file says).
void ReadEveryPixel(const TImageData& image) {
    const bool integer = !IsFloatFormat(image.Format);
    for (std::int32_t y = 0; y < image.Height; ++y) {
        for (std::int32_t x = 0; x < image.Width; ++x) {
            const TColorFPRec c = GetPixelFP(image, x, y);
            for (int k = 0; k < 4 && integer; ++k) {
                const float v = c.Channel(k);
                if (!(v >= 0.0f && v <= 1.0f)) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << k << " reads "
                                  << v << " in " << VyFormatName(image.Format);
                    return;
                }
            }
        }
    }
}

TEST(FuzzRegressions, EveryInputLoadsOrFailsCleanly) {
    const std::vector<std::filesystem::path> inputs = RegressionInputs();
    if (inputs.empty()) {
        GTEST_SKIP() << "no regression inputs";
    }
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::vector<std::uint8_t> bytes = testing_support::ReadBytes(input);
        for (const TFileFormat* format : FileFormats()) {
            if (!format->probe(bytes)) {
                continue;
            }
            TImageData image;
            try {
                if (format->load(bytes, image)) {
                    ASSERT_TRUE(IsImageValid(image)) << format->name;
                    ReadEveryPixel(image);
                    // The same bytes give the same picture: nothing uninitialised gets in.
                    TImageData again;
                    ASSERT_TRUE(format->load(bytes, again)) << format->name;
                    EXPECT_EQ(again.Format, image.Format) << format->name;
                    EXPECT_EQ(again.Bits, image.Bits) << format->name;
                }
            } catch (const EDecodeError&) {
            }
        }
        TImageData image;
        try {
            if (LoadImageFromFile(input.string(), image)) {
                ReadEveryPixel(image);
            }
        } catch (const EImagingError&) {
        }
    }
}

}  // namespace
}  // namespace orvel
