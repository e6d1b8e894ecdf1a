// The floor of the filter's cost, measured rather than assumed: the same 6 x 6 tap-by-tap
// accumulation as the Lanczos read, on the same picture size and at the same positions as the
// W1 workload (a 4096 x 2048 panorama turned by yaw 30 and pitch 10, sampled for every pixel of
// a 4096 x 2048 sphere map), but with the weights read from a precomputed table and the taps
// read from a float copy of the picture. It runs beside the renderer's own filter over the same
// positions, all on one thread: one position at a time (GetInterpolatedPixel) and in the runs
// the render loop reads (GetInterpolatedPixels), and prints the times and the ratio of the runs'
// time to the floor's.
//
//   floor_kernel <folder holding panorama.png> [repetitions]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "app/orvel.h"
#include "imagefile/image_data.h"
#include "output/output_layer.h"

namespace {

using orvel::TColorFPRec;

constexpr int Phases = 1024;  // table resolution: 1/1024 pixel
constexpr int Taps = 6;

struct TPosition {
    float x, y;
};

// Lanczos-3 weight of a distance, in double: the table's precision is not what is measured.
float TableWeight(double d) {
    const double a = std::fabs(d);
    if (a >= 3.0) {
        return 0.0f;
    }
    if (a == 0.0) {
        return 1.0f;
    }
    const double t = a * 3.14159265358979323846;
    return static_cast<float>(std::sin(t) / t * (std::sin(t / 3.0) / (t / 3.0)));
}

std::uint8_t ToByte(float channel) {
    float rounded = std::nearbyint(channel * 65535.0f);
    rounded = rounded < 0.0f ? 0.0f : rounded > 65535.0f ? 65535.0f : rounded;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(rounded) / 257u);
}

struct TFloorFilter {
    std::int32_t width = 0, height = 0, period = 0;
    std::vector<float> bgra;     // the picture as float B, G, R, A rows
    std::vector<float> weights;  // Phases rows of Taps weights, for taps -2 .. 3

    float* Pixel(std::int32_t x, std::int32_t y) {
        return bgra.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                                 4;
    }

    // The sphere map's wrap: across a pole the row mirrors and the column turns half around.
    void Wrap(std::int32_t& x, std::int32_t& y) const {
        std::int32_t q = y >= 0 ? y / height : -((-y + height - 1) / height);
        std::int32_t r = y - q * height;
        if (q % 2 != 0) {
            r = height - 1 - r;
            x += period / 2;
        }
        y = r;
        x = ((x % period) + period) % period;
    }

    void Read(float fxpos, float fypos, float out[4]) {
        std::int32_t xi = static_cast<std::int32_t>(std::floor(fxpos));
        const std::int32_t yi = static_cast<std::int32_t>(std::floor(fypos));
        const float* wx = &weights[static_cast<std::size_t>(
            static_cast<int>((fxpos - static_cast<float>(xi)) * Phases) % Phases * Taps)];
        const float* wy = &weights[static_cast<std::size_t>(
            static_cast<int>((fypos - static_cast<float>(yi)) * Phases) % Phases * Taps)];
        float acc[4] = {0, 0, 0, 0};
        float sum = 0;
        // Whole turns change no tap: positions past the seam read like those before it.
        xi = ((xi % period) + period) % period;
        const bool inside = xi - 2 >= 0 && xi + 3 < period && yi - 2 >= 0 && yi + 3 < height;
        for (int i = 0; i < Taps; ++i) {
            for (int j = 0; j < Taps; ++j) {
                const float w = wx[i] * wy[j];
                sum += w;
                std::int32_t px = xi - 2 + i;
                std::int32_t py = yi - 2 + j;
                if (!inside) {
                    Wrap(px, py);
                }
                const float* p = Pixel(px, py);
                for (int c = 0; c < 4; ++c) {
                    acc[c] = p[c] * w + acc[c];
                }
            }
        }
        const float r = 1.0f / sum;
        for (int c = 0; c < 4; ++c) {
            out[c] = acc[c] * r;
        }
    }
};

// CPU time of the calling thread: the machine may be shared, and a one-thread comparison should
// not depend on what else runs.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor_kernel <folder holding panorama.png> [repetitions]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    try {
        std::ostringstream log;
        const std::string definition =
            "[project]\noutput=w1\n"
            "[w1]\ntype=sphere_map\nsphere_width=4096\nheight=2048\nlayers=pano\n"
            "[pano]\ntype=sphere_map\nbitmap=" +
            dir + "/panorama.png\nyaw=30\npitch=10\n";
        auto project = orvel::TOrvel::FromText(definition, log, true);
        const orvel::TAbstractOutputLayer& output = *project->Outputs().at(0);
        const auto* layer =
            dynamic_cast<const orvel::TAbstractBitmapLayer*>(output.LayerList().at(0));
        if (layer == nullptr) {
            std::fprintf(stderr, "floor_kernel: the panorama layer was not built\n");
            return 1;
        }
        const orvel::TImageData& picture = layer->Image();
        const std::int32_t out_w = output.Image().Width;
        const std::int32_t out_h = output.Image().Height;

        // W1's positions, from the renderer's own projections.
        std::vector<TPosition> positions;
        positions.reserve(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h));
        for (std::int32_t y = 0; y < out_h; ++y) {
            for (std::int32_t x = 0; x < out_w; ++x) {
                orvel::TVector3f v;
                output.BitmapToProjectVector(static_cast<float>(x), static_cast<float>(y), v);
                TPosition p{0, 0};
                layer->UnprojectVectorToBitmap(v * layer->Matrix(), p.x, p.y);
                positions.push_back(p);
            }
        }

        TFloorFilter floor;
        floor.width = picture.Width;
        floor.height = picture.Height;
        floor.period = picture.Width - 1;  // a closed panorama: the last column repeats the first
        floor.bgra.resize(static_cast<std::size_t>(picture.Width) *
                          static_cast<std::size_t>(picture.Height) * 4);
        for (std::int32_t y = 0; y < picture.Height; ++y) {
            for (std::int32_t x = 0; x < picture.Width; ++x) {
                const TColorFPRec c = orvel::GetPixelFP(picture, x, y);
                float* p = floor.Pixel(x, y);
                p[0] = c.B;
                p[1] = c.G;
                p[2] = c.R;
                p[3] = c.A;
            }
        }
        floor.weights.resize(Phases * Taps);
        for (int phase = 0; phase < Phases; ++phase) {
            for (int i = 0; i < Taps; ++i) {
                floor.weights[static_cast<std::size_t>(phase * Taps + i)] =
                    TableWeight(static_cast<double>(i - 2) - phase / static_cast<double>(Phases));
            }
        }

        std::vector<std::uint8_t> bytes(positions.size() * 3);
        orvel::TImageData target;
        orvel::NewImage(out_w, out_h, orvel::TImageFormat::ifR8G8B8, target);
        double best_floor = 1e30, best_single = 1e30, best_ours = 1e30;
        for (int r = 0; r < repetitions; ++r) {
            double start = ThreadSeconds();
            for (std::size_t i = 0; i < positions.size(); ++i) {
                float c[4];
                floor.Read(positions[i].x, positions[i].y, c);
                bytes[i * 3] = ToByte(c[0]);
                bytes[i * 3 + 1] = ToByte(c[1]);
                bytes[i * 3 + 2] = ToByte(c[2]);
            }
            best_floor = std::min(best_floor, ThreadSeconds() - start);

            // Ours one position at a time, as a single read (supersampling) gets it...
            start = ThreadSeconds();
            std::size_t i = 0;
            for (std::int32_t y = 0; y < out_h; ++y) {
                for (std::int32_t x = 0; x < out_w; ++x, ++i) {
                    TColorFPRec c;
                    layer->GetInterpolatedPixel(positions[i].x, positions[i].y, c);
                    orvel::SetPixelFP(target, x, y, c);
                }
            }
            best_single = std::min(best_single, ThreadSeconds() - start);

            // ...and in the runs the render loop hands it.
            start = ThreadSeconds();
            i = 0;
            float xs[orvel::SampleRunLength];
            float ys[orvel::SampleRunLength];
            bool inside[orvel::SampleRunLength];
            TColorFPRec colors[orvel::SampleRunLength];
            for (std::int32_t y = 0; y < out_h; ++y) {
                for (std::int32_t x0 = 0; x0 < out_w; x0 += orvel::SampleRunLength) {
                    const std::int32_t count = std::min(orvel::SampleRunLength, out_w - x0);
                    for (std::int32_t k = 0; k < count; ++k, ++i) {
                        xs[k] = positions[i].x;
                        ys[k] = positions[i].y;
                        inside[k] = true;
                    }
                    layer->GetInterpolatedPixels(xs, ys, inside, count, colors);
                    for (std::int32_t k = 0; k < count; ++k) {
                        orvel::SetPixelFP(target, x0 + k, y, colors[k]);
                    }
                }
            }
            best_ours = std::min(best_ours, ThreadSeconds() - start);
        }
        const double n = static_cast<double>(positions.size());
        std::printf("samples %zu (W1 positions, one thread, CPU time, best of %d)\n",
                    positions.size(), repetitions);
        std::printf("floor_ns_per_sample %.1f\n", best_floor / n * 1e9);
        std::printf("ours_single_ns_per_sample %.1f\n", best_single / n * 1e9);
        std::printf("ours_ns_per_sample %.1f (in runs of %d)\n", best_ours / n * 1e9,
                    orvel::SampleRunLength);
        std::printf("ours_over_floor %.2f\n", best_ours / best_floor);
        // Keeps the floor's stores observable so the loop is not optimised away.
        unsigned checksum = 0;
        for (std::uint8_t b : bytes) {
            checksum = checksum * 31u + b;
        }
        std::printf("floor_checksum %08x\n", checksum);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor_kernel: %s\n", e.what());
        return 1;
    }
    return 0;
}
