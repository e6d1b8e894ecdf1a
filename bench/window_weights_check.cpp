// Every float offset a window can have, through the filter's fast window weights and through
// twelve straightforward kernel evaluations, compared bit for bit. The unit test covers the upper
// half of the range fully and the rest in steps; this covers all of it, once, for the record
// (a few minutes at one thread, so it is run by hand, not by the test suite). Offsets below
// 2^-100 take the straightforward path by construction and are not repeated here.
//
//   window_weights_check [first offset bits (hex)] [last offset bits (hex)]
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bitmap/lanczos.h"

int main(int argc, char** argv) {
    std::uint32_t first = std::bit_cast<std::uint32_t>(0x1p-100f);
    std::uint32_t last = std::bit_cast<std::uint32_t>(1.0f);
    if (argc > 1) {
        first = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 16));
    }
    if (argc > 2) {
        last = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
    }
    std::int64_t offsets = 0, mismatches = 0;
    // Two offsets a window, one in x and one in y: each weight is checked once.
    for (std::uint64_t bits = first; bits <= last; bits += 2) {
        const float fx = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const float fy =
            std::bit_cast<float>(static_cast<std::uint32_t>(bits < last ? bits + 1 : bits));
        float w[12];
        orvel::WindowWeights(fx, fy, w);
        for (int i = 0; i < 6; ++i) {
            const float tap = static_cast<float>(i - 2);
            const bool x_same = std::bit_cast<std::uint32_t>(w[i]) ==
                                std::bit_cast<std::uint32_t>(orvel::LanczosWeight(tap - fx));
            const bool y_same = std::bit_cast<std::uint32_t>(w[6 + i]) ==
                                std::bit_cast<std::uint32_t>(orvel::LanczosWeight(tap - fy));
            if (!x_same || !y_same) {
                if (++mismatches <= 10) {
                    std::printf("offset %a or %a, tap %d: differs\n", static_cast<double>(fx),
                                static_cast<double>(fy), i);
                }
            }
        }
        offsets += bits < last ? 2 : 1;
    }
    std::printf("%lld offsets from %a to %a, %lld windows with a differing weight\n",
                static_cast<long long>(offsets), static_cast<double>(std::bit_cast<float>(first)),
                static_cast<double>(std::bit_cast<float>(last)),
                static_cast<long long>(mismatches));
    return mismatches == 0 ? 0 : 1;
}
