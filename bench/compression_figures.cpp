// The quality figures of compressed cube maps: level 0 of a compressed DDS or KTX2 cube map
// against the uncompressed file of the same sky, both read by the library's cube-map reader.
// 8-bit files: PSNR of R, G and B over the six faces. Float files: the PSNR of the pictures
// tone-mapped at -2, 0 and +2 stops (Reinhard, x / (1 + x), then the sRGB curve, 8-bit), averaged
// in dB. Pillow checks our decoders against its own (tests/imagefile); it decodes BC6H only to
// clamped 8-bit values, so the float figures come through ours.
//
// Usage: compression_figures REFERENCE COMPRESSED
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "imagefile/cube_file.h"
#include "imagefile/image_data.h"

namespace {

using namespace orvel;

bool Load(const char* path, TCubeFaces& faces) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    return LoadCubeFile(data, faces);
}

double Srgb8(double linear) {
    const double v =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return std::round(std::clamp(v, 0.0, 1.0) * 255);
}

double Psnr(double squared, double count) {
    return squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / squared);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: compression_figures REFERENCE COMPRESSED\n");
        return 2;
    }
    TCubeFaces a, b;
    if (!Load(argv[1], a) || !Load(argv[2], b) || a[0].Width != b[0].Width) {
        std::fprintf(stderr, "cannot read both cube maps at one size\n");
        return 1;
    }
    const bool hdr = IsFloatFormat(a[0].Format);
    const std::vector<double> stops = hdr ? std::vector<double>{-2, 0, 2} : std::vector<double>{0};
    double total_db = 0;
    for (const double stop : stops) {
        const double scale = std::exp2(stop);
        double squared = 0, count = 0;
        for (std::size_t face = 0; face < 6; ++face) {
            for (std::int32_t y = 0; y < a[face].Height; ++y) {
                for (std::int32_t x = 0; x < a[face].Width; ++x) {
                    const TColorFPRec p = GetPixelFP(a[face], x, y), q = GetPixelFP(b[face], x, y);
                    const double pc[3] = {p.R, p.G, p.B}, qc[3] = {q.R, q.G, q.B};
                    for (int c = 0; c < 3; ++c) {
                        double u = pc[c], v = qc[c];
                        if (hdr) {
                            u = Srgb8(std::max(0.0, u * scale) / (1 + std::max(0.0, u * scale)));
                            v = Srgb8(std::max(0.0, v * scale) / (1 + std::max(0.0, v * scale)));
                        } else {
                            u = std::round(u * 255);
                            v = std::round(v * 255);
                        }
                        squared += (u - v) * (u - v);
                        count += 1;
                    }
                }
            }
        }
        const double db = Psnr(squared, count);
        if (hdr) {
            std::printf("%+.0f stops: %.2f dB\n", stop, db);
        }
        total_db += db;
    }
    std::printf("PSNR %.2f dB\n", total_db / static_cast<double>(stops.size()));
    return 0;
}
