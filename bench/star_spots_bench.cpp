// The star spots over a whole 4096 x 2048 panorama, one thread: 40,000 stars spread evenly over
// the sky (the catalogue to magnitude 8 has 41,411), each pixel's direction as the sphere map
// output makes it and its row height as the pixel angle. Twice this time over two threads is
// the cost the stars layer adds to such a panorama.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "layers/star_spots.h"

namespace {

void BM_StarSpotsPanorama(benchmark::State& state) {
    using namespace orvel;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<TStarSpot> stars;
    for (int i = 0; i < 40000; ++i) {
        const double z = u(rng), yaw = Pi * u(rng), c = std::sqrt(1 - z * z);
        stars.push_back({{static_cast<float>(c * std::sin(yaw)), static_cast<float>(z),
                          static_cast<float>(-c * std::cos(yaw))},
                         1e-9f,
                         1e-9f,
                         1e-9f});
    }
    const TStarSpots spots(stars, 1.5);
    const int w = 4096, h = 2048;
    const auto angle = static_cast<float>(Pi / (h - 1));
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < h; ++y) {
            const double pitch = Pi / 2 - y * Pi / (h - 1);
            for (int x = 0; x < w; ++x) {
                const double yaw = (static_cast<double>(x) / (w - 1) - 0.5) * 2 * Pi;
                const TVector3f d{static_cast<float>(std::cos(pitch) * std::sin(yaw)),
                                  static_cast<float>(std::sin(pitch)),
                                  static_cast<float>(-std::cos(pitch) * std::cos(yaw))};
                sum += static_cast<double>(spots.ColorAt(d, angle).g);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StarSpotsPanorama)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
