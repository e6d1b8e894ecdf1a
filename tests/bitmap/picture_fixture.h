// Picture layers built in code for the bitmap tests: a project read from definition text, and a
// layer of the wanted kind over a picture painted by a function, without any file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/orvel.h"
#include "imagefile/image_data.h"

namespace orvel::test {

// A float picture, so the values read back are exactly the values painted.
template <class Paint>
TImageData MakePicture(std::int32_t width, std::int32_t height, Paint paint) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, TImageFormat::ifA32B32G32R32F, image));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            SetPixelFP(image, x, y, paint(x, y));
        }
    }
    return image;
}

inline TImageData UniformPicture(std::int32_t width, std::int32_t height, TColorFPRec color) {
    return MakePicture(width, height, [color](std::int32_t, std::int32_t) { return color; });
}

// Geometry only: one byte per pixel, so a panorama of thousands of columns stays small.
inline TImageData BlankPicture(std::int32_t width, std::int32_t height) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, TImageFormat::ifGray8, image));
    return image;
}

class TPictureProject {
public:
    explicit TPictureProject(std::string_view definition)
        : orvel_(TOrvel::FromText(definition, out_, false)) {}

    TOrvel& Orvel() { return *orvel_; }

    // The layer's Construct runs over `picture` in place of the file its `bitmap` names.
    template <class T, class... Extra>
    std::unique_ptr<T> Build(const std::string& name, TImageData picture, Extra... extra) {
        auto layer = std::make_unique<T>(name, *orvel_);
        layer->PresetPicture(std::move(picture), extra...);
        start_ = out_.str().size();
        layer->Construct();
        return layer;
    }

    // The report lines written by the last Construct.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out_.str().substr(start_));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The last lines of the last Construct's report, as many as `expected` holds.
    void ExpectReportEndsWith(const std::vector<std::string>& expected) const {
        const std::vector<std::string> lines = Lines();
        ASSERT_GE(lines.size(), expected.size()) << out_.str().substr(start_);
        const std::vector<std::string> tail(
            lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end());
        EXPECT_EQ(tail, expected) << out_.str().substr(start_);
    }

private:
    std::ostringstream out_;
    std::unique_ptr<TOrvel> orvel_;
    std::size_t start_ = 0;
};

}  // namespace orvel::test
