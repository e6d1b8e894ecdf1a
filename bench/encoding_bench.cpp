// The encode stage on its own: one 4096-pixel row of sky-like float colours turned into 8-bit
// pixels with the keys absent (the rule every definition without them keeps), with a number of
// stops, and with each tone curve and sRGB; and the automatic exposure's pass over a whole
// 4096 x 2048 float picture. Reported per pixel, to set beside a render's cost per pixel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imagefile/image_data.h"
#include "output/pixel_encoding.h"

namespace {

using orvel::TColorFPRec;
using orvel::TEncodingKeys;
using orvel::TImageData;
using orvel::TPixelEncoding;
using orvel::TToneCurve;
using orvel::TTransfer;

constexpr std::int32_t Width = 4096;
constexpr std::int32_t Height = 2048;

// A clear sky's row: blue, brightening towards a glow far above 1 in the middle.
std::vector<TColorFPRec> SkyRow() {
    std::vector<TColorFPRec> row(Width);
    for (std::int32_t x = 0; x < Width; ++x) {
        const float d = static_cast<float>(x - Width / 2) / (Width / 8.0f);
        const float glow = 8.0f * std::exp(-d * d);
        row[x] = TColorFPRec{.B = 0.55f + glow, .G = 0.3f + glow, .R = 0.12f + glow, .A = 1};
    }
    return row;
}

void EncodeRow(benchmark::State& state, TEncodingKeys keys) {
    const TPixelEncoding encoding(keys, true);
    TImageData image;
    orvel::NewImage(Width, 1, orvel::TImageFormat::ifR8G8B8, image);
    const std::vector<TColorFPRec> sky = SkyRow();
    std::vector<TColorFPRec> scratch(Width);
    const std::uint32_t steps = encoding.RowSteps(image.Format);
    for (auto _ : state) {
        scratch = sky;
        encoding.EncodeRun(steps, scratch.data(), Width, 0, 0, false, image);
        benchmark::DoNotOptimize(image.Bits.data());
    }
    state.SetItemsProcessed(state.iterations() * Width);
}

TEncodingKeys Keys(double stops, TToneCurve curve, TTransfer transfer) {
    TEncodingKeys keys;
    keys.exposure_stops = stops;
    keys.tonemap = curve;
    keys.transfer = transfer;
    return keys;
}

void BM_EncodeRowKeysAbsent(benchmark::State& state) {
    EncodeRow(state, TEncodingKeys{});
}
void BM_EncodeRowExposure(benchmark::State& state) {
    EncodeRow(state, Keys(1.5, TToneCurve::tcNone, TTransfer::tfLinear));
}
void BM_EncodeRowToneCurveSrgb(benchmark::State& state) {
    EncodeRow(state, Keys(1.5, static_cast<TToneCurve>(state.range(0)), TTransfer::tfSrgb));
}

void BM_AutoExposure(benchmark::State& state) {
    TImageData picture;
    orvel::NewImage(Width, Height, orvel::TImageFormat::ifA32B32G32R32F, picture);
    const std::vector<TColorFPRec> sky = SkyRow();
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            orvel::SetPixelFP(picture, x, y, sky[x]);
        }
    }
    double average = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TPixelEncoding::AutoExposure(picture, average));
    }
    state.SetItemsProcessed(state.iterations() * Width * Height);
}

BENCHMARK(BM_EncodeRowKeysAbsent);
BENCHMARK(BM_EncodeRowExposure);
// none, reinhard, aces, agx, neutral
BENCHMARK(BM_EncodeRowToneCurveSrgb)->DenseRange(0, 4);
BENCHMARK(BM_AutoExposure)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
