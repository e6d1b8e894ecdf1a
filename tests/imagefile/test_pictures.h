// Small pictures and scratch folders for the image library's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagefile/image_data.h"

namespace orvel::testing_pictures {

// A folder of its own for one test, removed afterwards.
class TScratchDir {
public:
    // The folder name joins the suite name, test name and process id, so tests in different
    // processes never share a folder, and any '/' in those names becomes '_' so the name stays one
    // path level.
    TScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("orvel_") + info->test_suite_name() + "_" + info->name() +
                           "_" + std::to_string(::getpid());
        for (char& ch : name) {
            if (ch == '/') {
                ch = '_';
            }
        }
        path_ = std::filesystem::temp_directory_path() / name;
        // Clears anything left under the same name by an earlier run before the folder is made
        // again.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that two objects never remove the same folder.
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    // Only builds the path inside the folder; nothing is created on disk.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any existing file; a failed open or write is not reported.
inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A deterministic sequence for filling pictures (no global state, no library randomness).
class TSequence {
public:
    // Seed 0 starts at state 1; a zero state would stay zero under the xorshift steps.
    explicit TSequence(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    // One xorshift step with shifts 13, 17 and 5; the same seed always yields the same sequence.
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // One of 0, 1/255, ..., 1: exact in every 8-bit format.
    float Level() { return static_cast<float>(Next() % 256) / 255.0f; }

private:
    std::uint32_t state_;
};

// Every pixel set through SetPixelFP from a pseudo-random colour; ifIndex8 gets a pseudo-random
// palette first.
inline TImageData PatternImage(std::int32_t width, std::int32_t height, TImageFormat format,
                               std::uint32_t seed = 1) {
    TImageData image;
    // EXPECT rather than ASSERT, so a failed NewImage is recorded and the helper still returns.
    EXPECT_TRUE(NewImage(width, height, format, image));
    TSequence sequence(seed);
    // Each palette entry takes the four bytes of one Next value, lowest byte into the first field.
    for (TColor32Rec& e : image.Palette) {
        const std::uint32_t v = sequence.Next();
        e = TColor32Rec{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    // Four Level draws per pixel in B, G, R, A order, row by row, so a given seed and size always
    // give the same picture.
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            TColorFPRec c;
            c.B = sequence.Level();
            c.G = sequence.Level();
            c.R = sequence.Level();
            c.A = sequence.Level();
            SetPixelFP(image, x, y, c);
        }
    }
    return image;
}

// Every uncompressed pixel format.
inline const std::vector<TImageFormat>& UncompressedFormats() {
    // Built once on the first call and shared by every later call.
    static const std::vector<TImageFormat> formats = {
        TImageFormat::ifIndex8,       TImageFormat::ifGray8,         TImageFormat::ifA8Gray8,
        TImageFormat::ifGray16,       TImageFormat::ifGray32,        TImageFormat::ifGray64,
        TImageFormat::ifA16Gray16,    TImageFormat::ifX5R1G1B1,      TImageFormat::ifR3G3B2,
        TImageFormat::ifR5G6B5,       TImageFormat::ifA1R5G5B5,      TImageFormat::ifA4R4G4B4,
        TImageFormat::ifX1R5G5B5,     TImageFormat::ifX4R4G4B4,      TImageFormat::ifR8G8B8,
        TImageFormat::ifA8R8G8B8,     TImageFormat::ifX8R8G8B8,      TImageFormat::ifR16G16B16,
        TImageFormat::ifA16R16G16B16, TImageFormat::ifB16G16R16,     TImageFormat::ifA16B16G16R16,
        TImageFormat::ifR32F,         TImageFormat::ifA32R32G32B32F, TImageFormat::ifA32B32G32R32F,
        TImageFormat::ifR16F,         TImageFormat::ifA16R16G16B16F, TImageFormat::ifA16B16G16R16F,
    };
    return formats;
}

}  // namespace orvel::testing_pictures
