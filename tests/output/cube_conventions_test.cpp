// The two cube outputs against each other, as docs/definition.md tabulates them for engines: the
// q3_cube_map faces are the cube_map faces of forward=-z, the top and bottom ones turned, and the
// mirror images of the faces of forward=+z. The faces space their pixels differently, so they are
// compared by what they show: a smooth sky makes the right face differ little and every other
// face or turn differ much more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::BuildProject;

constexpr std::int32_t N = 32;

// A smooth panorama that differs in every direction, written once per test process.
const std::string& Panorama() {
    static const std::string file = [] {
        const fs::path folder =
            fs::path(testing::TempDir()) / ("orvel_cube_conventions_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        TImageData picture;
        if (!NewImage(256, 128, TImageFormat::ifA32B32G32R32F, picture)) {
            return std::string();
        }
        for (std::int32_t y = 0; y < picture.Height; ++y) {
            for (std::int32_t x = 0; x < picture.Width; ++x) {
                const double yaw = (x + 0.5) / picture.Width * 2 * Pi;
                const double polar = (y + 0.5) / picture.Height * Pi;
                const double dx = std::sin(polar) * std::sin(yaw);
                const double dy = std::cos(polar);
                const double dz = std::sin(polar) * std::cos(yaw);
                SetPixelFP(picture, x, y,
                           {.B = static_cast<float>((std::cos(2 * dx * dz + dy) + 1) / 2),
                            .G = static_cast<float>((std::sin(2 * dy + 3 * dz) + 1) / 2),
                            .R = static_cast<float>((std::sin(3 * dx + 1) + 1) / 2),
                            .A = 1});
            }
        }
        const std::string path = (folder / "panorama.pfm").string();
        return SaveImageToFile(path, picture) ? path : std::string();
    }();
    return file;
}

// How a cube_map face is laid onto a q3_cube_map face: the source pixel of result pixel (x, y).
enum class TLay {
    Same,
    Clockwise,
    Counterclockwise,
    Mirror,
    MirrorCounterclockwise,
    MirrorClockwise
};

TColorFPRec LaidPixel(const TImageData& face, TLay lay, std::int32_t x, std::int32_t y) {
    const std::int32_t m = N - 1;
    switch (lay) {
        case TLay::Same:
            return GetPixelFP(face, x, y);
        case TLay::Clockwise:  // the top row becomes the right column
            return GetPixelFP(face, y, m - x);
        case TLay::Counterclockwise:  // the top row becomes the left column
            return GetPixelFP(face, m - y, x);
        case TLay::Mirror:
            return GetPixelFP(face, m - x, y);
        case TLay::MirrorCounterclockwise:
            return GetPixelFP(face, y, x);
        case TLay::MirrorClockwise:
            return GetPixelFP(face, m - y, m - x);
    }
    return {};
}

double MeanDifference(const TImageData& q3, const TImageData& face, TLay lay) {
    double sum = 0;
    for (std::int32_t y = 0; y < N; ++y) {
        for (std::int32_t x = 0; x < N; ++x) {
            const TColorFPRec a = GetPixelFP(q3, x, y);
            const TColorFPRec b = LaidPixel(face, lay, x, y);
            sum += std::fabs(static_cast<double>(a.R) - static_cast<double>(b.R)) +
                   std::fabs(static_cast<double>(a.G) - static_cast<double>(b.G)) +
                   std::fabs(static_cast<double>(a.B) - static_cast<double>(b.B));
        }
    }
    return sum / (3.0 * N * N);
}

TEST(CubeConventions, Q3FacesAreTheApiFacesAsDocumented) {
    ASSERT_FALSE(Panorama().empty());
    std::ostringstream log;
    auto orvel = BuildProject(
        "[project]\noutput=q, minus, plus\n"
        "[q]\ntype=q3_cube_map\nhdr=1\nheight=32\nlayers=p\n"
        "[minus]\ntype=cube_map\nhdr=1\nheight=32\nlayers=p\n"
        "[plus]\ntype=cube_map\nhdr=1\nheight=32\nforward=+z\nlayers=p\n"
        "[p]\ntype=sphere_map\nbitmap=" +
            Panorama() + "\n",
        log);
    ASSERT_EQ(orvel->Outputs().size(), 18u);
    for (const auto& output : orvel->Outputs()) {
        output->Iterate();
    }
    const auto face = [&](std::size_t i) -> const TImageData& {
        return orvel->Outputs()[i]->Image();
    };
    // q3 faces ft, lf, rt, bk, up, dn are outputs 0 to 5; cube_map faces +X, -X, +Y, -Y, +Z, -Z
    // are 6 to 11 (forward=-z) and 12 to 17 (forward=+z).
    struct TRow {
        const char* q3;
        std::size_t minus;
        TLay minus_lay;
        std::size_t plus;
        TLay plus_lay;
    };
    const TRow rows[] = {
        {"ft", 5, TLay::Same, 4, TLay::Mirror},
        {"lf", 1, TLay::Same, 1, TLay::Mirror},
        {"rt", 0, TLay::Same, 0, TLay::Mirror},
        {"bk", 4, TLay::Same, 5, TLay::Mirror},
        {"up", 2, TLay::Clockwise, 2, TLay::MirrorCounterclockwise},
        {"dn", 3, TLay::Counterclockwise, 3, TLay::MirrorClockwise},
    };
    constexpr TLay AllLays[] = {TLay::Same,
                                TLay::Clockwise,
                                TLay::Counterclockwise,
                                TLay::Mirror,
                                TLay::MirrorCounterclockwise,
                                TLay::MirrorClockwise};
    for (std::size_t q = 0; q < 6; ++q) {
        const TRow& row = rows[q];
        SCOPED_TRACE(row.q3);
        for (const bool plus : {false, true}) {
            SCOPED_TRACE(plus ? "forward=+z" : "forward=-z");
            const std::size_t first = plus ? 12 : 6;
            const std::size_t match = first + (plus ? row.plus : row.minus);
            const TLay lay = plus ? row.plus_lay : row.minus_lay;
            const double documented = MeanDifference(face(q), face(match), lay);
            EXPECT_LT(documented, 0.03);
            // Every other face and every other way of laying it is far off.
            for (std::size_t f = first; f < first + 6; ++f) {
                for (const TLay other : AllLays) {
                    if (f == match && other == lay) {
                        continue;
                    }
                    EXPECT_GT(MeanDifference(face(q), face(f), other), 2 * documented)
                        << "face " << f - first << " laid " << static_cast<int>(other);
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvel
