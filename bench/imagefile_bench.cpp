// The image library on a 4096 x 2048 RGB picture, the size of a large sky panorama: loading it
// from PNG and saving it as PNG and TGA, beside what libpng alone and a plain write of the same
// bytes take. The picture is made here: a sky-like gradient with a little noise, so that the
// PNG compresses like a rendered sky rather than like a flat colour.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imagefile/image_data.h"

namespace {

using orvel::TImageData;

constexpr std::int32_t Width = 4096;
constexpr std::int32_t Height = 2048;

const TImageData& Picture() {
    static const TImageData picture = [] {
        TImageData image;
        orvel::NewImage(Width, Height, orvel::TImageFormat::ifR8G8B8, image);
        std::uint32_t noise = 12345;
        for (std::int32_t y = 0; y < Height; ++y) {
            std::uint8_t* row = image.Bits.data() + static_cast<std::size_t>(y) * Width * 3;
            for (std::int32_t x = 0; x < Width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>(noise >> 29);  // 0..7
                row[x * 3 + 0] = static_cast<std::uint8_t>(255 - y * 80 / Height - n);
                row[x * 3 + 1] = static_cast<std::uint8_t>(200 - y * 120 / Height + n);
                row[x * 3 + 2] = static_cast<std::uint8_t>(80 + x * 60 / Width + n);
            }
        }
        return image;
    }();
    return picture;
}

std::string ScratchFile(const char* extension) {
    return (std::filesystem::temp_directory_path() /
            ("orvel_bench_" + std::to_string(::getpid()) + "." + extension))
        .string();
}

const std::string& PngFile() {
    static const std::string file = [] {
        const std::string name = ScratchFile("png");
        orvel::SaveImageToFile(name, Picture());
        return name;
    }();
    return file;
}

void BM_LoadPng(benchmark::State& state) {
    const std::string& file = PngFile();
    for (auto _ : state) {
        TImageData image;
        if (!orvel::LoadImageFromFile(file, image)) {
            state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(image.Bits.data());
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(Picture().Size),
                                                benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::kIs1000);
}
BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond);

// libpng alone: the same file read into B, G, R rows by its simplified interface.
void BM_LoadPngLibpngBaseline(benchmark::State& state) {
    const std::string& file = PngFile();
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
            state.SkipWithError("libpng refused the file");
            break;
        }
        image.format = PNG_FORMAT_BGR;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_LoadPngLibpngBaseline)->Unit(benchmark::kMillisecond);

void BM_SavePng(benchmark::State& state) {
    const std::string file = ScratchFile("out.png");
    for (auto _ : state) {
        if (!orvel::SaveImageToFile(file, Picture())) {
            state.SkipWithError("save failed");
        }
    }
    state.counters["file MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::filesystem::remove(file);
}
BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond);

void BM_SaveTga(benchmark::State& state) {
    const std::string file = ScratchFile("out.tga");
    for (auto _ : state) {
        if (!orvel::SaveImageToFile(file, Picture())) {
            state.SkipWithError("save failed");
        }
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_SaveTga)->Unit(benchmark::kMillisecond);

// The floor for TGA: writing the picture's bytes to a file in one call.
void BM_PlainWriteBaseline(benchmark::State& state) {
    const std::string file = ScratchFile("raw");
    const TImageData& picture = Picture();
    for (auto _ : state) {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(picture.Bits.data(), 1, picture.Bits.size(), out);
        std::fclose(out);
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_PlainWriteBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Picture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(PngFile());
    return 0;
}
