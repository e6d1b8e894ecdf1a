// Helpers for the picture format tests: file bytes, scratch directories, small images built in
// code, and the independent decoders (Pillow, ImageMagick) some tests compare against.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"

namespace orvel::testing_support {

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A picture of the corpus in tests/data. A missing file throws, so the test that wanted it fails
// with this message instead of reading nothing and passing (or indexing an empty buffer).
inline std::filesystem::path TestImage(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(ORVEL_TESTIMAGES_DIR) / name;
    if (!std::filesystem::is_regular_file(path)) {
        throw std::runtime_error("test picture missing: " + path.string() +
                                 " (the corpus lives in tests/data; see its README)");
    }
    return path;
}

// A directory of its own under the system's temporary directory, removed with its contents.
class TScratchDir {
public:
    TScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvel-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch directory");
        }
        path_ = pattern;
    }
    ~TScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every byte of the picture from a fixed pseudo-random sequence, so a round trip checks all of
// them. Palette entries of an ifIndex8 image are random too.
inline TImageData NoiseImage(std::int32_t width, std::int32_t height, TImageFormat format,
                             std::uint32_t seed = 1) {
    TImageData image;
    if (!NewImage(width, height, format, image)) {
        throw std::runtime_error("cannot create the test image");
    }
    std::mt19937 random(seed);
    for (std::uint8_t& byte : image.Bits) {
        byte = static_cast<std::uint8_t>(random() >> 24);
    }
    for (TColor32Rec& entry : image.Palette) {
        entry = {
            static_cast<std::uint8_t>(random() >> 24), static_cast<std::uint8_t>(random() >> 24),
            static_cast<std::uint8_t>(random() >> 24), static_cast<std::uint8_t>(random() >> 24)};
    }
    return image;
}

// An 8-bit channel as the library reads it.
inline float ByteChannel(int c) {
    return static_cast<float>(c * 257) * (1.0f / 65535.0f);
}

// What an independent decoder saw: size and 8-bit RGBA pixels, top row first.
struct TDecodedPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// The script's interpreter: the first python3 that has Pillow, else the first there is.
inline std::string PythonForTools() {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        const std::string probe = std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return candidate;
        }
    }
    return "python3";
}

// Decodes the first image of a file with Pillow ("pillow") or ImageMagick ("magick"). False
// when the tool is not installed here. A tool that cannot read the file leaves width at 0.
inline bool DecodeWithTool(const std::string& tool, const std::filesystem::path& file,
                           TDecodedPicture& decoded) {
    static const std::string python = PythonForTools();
    const std::string command = python + " " + ORVEL_SOURCE_DIR +
                                "/tests/imagefile/decode_picture.py " + tool + " '" +
                                file.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) {
        return false;
    }
    std::string output;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        output.append(buffer, got);
    }
    const int status = pclose(pipe.release());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    decoded = TDecodedPicture{};
    if (code == 2 || code == 127) {
        return false;
    }
    if (code != 0) {
        return true;
    }
    std::istringstream in(output);
    std::string hex;
    in >> decoded.width >> decoded.height >> hex;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        decoded.rgba.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

}  // namespace orvel::testing_support
