// Microbenchmarks of the renderer's inner operations: the blend modes, the output projections,
// the input projections and the Lanczos read, one position at a time and in runs. Picture
// layers read bench inputs written by make_inputs; bench/run points ORVEL_BENCH_INPUTS at them
// (without it those benchmarks are skipped with a message).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/orvel.h"
#include "bitmap/bitmap_layer.h"
#include "bitmap/lanczos.h"
#include "math/blend.h"
#include "output/output_layer.h"

namespace {

using orvel::TColorFPRec;
using orvel::TVector3f;

// A project built once from definition text, kept for the whole benchmark run.
struct TBenchProject {
    // Whatever FromText writes while building the project goes here, kept as a member so the
    // stream lives as long as the project does.
    std::ostringstream log;
    std::unique_ptr<orvel::TOrvel> project;
    // Empty unless FromText threw; Ready hands it to SkipWithError, so a definition that fails to
    // build skips the benchmarks with the exception's text instead of ending the whole run.
    std::string error;

    // Catching here keeps an exception from escaping the function-local statics below; on failure
    // project stays null and error holds the message.
    explicit TBenchProject(const std::string& text) {
        try {
            project = orvel::TOrvel::FromText(text, log, true);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    // Null when the project was not built or i is past the last output, so one check covers both
    // failures.
    const orvel::TAbstractOutputLayer* Output(std::size_t i) const {
        return project && i < project->Outputs().size() ? project->Outputs()[i].get() : nullptr;
    }
};

// Built on the first call only; the three outputs sit at indices 0, 1 and 2 in the order of the
// output= line, which BM_OutputProjection's arguments select. A flat colour layer means building
// needs no input files.
const TBenchProject& Outputs() {
    static const TBenchProject outputs(
        "[project]\noutput=sphere, doom, cube\n"
        "[sphere]\ntype=sphere_map\nsphere_width=4096\nheight=2048\nlayers=air\n"
        "[doom]\ntype=gzdoom_sky\nlayers=air\n"
        "[cube]\ntype=q3_cube_map\nheight=1024\nlayers=air\n"
        "[air]\ntype=color\ncolor=0.3, 0.5, 0.9\n");
    return outputs;
}

// An unset variable gives the empty string, and empty is the signal Pictures and Ready test for.
std::string InputsDir() {
    const char* dir = std::getenv("ORVEL_BENCH_INPUTS");
    return dir != nullptr ? dir : "";
}

// The W1 picture layers: the sprite in front of the turned panorama.
const TBenchProject& Pictures() {
    // With no inputs folder the text is empty, but every benchmark that uses this project calls
    // Ready with needs_inputs set, which skips before the project's state is looked at.
    static const TBenchProject pictures(
        InputsDir().empty()
            ? std::string()
            : "[project]\noutput=w1\n"
              "[w1]\ntype=sphere_map\nsphere_width=4096\nheight=2048\nlayers=moon, pano\n"
              "[moon]\ntype=sprite\nbitmap=" +
                  InputsDir() +
                  "/sprite.png\nangle=40\nyaw=-20\npitch=25\n"
                  "[pano]\ntype=sphere_map\nbitmap=" +
                  InputsDir() + "/panorama.png\nyaw=30\npitch=10\n");
    return pictures;
}

// outputs is a count, so the last output needed is outputs - 1; if that one exists the earlier
// ones do too. The inputs check comes first so its clearer message wins.
bool Ready(benchmark::State& state, const TBenchProject& p, std::size_t outputs,
           bool needs_inputs) {
    if (needs_inputs && InputsDir().empty()) {
        state.SkipWithError("ORVEL_BENCH_INPUTS is not set (run bench/run)");
        return false;
    }
    if (p.Output(outputs - 1) == nullptr) {
        state.SkipWithError(p.error.c_str());
        return false;
    }
    return true;
}

void BM_Blend(benchmark::State& state) {
    const auto mode = static_cast<orvel::TLayerMode>(state.range(0));
    std::vector<TColorFPRec> colors;
    for (int i = 0; i < 64; ++i) {
        const float f = static_cast<float>(i) / 63.0f;
        // Fields fill in B, G, R, A order: B ramps 0 to 1, G falls 1 to 0, R reaches 0.5, and
        // alpha runs from 0.25 to 1, so every mode sees partial coverage.
        colors.push_back({f, 1.0f - f, 0.5f * f, 0.25f + 0.75f * f});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        TColorFPRec result;
        // The two sides are always 17 apart in the ramp, so they never match; for example i = 50
        // blends colour 50 over colour 3, at opacity 0.8.
        orvel::BlendColors(colors[i % 64], colors[(i + 17) % 64], mode, 0.8f, result);
        benchmark::DoNotOptimize(result);
        ++i;
    }
    state.SetLabel(std::string(orvel::LayerModeKeywords[state.range(0)]));
}
BENCHMARK(BM_Blend)->DenseRange(0, orvel::LayerModeCount - 1);

// One output's BitmapToProjectVector over a band of pixels.
void BM_OutputProjection(benchmark::State& state) {
    const TBenchProject& p = Outputs();
    if (!Ready(state, p, 3, false)) {
        return;
    }
    const orvel::TAbstractOutputLayer& output = *p.Output(static_cast<std::size_t>(state.range(0)));
    const std::int32_t w = output.Image().Width;
    const std::int32_t h = output.Image().Height;
    std::int64_t i = 0;
    for (auto _ : state) {
        TVector3f v;
        // Walks the output row by row and wraps to the top after w * h iterations; with w = 4096,
        // i = 5000 reads x = 904, y = 1.
        output.BitmapToProjectVector(static_cast<float>(i % w), static_cast<float>(i / w % h), v);
        benchmark::DoNotOptimize(v);
        ++i;
    }
    state.SetLabel(output.FileName());
}
BENCHMARK(BM_OutputProjection)->Arg(0)->Arg(1)->Arg(2);

// W1 directions turned into each picture layer's frame, in pixel order.
std::vector<TVector3f> LayerDirections(const orvel::TAbstractOutputLayer& output,
                                       const orvel::TAbstractBitmapLayer& layer) {
    std::vector<TVector3f> directions;
    const std::int32_t w = output.Image().Width;
    const std::int32_t h = output.Image().Height;
    // Every 17th row and every third column: for the definition's 4096 x 2048 map that is 121 rows
    // by 1366 columns, 165,286 directions.
    for (std::int32_t y = 0; y < h; y += 17) {
        for (std::int32_t x = 0; x < w; x += 3) {
            TVector3f v;
            output.BitmapToProjectVector(static_cast<float>(x), static_cast<float>(y), v);
            // Multiplying by the layer's matrix puts the direction in the layer's own frame, the
            // form UnprojectVectorToBitmap takes.
            directions.push_back(v * layer.Matrix());
        }
    }
    return directions;
}

const orvel::TAbstractBitmapLayer& PictureLayer(const TBenchProject& p, std::int64_t index) {
    return *dynamic_cast<const orvel::TAbstractBitmapLayer*>(
        p.Output(0)->LayerList().at(static_cast<std::size_t>(index)));
}

// UnprojectVectorToBitmap of the sprite (0) and the panorama (1).
void BM_InputProjection(benchmark::State& state) {
    const TBenchProject& p = Pictures();
    if (!Ready(state, p, 1, true)) {
        return;
    }
    const orvel::TAbstractBitmapLayer& layer = PictureLayer(p, state.range(0));
    const std::vector<TVector3f> directions = LayerDirections(*p.Output(0), layer);
    std::size_t i = 0;
    for (auto _ : state) {
        float x = 0, y = 0;
        // The hit flag is kept observable along with x and y, so none of the projection's work can
        // be dropped.
        benchmark::DoNotOptimize(layer.UnprojectVectorToBitmap(directions[i], x, y));
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        // Cycles through the directions in pixel order, back to the first after the last.
        i = i + 1 == directions.size() ? 0 : i + 1;
    }
    state.SetLabel(layer.Name());
}
BENCHMARK(BM_InputProjection)->Arg(0)->Arg(1);

// The Lanczos read at W1 positions: the sprite's positions where it is hit, the panorama's all.
void BM_GetInterpolatedPixel(benchmark::State& state) {
    const TBenchProject& p = Pictures();
    if (!Ready(state, p, 1, true)) {
        return;
    }
    const orvel::TAbstractBitmapLayer& layer = PictureLayer(p, state.range(0));
    std::vector<float> positions;
    for (const TVector3f& v : LayerDirections(*p.Output(0), layer)) {
        float x = 0, y = 0;
        // Only directions that land on the picture are kept, so the sprite's list is a part of the
        // panorama's.
        if (layer.UnprojectVectorToBitmap(v, x, y)) {
            positions.push_back(x);
            positions.push_back(y);
        }
    }
    if (positions.empty()) {
        state.SkipWithError("the layer covers none of the directions");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        TColorFPRec c;
        layer.GetInterpolatedPixel(positions[i], positions[i + 1], c);
        benchmark::DoNotOptimize(c);
        // Positions are stored as x, y pairs, so the size is even and stepping by 2 lands exactly
        // on it before wrapping.
        i = i + 2 == positions.size() ? 0 : i + 2;
    }
    state.SetLabel(layer.Name());
}
BENCHMARK(BM_GetInterpolatedPixel)->Arg(0)->Arg(1);

// The same positions read in runs, as the render loop reads them; the time is per position.
void BM_GetInterpolatedPixels(benchmark::State& state) {
    const TBenchProject& p = Pictures();
    if (!Ready(state, p, 1, true)) {
        return;
    }
    const orvel::TAbstractBitmapLayer& layer = PictureLayer(p, state.range(0));
    std::vector<float> xs, ys;
    for (const TVector3f& v : LayerDirections(*p.Output(0), layer)) {
        float x = 0, y = 0;
        if (layer.UnprojectVectorToBitmap(v, x, y)) {
            xs.push_back(x);
            ys.push_back(y);
        }
    }
    const std::size_t run = orvel::SampleRunLength;
    // Each iteration reads one whole run of consecutive positions, so fewer than one run cannot be
    // benchmarked.
    if (xs.size() < run) {
        state.SkipWithError("the layer covers too few of the directions");
        return;
    }
    bool inside[orvel::SampleRunLength];
    // Every position is marked inside, as the floor_kernel comparison marks them.
    std::fill(std::begin(inside), std::end(inside), true);
    TColorFPRec colors[orvel::SampleRunLength];
    std::size_t i = 0;
    for (auto _ : state) {
        layer.GetInterpolatedPixels(xs.data() + i, ys.data() + i, inside, orvel::SampleRunLength,
                                    colors);
        benchmark::DoNotOptimize(colors);
        // A run starts at i + run only if a whole run fits after it: with 100 positions and runs
        // of 32, starts go 0, 32, 64 and back to 0, and the last four positions are never read.
        i = i + 2 * run > xs.size() ? 0 : i + run;
    }
    // Items count positions rather than runs, so the reported rate is per position.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(run));
    state.SetLabel(layer.Name() + ", per run of " + std::to_string(run));
}
BENCHMARK(BM_GetInterpolatedPixels)->Arg(0)->Arg(1);

// The twelve weights of a window at offsets spread over [0, 1) (a position's fraction), on their
// own: the exact kernel's share of every picture read.
void BM_WindowWeights(benchmark::State& state) {
    std::vector<float> offsets(4096);
    std::uint32_t seed = 12345;
    for (float& f : offsets) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the generator scaled by 2^-24 give an offset in [0, 1).
        f = static_cast<float>(seed >> 8) * 0x1p-24f;
    }
    float w[12];
    std::size_t i = 0;
    for (auto _ : state) {
        orvel::WindowWeights(offsets[i], offsets[i + 1], w);
        benchmark::DoNotOptimize(w);
        // Each call takes two offsets; i stays even and 4096 is even, so i + 1 is always in range.
        i = (i + 2) % offsets.size();
    }
}
BENCHMARK(BM_WindowWeights);

}  // namespace

BENCHMARK_MAIN();
