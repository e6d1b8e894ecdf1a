// The BC7 encoder searches modes 1, 3, 5 and 6 (the modes that suit opaque and soft-alpha
// colour gradients such as skies); the decoder reads all eight modes.
#include "imagefile/bc7.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace orvel {

namespace {

// Subset masks of the 64 two-region partitions: bit i set puts texel i (row order) in subset 1.
constexpr std::uint16_t Partitions2[64] = {
    0xcccc, 0x8888, 0xeeee, 0xecc8, 0xc880, 0xfeec, 0xfec8, 0xec80, 0xc800, 0xffec, 0xfe80,
    0xe800, 0xffe8, 0xff00, 0xfff0, 0xf000, 0xf710, 0x008e, 0x7100, 0x08ce, 0x008c, 0x7310,
    0x3100, 0x8cce, 0x088c, 0x3110, 0x6666, 0x366c, 0x17e8, 0x0ff0, 0x718e, 0x399c, 0xaaaa,
    0xf0f0, 0x5a5a, 0x33cc, 0x3c3c, 0x55aa, 0x9696, 0xa55a, 0x73ce, 0x13c8, 0x324c, 0x3bdc,
    0x6996, 0xc33c, 0x9966, 0x0660, 0x0272, 0x04e4, 0x4e40, 0x2720, 0xc936, 0x936c, 0x39c6,
    0x639c, 0x9336, 0x9cc6, 0x817e, 0xe718, 0xccf0, 0x0fcc, 0x7744, 0xee22};

// The three-region partitions, two bits per texel (texel 0 in the lowest bits).
constexpr std::uint8_t Partitions3[64][16] = {{0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2},
                                              {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
                                              {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1},
                                              {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2},
                                              {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
                                              {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
                                              {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
                                              {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
                                              {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
                                              {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
                                              {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2},
                                              {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
                                              {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2},
                                              {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
                                              {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2},
                                              {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
                                              {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2},
                                              {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
                                              {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2},
                                              {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
                                              {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2},
                                              {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
                                              {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0},
                                              {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
                                              {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0},
                                              {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
                                              {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2},
                                              {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
                                              {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1},
                                              {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
                                              {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2},
                                              {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
                                              {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2},
                                              {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
                                              {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0},
                                              {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
                                              {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0},
                                              {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
                                              {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1},
                                              {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1},
                                              {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
                                              {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1},
                                              {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
                                              {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1},
                                              {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
                                              {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2},
                                              {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
                                              {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2},
                                              {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
                                              {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2},
                                              {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
                                              {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
                                              {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2},
                                              {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
                                              {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
                                              {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1},
                                              {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
                                              {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
                                              {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0}};

// The texel of subset 1 (two regions) or subsets 1 and 2 (three) whose index has no top bit.
constexpr std::uint8_t Anchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
// Anchors of the second and third subsets of the three-region partitions. Only the decoder's
// IsAnchor reads them, since the encoder writes only modes 1, 3, 5 and 6.
constexpr std::uint8_t Anchor3Second[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3};
constexpr std::uint8_t Anchor3Third[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Interpolation weights out of 64 for 2, 3 and 4-bit indices.
constexpr std::uint8_t Weights2[4] = {0, 21, 43, 64};
// In each table, entry k and entry (last minus k) sum to 64, e.g. 21 + 43. Reversing the indices
// while swapping the endpoints therefore decodes the same.
constexpr std::uint8_t Weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t Weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Any width other than 2 or 3 selects the 4-bit table.
const std::uint8_t* WeightsFor(std::int32_t bits) {
    return bits == 2 ? Weights2 : bits == 3 ? Weights3 : Weights4;
}

// A rounded blend out of 64: weight 0 gives e0 exactly and 64 gives e1. E.g. e0 = 0, e1 = 255,
// weight 21: (5355 + 32) >> 6 = 84.
std::int32_t Interpolate(std::int32_t e0, std::int32_t e1, std::int32_t weight) {
    return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
}

// How a mode stores p-bits: none, one per endpoint, or one shared by both endpoints of a subset.
enum class TPBits : std::int32_t { pbNone = 0, pbEndpoint = 1, pbShared = 2 };

// The per-mode widths the decoder reads in order: the mode marker, then the partition, rotation
// and selector fields, the endpoints, the p-bits and the index sets.
struct TMode {
    std::int32_t subsets, partition_bits, rotation_bits, selector_bits;
    std::int32_t color_bits, alpha_bits;  // alpha_bits 0: opaque
    TPBits pbits;
    std::int32_t index_bits, index2_bits;  // index2_bits 0: one set of indices
};

// Indexed by mode number: a block of mode k starts with k zero bits and then a one bit.
constexpr TMode Modes[8] = {
    {3, 4, 0, 0, 4, 0, TPBits::pbEndpoint, 3, 0}, {2, 6, 0, 0, 6, 0, TPBits::pbShared, 3, 0},
    {3, 6, 0, 0, 5, 0, TPBits::pbNone, 2, 0},     {2, 6, 0, 0, 7, 0, TPBits::pbEndpoint, 2, 0},
    {1, 0, 2, 1, 5, 6, TPBits::pbNone, 2, 3},     {1, 0, 2, 0, 7, 8, TPBits::pbNone, 2, 2},
    {1, 0, 0, 0, 7, 7, TPBits::pbEndpoint, 4, 0}, {2, 6, 0, 0, 5, 5, TPBits::pbEndpoint, 2, 0}};

// Reads bits lowest first, like the BC6H reader: bit at_ comes from byte at_ / 8 at position at_ %
// 8, and each Read continues where the last one stopped.
class TBitReader {
public:
    explicit TBitReader(const std::uint8_t block[16]) { std::memcpy(bytes_, block, 16); }
    std::int32_t Read(std::int32_t bits) {
        std::int32_t value = 0;
        for (std::int32_t i = 0; i < bits; ++i, ++at_) {
            value |= ((bytes_[at_ >> 3] >> (at_ & 7)) & 1) << i;
        }
        return value;
    }

private:
    std::uint8_t bytes_[16];
    std::int32_t at_ = 0;
};

// Clears the block on construction because Write only ORs bits in; values wider than the requested
// bits are truncated.
class TBitWriter {
public:
    explicit TBitWriter(std::uint8_t block[16]) : bytes_(block) { std::memset(block, 0, 16); }
    void Write(std::int32_t value, std::int32_t bits) {
        for (std::int32_t i = 0; i < bits; ++i, ++at_) {
            bytes_[at_ >> 3] =
                static_cast<std::uint8_t>(bytes_[at_ >> 3] | ((value >> i) & 1) << (at_ & 7));
        }
    }

private:
    std::uint8_t* bytes_;
    std::int32_t at_ = 0;
};

// Subset of a texel in row order: two-region partitions read the mask's bit for that texel,
// three-region ones the table entry, and one-region modes always give 0.
std::int32_t SubsetOf(std::int32_t subsets, std::int32_t partition, std::int32_t texel) {
    if (subsets == 2) {
        return (Partitions2[partition] >> texel) & 1;
    }
    if (subsets == 3) {
        return Partitions3[partition][texel];
    }
    return 0;
}

// Texel 0 anchors subset 0 in every mode, and two- and three-region modes add the table's anchors.
// The encoder makes an anchor's top index bit clear, so that bit is not stored.
bool IsAnchor(std::int32_t subsets, std::int32_t partition, std::int32_t texel) {
    if (texel == 0) {
        return true;
    }
    if (subsets == 2) {
        return texel == Anchor2[partition];
    }
    if (subsets == 3) {
        return texel == Anchor3Second[partition] || texel == Anchor3Third[partition];
    }
    return false;
}

// An n-bit field widened to 8 bits by repeating its top bits.
std::int32_t Widen(std::int32_t value, std::int32_t bits) {
    // E.g. bits = 5, value 31: (31 << 3) | (31 >> 2) = 255; bits = 7, value 64: 128 | 1 = 129.
    // Every width the mode table and the encoder pass is at least 5, which keeps the shift 2 *
    // bits - 8 non-negative.
    return bits >= 8 ? value : (value << (8 - bits)) | (value >> (2 * bits - 8));
}

// ---- Encoder ----

using TTexels = std::array<std::array<std::int32_t, 4>, 16>;

// One region's endpoints as stored (colour_bits or alpha_bits wide), their p-bits and the
// indices of its texels.
struct TFit {
    // Stored endpoints per channel. A form with fewer channels leaves the rest at 0, and mode 5's
    // alpha fit keeps its values in channel 0.
    std::int32_t q[2][4] = {};
    // The p-bits of the two endpoints; both stay 0 for forms without p-bits.
    std::int32_t p[2] = {};
    // Starts at the largest value, so the first trial always replaces a fresh TFit.
    std::uint64_t error = ~std::uint64_t{0};
};

// What one region fit works on: which texel channels, how wide the stored endpoints are, how
// p-bits are shared and how many index bits each texel gets.
struct TFitForm {
    std::int32_t first, channels;  // channels first .. first + channels - 1
    std::int32_t bits;
    TPBits pbits;
    std::int32_t index_bits;
    bool force_pbit_one;  // an opaque block in a mode whose alpha shares the p-bit
};

// The 8-bit value the decoder rebuilds from stored q and p-bit p. With p-bits, p is appended as
// the lowest bit before widening; e.g. a 7-bit q = 127 gives 255 with p = 1 and 254 with p = 0.
std::int32_t Full(const TFitForm& form, std::int32_t q, std::int32_t p) {
    return form.pbits == TPBits::pbNone ? Widen(q, form.bits) : Widen(q << 1 | p, form.bits + 1);
}

// The stored value whose widened value lies nearest to v.
std::int32_t Quantize(const TFitForm& form, float v, std::int32_t p) {
    // n counts the p-bit too, because the p-bit is the low bit of the value that gets widened.
    const std::int32_t n = form.bits + (form.pbits == TPBits::pbNone ? 0 : 1);
    const float scaled = v / 255.0f * static_cast<float>((1 << n) - 1);
    // The estimate rounds v into n bits. With the p-bit fixed, removing it and halving gives the
    // stored part; for guess 0 and p = 1 this gives -1, which the clamp below raises to 0.
    std::int32_t guess = static_cast<std::int32_t>(std::lround(scaled));
    if (form.pbits != TPBits::pbNone) {
        guess = (guess - p) >> 1;
    }
    const std::int32_t top = (1 << form.bits) - 1;
    std::int32_t best = 0;
    float best_distance = 1e30f;
    // Checking one step either side, clamped to the stored range, corrects for the approximation
    // against Widen's repeated top bits; ties keep the lower value.
    for (std::int32_t q = guess - 1; q <= guess + 1; ++q) {
        const std::int32_t c = std::clamp(q, 0, top);
        const float d = std::fabs(static_cast<float>(Full(form, c, p)) - v);
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    return best;
}

// Indices for the region's texels against the palette of `fit`, and the squared error.
std::uint64_t AssignIndices(const TTexels& texels, const std::int32_t* members, std::int32_t count,
                            const TFitForm& form, const TFit& fit, std::uint8_t* indices) {
    // Palette entries and texels are compared in 8-bit units over the form's channels only.
    // Indices are stored per member, in the order of members and not per texel.
    const std::int32_t entries = 1 << form.index_bits;
    const std::uint8_t* weights = WeightsFor(form.index_bits);
    std::int32_t palette[16][4];
    for (std::int32_t c = 0; c < form.channels; ++c) {
        const std::int32_t e0 = Full(form, fit.q[0][c], fit.p[0]);
        const std::int32_t e1 = Full(form, fit.q[1][c], fit.p[1]);
        for (std::int32_t k = 0; k < entries; ++k) {
            palette[k][c] = Interpolate(e0, e1, weights[k]);
        }
    }
    std::uint64_t total = 0;
    for (std::int32_t m = 0; m < count; ++m) {
        const auto& texel = texels[static_cast<std::size_t>(members[m])];
        std::int32_t best = 0;
        // 1 << 30 is above any possible error: four channels of 255 squared sum to 260100.
        std::int32_t best_error = 1 << 30;
        for (std::int32_t k = 0; k < entries; ++k) {
            std::int32_t error = 0;
            for (std::int32_t c = 0; c < form.channels; ++c) {
                const std::int32_t d =
                    palette[k][c] - texel[static_cast<std::size_t>(form.first + c)];
                error += d * d;
            }
            if (error < best_error) {
                best_error = error;
                best = k;
            }
        }
        // The strict comparison keeps the lower index on ties.
        indices[m] = static_cast<std::uint8_t>(best);
        total += static_cast<std::uint64_t>(best_error);
    }
    return total;
}

// Stores float endpoints under every p-bit choice the mode allows and keeps the best.
void TryEndpoints(const TTexels& texels, const std::int32_t* members, std::int32_t count,
                  const TFitForm& form, const float e[2][4], TFit& best,
                  std::uint8_t* best_indices) {
    // The p-bit choices: four for independent p-bits (both bits of choice), two for a shared bit,
    // and one when there are none (p stays 0).
    std::int32_t choices = form.pbits == TPBits::pbEndpoint ? 4
                           : form.pbits == TPBits::pbShared ? 2
                                                            : 1;
    std::uint8_t indices[16];
    for (std::int32_t choice = 0; choice < choices; ++choice) {
        TFit fit;
        fit.p[0] = choice & 1;
        fit.p[1] = form.pbits == TPBits::pbShared ? fit.p[0] : (choice >> 1) & 1;
        // For opaque mode 6, only the choice with both p-bits set is tried. Only then can 7-bit
        // alpha reach 255 (q = 127, p = 1); with p = 0 the top is 254.
        if (form.force_pbit_one && (fit.p[0] != 1 || fit.p[1] != 1)) {
            continue;
        }
        // The endpoint channels are rounded independently for each p-bit choice, and each choice
        // is then judged by its real index error.
        for (std::int32_t c = 0; c < form.channels; ++c) {
            fit.q[0][c] = Quantize(form, e[0][c], fit.p[0]);
            fit.q[1][c] = Quantize(form, e[1][c], fit.p[1]);
        }
        fit.error = AssignIndices(texels, members, count, form, fit, indices);
        // Indices are copied only when the fit wins, so best_indices always belongs to best.
        if (fit.error < best.error) {
            best = fit;
            std::memcpy(best_indices, indices, static_cast<std::size_t>(count));
        }
    }
}

// Moves each stored endpoint channel one step either way while that lowers the error: finds
// what rounding each endpoint alone misses, such as two endpoints on either side of a colour
// that neither can hold.
void RefineBySteps(const TTexels& texels, const std::int32_t* members, std::int32_t count,
                   const TFitForm& form, TFit& best, std::uint8_t* best_indices) {
    // Steps that leave 0..top are skipped, and the p-bits are never changed here.
    const std::int32_t top = (1 << form.bits) - 1;
    std::uint8_t indices[16];
    // At most four passes. Each pass tries every endpoint channel both ways, with each trial
    // starting from the current best, and the search stops when a pass finds nothing or the error
    // reaches 0.
    for (std::int32_t pass = 0; pass < 4 && best.error > 0; ++pass) {
        bool improved = false;
        for (std::int32_t e = 0; e < 2; ++e) {
            for (std::int32_t c = 0; c < form.channels; ++c) {
                for (const std::int32_t step : {-1, 1}) {
                    TFit trial = best;
                    trial.q[e][c] = best.q[e][c] + step;
                    if (trial.q[e][c] < 0 || trial.q[e][c] > top) {
                        continue;
                    }
                    trial.error = AssignIndices(texels, members, count, form, trial, indices);
                    if (trial.error < best.error) {
                        best = trial;
                        std::memcpy(best_indices, indices, static_cast<std::size_t>(count));
                        improved = true;
                    }
                }
            }
        }
        if (!improved) {
            break;
        }
    }
}

// Fits one region: endpoints on the principal axis of its texels, then refined by least
// squares against the indices they give.
TFit FitRegion(const TTexels& texels, const std::int32_t* members, std::int32_t count,
               const TFitForm& form, TBlockQuality quality, std::uint8_t* indices) {
    // n is the number of channels the form fits; count must be at least one, since the mean
    // divides by it.
    const std::int32_t n = form.channels;
    float mean[4] = {};
    for (std::int32_t m = 0; m < count; ++m) {
        for (std::int32_t c = 0; c < n; ++c) {
            mean[c] += static_cast<float>(texels[static_cast<std::size_t>(members[m])]
                                                [static_cast<std::size_t>(form.first + c)]);
        }
    }
    for (std::int32_t c = 0; c < n; ++c) {
        mean[c] /= static_cast<float>(count);
    }
    float cov[4][4] = {};
    float low[4], high[4];
    for (std::int32_t c = 0; c < n; ++c) {
        // The ranges start inverted within 0..255, so the first member sets them.
        low[c] = 255;
        high[c] = 0;
    }
    for (std::int32_t m = 0; m < count; ++m) {
        float d[4];
        for (std::int32_t c = 0; c < n; ++c) {
            const float v = static_cast<float>(texels[static_cast<std::size_t>(members[m])]
                                                     [static_cast<std::size_t>(form.first + c)]);
            d[c] = v - mean[c];
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
        for (std::int32_t a = 0; a < n; ++a) {
            for (std::int32_t b = 0; b < n; ++b) {
                cov[a][b] += d[a] * d[b];
            }
        }
    }
    float axis[4];
    for (std::int32_t c = 0; c < n; ++c) {
        // Channel ranges plus 1e-3 start the power iteration with a non-zero vector, even for a
        // flat region.
        axis[c] = high[c] - low[c] + 1e-3f;
    }
    // Power iteration on the unscaled covariance, normalised by the largest component; a zero
    // covariance stops it and leaves the start vector.
    for (std::int32_t iteration = 0; iteration < 8; ++iteration) {
        float next[4] = {};
        float length = 0;
        for (std::int32_t a = 0; a < n; ++a) {
            for (std::int32_t b = 0; b < n; ++b) {
                next[a] += cov[a][b] * axis[b];
            }
            length = std::max(length, std::fabs(next[a]));
        }
        if (length <= 0) {
            break;
        }
        for (std::int32_t c = 0; c < n; ++c) {
            axis[c] = next[c] / length;
        }
    }
    float norm = 0;
    for (std::int32_t c = 0; c < n; ++c) {
        norm += axis[c] * axis[c];
    }
    norm = norm > 0 ? 1.0f / std::sqrt(norm) : 0.0f;
    // Both limits start at the mean's projection, 0, so the endpoints span from the lowest to the
    // highest member along the axis; a flat region puts both endpoints at the mean.
    float t_low = 0, t_high = 0;
    for (std::int32_t m = 0; m < count; ++m) {
        float t = 0;
        for (std::int32_t c = 0; c < n; ++c) {
            t += (static_cast<float>(texels[static_cast<std::size_t>(members[m])]
                                           [static_cast<std::size_t>(form.first + c)]) -
                  mean[c]) *
                 axis[c] * norm;
        }
        t_low = std::min(t_low, t);
        t_high = std::max(t_high, t);
    }
    float e[2][4];
    for (std::int32_t c = 0; c < n; ++c) {
        e[0][c] = std::clamp(mean[c] + t_low * axis[c] * norm, 0.0f, 255.0f);
        e[1][c] = std::clamp(mean[c] + t_high * axis[c] * norm, 0.0f, 255.0f);
    }
    TFit best;
    // The first stored fit comes from the axis endpoints, and indices now holds its per-member
    // indices.
    TryEndpoints(texels, members, count, form, e, best, indices);

    // Least squares: with the indices fixed, the endpoints that minimise the squared error.
    const std::int32_t rounds = quality == TBlockQuality::bqFast     ? 1
                                : quality == TBlockQuality::bqNormal ? 2
                                                                     : 4;
    const std::uint8_t* weights = WeightsFor(form.index_bits);
    // Each round solves for the float endpoints that minimise the error under the current best
    // indices, stores them again under every p-bit choice, and stops once that no longer lowers
    // the error.
    for (std::int32_t round = 0; round < rounds && best.error > 0; ++round) {
        float aa = 0, ab = 0, bb = 0;
        float ax[4] = {}, bx[4] = {};
        for (std::int32_t m = 0; m < count; ++m) {
            // u weighs e0 and w weighs e1 in the decoder's blend, so these sums form the normal
            // equations of x = u * e0 + w * e1.
            const float w = static_cast<float>(weights[indices[m]]) / 64.0f;
            const float u = 1 - w;
            aa += u * u;
            ab += u * w;
            bb += w * w;
            for (std::int32_t c = 0; c < n; ++c) {
                const float x =
                    static_cast<float>(texels[static_cast<std::size_t>(members[m])]
                                             [static_cast<std::size_t>(form.first + c)]);
                ax[c] += u * x;
                bx[c] += w * x;
            }
        }
        const float det = aa * bb - ab * ab;
        // A near-zero determinant means all members share one weight; the fit so far is kept.
        if (std::fabs(det) < 1e-6f) {
            break;
        }
        for (std::int32_t c = 0; c < n; ++c) {
            e[0][c] = std::clamp((ax[c] * bb - bx[c] * ab) / det, 0.0f, 255.0f);
            e[1][c] = std::clamp((bx[c] * aa - ax[c] * ab) / det, 0.0f, 255.0f);
        }
        const std::uint64_t before = best.error;
        TryEndpoints(texels, members, count, form, e, best, indices);
        // TryEndpoints replaces best only when the error drops, so no gain leaves the indices
        // unchanged and another round would repeat the same solve.
        if (best.error >= before) {
            break;
        }
    }
    // Only best quality runs the step search.
    if (quality == TBlockQuality::bqBest) {
        RefineBySteps(texels, members, count, form, best, indices);
    }
    return best;
}

// Makes the anchor texel's index fit in one bit less by swapping the region's endpoints.
void FixAnchor(TFit& fit, std::uint8_t* indices, std::int32_t count, std::int32_t anchor_member,
               std::int32_t index_bits) {
    const std::int32_t top = (1 << index_bits) - 1;
    // With index_bits = 3, top is 7 and top / 2 is 3, so an anchor index of 5 becomes 2 after the
    // swap and fits in two bits.
    if (indices[anchor_member] <= top / 2) {
        return;
    }
    // All four channels and both p-bits are swapped; unused channels are 0 and stay unaffected.
    for (std::int32_t c = 0; c < 4; ++c) {
        std::swap(fit.q[0][c], fit.q[1][c]);
    }
    std::swap(fit.p[0], fit.p[1]);
    // Every member's index is reversed, so each texel still decodes to the same colour, because
    // the weight tables are symmetric.
    for (std::int32_t m = 0; m < count; ++m) {
        indices[m] = static_cast<std::uint8_t>(top - indices[m]);
    }
}

// The best block so far. The error starts at the largest value, so the first encoder that reaches
// writing replaces it.
struct TCandidate {
    std::uint64_t error = ~std::uint64_t{0};
    std::uint8_t block[16] = {};
};

// Modes 1 and 3 store no alpha and decode it as 255, so each texel's alpha distance from 255 is
// charged to them. The caller tries them only on opaque blocks, where this is 0.
std::uint64_t AlphaError(const TTexels& texels) {
    std::uint64_t error = 0;
    for (const auto& t : texels) {
        const std::int32_t d = 255 - t[3];
        error += static_cast<std::uint64_t>(d * d);
    }
    return error;
}

// Modes 1 and 3: two regions of opaque colour over `partition`.
void EncodeTwoRegions(const TTexels& texels, std::int32_t mode, std::int32_t partition,
                      TBlockQuality quality, TCandidate& best) {
    const TMode& info = Modes[mode];
    // RGB only, at the mode's colour width, p-bit sharing and index width.
    const TFitForm form{0, 3, info.color_bits, info.pbits, info.index_bits, false};
    std::int32_t members[2][16];
    std::int32_t counts[2] = {0, 0};
    // Members are collected in ascending texel order, so member 0 of subset 0 is its lowest texel.
    for (std::int32_t i = 0; i < 16; ++i) {
        const std::int32_t s = SubsetOf(2, partition, i);
        members[s][counts[s]++] = i;
    }
    TFit fits[2];
    std::uint8_t indices[2][16];
    std::uint64_t error = AlphaError(texels);
    // The running error includes alpha and is compared after each region, so a losing partition
    // stops before the second fit.
    for (std::int32_t s = 0; s < 2; ++s) {
        fits[s] = FitRegion(texels, members[s], counts[s], form, quality, indices[s]);
        error += fits[s].error;
        if (error >= best.error) {
            return;
        }
    }
    // Texel 0 leads subset 0; subset 1's anchor is the table's.
    FixAnchor(fits[0], indices[0], counts[0], 0, info.index_bits);
    // Subset 1's anchor is looked up among its members, because FixAnchor takes the member
    // position and not the texel number.
    const std::int32_t anchor = Anchor2[partition];
    for (std::int32_t m = 0; m < counts[1]; ++m) {
        if (members[1][m] == anchor) {
            FixAnchor(fits[1], indices[1], counts[1], m, info.index_bits);
        }
    }
    // Per-member indices are scattered back into texel order for writing.
    std::uint8_t texel_index[16];
    for (std::int32_t s = 0; s < 2; ++s) {
        for (std::int32_t m = 0; m < counts[s]; ++m) {
            texel_index[members[s][m]] = indices[s][m];
        }
    }
    best.error = error;
    TBitWriter out(best.block);
    // The mode marker sets bit `mode` after `mode` zeros; e.g. mode 3 writes 0b1000 in four bits.
    out.Write(1 << mode, mode + 1);
    out.Write(partition, 6);
    // Endpoints are written channel by channel, each channel holding both endpoints of subset 0
    // and then of subset 1, the order the decoder reads.
    for (std::int32_t c = 0; c < 3; ++c) {
        for (std::int32_t s = 0; s < 2; ++s) {
            out.Write(fits[s].q[0][c], info.color_bits);
            out.Write(fits[s].q[1][c], info.color_bits);
        }
    }
    // Mode 1 writes one shared p-bit per subset and mode 3 one per endpoint; the decoder reads
    // them in the same order.
    for (std::int32_t s = 0; s < 2; ++s) {
        out.Write(fits[s].p[0], 1);
        if (info.pbits == TPBits::pbEndpoint) {
            out.Write(fits[s].p[1], 1);
        }
    }
    for (std::int32_t i = 0; i < 16; ++i) {
        // Indices in texel order, with texel 0 and the partition's table texel one bit shorter.
        out.Write(texel_index[i], info.index_bits - (IsAnchor(2, partition, i) ? 1 : 0));
    }
}

// Mode 6: one region, RGBA endpoints with 4-bit indices.
void EncodeMode6(const TTexels& texels, bool opaque, TBlockQuality quality, TCandidate& best) {
    // All four channels at 7 bits plus one p-bit per endpoint, with 4-bit indices; opaque blocks
    // force both p-bits to 1.
    const TFitForm form{0, 4, 7, TPBits::pbEndpoint, 4, opaque};
    std::int32_t members[16];
    for (std::int32_t i = 0; i < 16; ++i) {
        members[i] = i;
    }
    std::uint8_t indices[16];
    TFit fit = FitRegion(texels, members, 16, form, quality, indices);
    // On its single call best.error is still the maximum, so this never returns and mode 6 always
    // fills the block.
    if (fit.error >= best.error) {
        return;
    }
    FixAnchor(fit, indices, 16, 0, 4);
    best.error = fit.error;
    TBitWriter out(best.block);
    // The marker for mode 6: six zeros and then a one, in seven bits.
    out.Write(1 << 6, 7);
    for (std::int32_t c = 0; c < 4; ++c) {
        out.Write(fit.q[0][c], 7);
        out.Write(fit.q[1][c], 7);
    }
    out.Write(fit.p[0], 1);
    out.Write(fit.p[1], 1);
    for (std::int32_t i = 0; i < 16; ++i) {
        // Texel 0 is the only anchor, so its index is written in 3 bits.
        out.Write(indices[i], i == 0 ? 3 : 4);
    }
}

// Mode 5: one region, colour and alpha with indices of their own.
void EncodeMode5(const TTexels& texels, TBlockQuality quality, TCandidate& best) {
    // Colour and alpha are fitted separately over all 16 texels, each with its own 2-bit indices
    // and no p-bits: colour at 7 bits, alpha at 8 bits from channel 3.
    const TFitForm color{0, 3, 7, TPBits::pbNone, 2, false};
    const TFitForm alpha{3, 1, 8, TPBits::pbNone, 2, false};
    std::int32_t members[16];
    for (std::int32_t i = 0; i < 16; ++i) {
        members[i] = i;
    }
    std::uint8_t color_indices[16], alpha_indices[16];
    TFit color_fit = FitRegion(texels, members, 16, color, quality, color_indices);
    // Checked before the alpha fit, which then does not run when colour alone already loses.
    if (color_fit.error >= best.error) {
        return;
    }
    TFit alpha_fit = FitRegion(texels, members, 16, alpha, quality, alpha_indices);
    const std::uint64_t error = color_fit.error + alpha_fit.error;
    if (error >= best.error) {
        return;
    }
    FixAnchor(color_fit, color_indices, 16, 0, 2);
    // The alpha region's endpoints sit in channel 0 of its fit.
    if (alpha_indices[0] > 1) {
        // Mode 5's alpha anchor is handled here directly: an index of 2 or 3 has its top bit set,
        // so swapping the endpoints and reversing every index to 3 minus itself clears it.
        std::swap(alpha_fit.q[0][0], alpha_fit.q[1][0]);
        for (std::uint8_t& index : alpha_indices) {
            index = static_cast<std::uint8_t>(3 - index);
        }
    }
    best.error = error;
    TBitWriter out(best.block);
    out.Write(1 << 5, 6);
    out.Write(0, 2);  // no channel rotation
    for (std::int32_t c = 0; c < 3; ++c) {
        out.Write(color_fit.q[0][c], 7);
        out.Write(color_fit.q[1][c], 7);
    }
    // The alpha endpoints follow all the colour endpoints at 8 bits each, matching the decoder,
    // which reads colour before alpha.
    out.Write(alpha_fit.q[0][0], 8);
    out.Write(alpha_fit.q[1][0], 8);
    for (std::int32_t i = 0; i < 16; ++i) {
        // Colour indices come first, then alpha indices, each with texel 0 one bit short; with the
        // selector at 0 the decoder uses the first set for colour.
        out.Write(color_indices[i], i == 0 ? 1 : 2);
    }
    for (std::int32_t i = 0; i < 16; ++i) {
        out.Write(alpha_indices[i], i == 0 ? 1 : 2);
    }
}

// How well two lines (one per region) can fit the colours: what the regions' variance leaves
// off their principal axes. Ranks the partitions before the full fit.
float PartitionEstimate(const TTexels& texels, std::int32_t partition) {
    float total = 0;
    for (std::int32_t s = 0; s < 2; ++s) {
        float sum[3] = {}, square[3][3] = {};
        float count = 0;
        for (std::int32_t i = 0; i < 16; ++i) {
            if (SubsetOf(2, partition, i) != s) {
                continue;
            }
            count += 1;
            for (std::int32_t a = 0; a < 3; ++a) {
                const auto v = static_cast<float>(
                    texels[static_cast<std::size_t>(i)][static_cast<std::size_t>(a)]);
                sum[a] += v;
                for (std::int32_t b = 0; b < 3; ++b) {
                    square[a][b] +=
                        v * static_cast<float>(
                                texels[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)]);
                }
            }
        }
        float cov[3][3];
        for (std::int32_t a = 0; a < 3; ++a) {
            for (std::int32_t b = 0; b < 3; ++b) {
                // Scatter from raw sums over the region's RGB: the sum of a*b minus sum a * sum b
                // / count.
                cov[a][b] = square[a][b] - sum[a] * sum[b] / count;
            }
        }
        // Four power-iteration steps from (1, 1, 1); lambda is the stretch of the last step, which
        // approaches the largest eigenvalue of the scatter.
        float axis[3] = {1, 1, 1};
        float lambda = 0;
        for (std::int32_t iteration = 0; iteration < 4; ++iteration) {
            float next[3] = {};
            for (std::int32_t a = 0; a < 3; ++a) {
                for (std::int32_t b = 0; b < 3; ++b) {
                    next[a] += cov[a][b] * axis[b];
                }
            }
            const float length =
                std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
            if (length <= 0) {
                break;
            }
            lambda = length / std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            for (float& a : next) {
                a /= length;
            }
            std::copy(next, next + 3, axis);
        }
        // Trace minus lambda is the scatter left off the principal axis; a zero scatter stops the
        // iteration and adds 0.
        total += cov[0][0] + cov[1][1] + cov[2][2] - lambda;
    }
    return total;
}

}  // namespace

// Shared with the BC6H coder, whose two-region partitions use entries 0 to 31 of these tables.
std::int32_t Bc7Subset2(std::int32_t partition, std::int32_t texel) {
    return SubsetOf(2, partition, texel);
}

// The anchor texel of subset 1 in a two-region partition; the BC6H coder calls it for partitions 0
// to 31.
std::int32_t Bc7Anchor2(std::int32_t partition) {
    return Anchor2[partition];
}

void EncodeBc7Block(const std::uint8_t rgba[64], TBlockQuality quality, std::uint8_t block[16]) {
    TTexels texels;
    bool opaque = true;
    bool flat = true;
    for (std::size_t i = 0; i < 16; ++i) {
        for (std::size_t c = 0; c < 4; ++c) {
            texels[i][c] = rgba[4 * i + c];
            // flat stays true only if every texel repeats texel 0 in all four channels.
            flat = flat && rgba[4 * i + c] == rgba[c];
        }
        // opaque requires every alpha to be exactly 255.
        opaque = opaque && texels[i][3] == 255;
    }
    TCandidate best;
    // Mode 6 runs first, against the maximum starting error, so a block is always written.
    EncodeMode6(texels, opaque, quality, best);
    // Mode 5 is tried only while the result is not exact and the block is not a single colour.
    if (best.error > 0 && !flat) {
        EncodeMode5(texels, quality, best);
    }
    // The two-region modes store no alpha, so they are tried only on opaque blocks, above fast
    // quality, and while some error remains.
    if (quality != TBlockQuality::bqFast && opaque && best.error > 0) {
        // Rank the partitions by how well two lines fit them; fully fit the leading ones.
        std::array<std::pair<float, std::int32_t>, 64> ranked;
        for (std::int32_t p = 0; p < 64; ++p) {
            ranked[static_cast<std::size_t>(p)] = {PartitionEstimate(texels, p), p};
        }
        // Normal quality fully fits the 4 best-ranked of the 64 partitions and best quality 16;
        // pairs order by estimate, then by partition number.
        const std::size_t tries = quality == TBlockQuality::bqNormal ? 4 : 16;
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(tries),
                          ranked.end());
        for (std::size_t t = 0; t < tries && best.error > 0; ++t) {
            EncodeTwoRegions(texels, 1, ranked[t].second, quality, best);
            EncodeTwoRegions(texels, 3, ranked[t].second, quality, best);
        }
    }
    std::memcpy(block, best.block, 16);
}

void DecodeBc7Block(const std::uint8_t block[16], std::uint8_t rgba[64]) {
    std::int32_t mode = 0;
    // The mode is the position of the lowest set bit of byte 0; e.g. 0x20 gives mode 5.
    while (mode < 8 && ((block[0] >> mode) & 1) == 0) {
        ++mode;
    }
    if (mode == 8) {
        // A zero first byte carries no mode marker and decodes to all-zero RGBA.
        std::memset(rgba, 0, 64);
        return;
    }
    const TMode& info = Modes[mode];
    TBitReader in(block);
    // Skips the marker: the mode's zeros plus its one bit.
    in.Read(mode + 1);
    const std::int32_t partition = in.Read(info.partition_bits);
    const std::int32_t rotation = in.Read(info.rotation_bits);
    const std::int32_t selector = in.Read(info.selector_bits);
    std::int32_t endpoints[6][4] = {};
    // Colour endpoints are stored channel-major: every endpoint's red, then green, then blue.
    for (std::int32_t c = 0; c < 3; ++c) {
        for (std::int32_t e = 0; e < 2 * info.subsets; ++e) {
            endpoints[e][c] = in.Read(info.color_bits);
        }
    }
    for (std::int32_t e = 0; e < 2 * info.subsets; ++e) {
        // Modes without alpha bits get 255 directly; the widening loop below skips that channel,
        // so it stays 255.
        endpoints[e][3] = info.alpha_bits > 0 ? in.Read(info.alpha_bits) : 255;
    }
    std::int32_t pbits[6] = {};
    if (info.pbits == TPBits::pbEndpoint) {
        for (std::int32_t e = 0; e < 2 * info.subsets; ++e) {
            pbits[e] = in.Read(1);
        }
    } else if (info.pbits == TPBits::pbShared) {
        for (std::int32_t s = 0; s < info.subsets; ++s) {
            // A shared p-bit is read once per subset and given to both of its endpoints.
            pbits[2 * s] = pbits[2 * s + 1] = in.Read(1);
        }
    }
    for (std::int32_t e = 0; e < 2 * info.subsets; ++e) {
        for (std::int32_t c = 0; c < 4; ++c) {
            std::int32_t bits = c < 3 ? info.color_bits : info.alpha_bits;
            if (bits == 0) {
                continue;
            }
            std::int32_t v = endpoints[e][c];
            if (info.pbits != TPBits::pbNone) {
                // The p-bit becomes the lowest bit, making the value one bit wider before it is
                // widened to 8 bits.
                v = v << 1 | pbits[e];
                ++bits;
            }
            endpoints[e][c] = Widen(v, bits);
        }
    }
    std::int32_t indices[16], indices2[16] = {};
    for (std::int32_t i = 0; i < 16; ++i) {
        // Anchor texels' indices are one bit shorter.
        indices[i] = in.Read(info.index_bits - (IsAnchor(info.subsets, partition, i) ? 1 : 0));
    }
    if (info.index2_bits > 0) {
        for (std::int32_t i = 0; i < 16; ++i) {
            // The second index set has texel 0 as its only anchor.
            indices2[i] = in.Read(info.index2_bits - (i == 0 ? 1 : 0));
        }
    }
    for (std::int32_t i = 0; i < 16; ++i) {
        // Texels of subset s blend endpoints 2s and 2s + 1.
        const std::int32_t s = SubsetOf(info.subsets, partition, i);
        const std::int32_t* e0 = endpoints[2 * s];
        const std::int32_t* e1 = endpoints[2 * s + 1];
        std::int32_t color_weight = 0, alpha_weight = 0;
        // With one index set, colour and alpha both follow it; with two, the selector decides
        // which set drives colour and which drives alpha.
        if (info.index2_bits == 0) {
            color_weight = alpha_weight = WeightsFor(info.index_bits)[indices[i]];
        } else if (selector == 0) {
            color_weight = WeightsFor(info.index_bits)[indices[i]];
            alpha_weight = WeightsFor(info.index2_bits)[indices2[i]];
        } else {
            color_weight = WeightsFor(info.index2_bits)[indices2[i]];
            alpha_weight = WeightsFor(info.index_bits)[indices[i]];
        }
        std::int32_t out[4];
        for (std::int32_t c = 0; c < 3; ++c) {
            out[c] = Interpolate(e0[c], e1[c], color_weight);
        }
        out[3] = Interpolate(e0[3], e1[3], alpha_weight);
        // Rotation 1, 2 or 3 swaps the alpha result with red, green or blue.
        if (rotation > 0) {
            std::swap(out[3], out[rotation - 1]);
        }
        for (std::int32_t c = 0; c < 4; ++c) {
            // Interpolating widened endpoints of at most 255 gives at most 255, so the narrowing
            // keeps every value.
            rgba[4 * i + c] = static_cast<std::uint8_t>(out[c]);
        }
    }
}

}  // namespace orvel
