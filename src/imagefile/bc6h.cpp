// The BC6H encoder works where the format interpolates: on the half-float bit patterns scaled
// by 64 / 31 (the decoder's last step multiplies by 31 / 64), so that errors are measured
// roughly in relative terms, as the eye sees light. It tries the one-region modes 11 to 14 and
// the ten two-region modes over the best-ranked partitions; the decoder reads all fourteen.
#include "imagefile/bc6h.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace orvel {

namespace {

// Fields of a block: endpoint w, x, y, z (region 0's pair, then region 1's) times r, g, b, then
// the partition number.
enum TField : std::uint8_t { Rw, Gw, Bw, Rx, Gx, Bx, Ry, Gy, By, Rz, Gz, Bz, D };

// A run of one field's bits in stream order: bit `from` first, stepping towards `to`.
struct TRun {
    // The block part this run's bits belong to; it indexes the 13-entry field array that the
    // encoder fills and the decoder rebuilds.
    TField field;
    // Both ends are bit positions within the field and both are included; when from is greater
    // than to the run walks downwards, so {Rw, 11, 10} stores bit 11 before bit 10.
    std::int8_t from, to;
};

// One BC6H mode: how its number is stored, its region count and endpoint width, and the order in
// which its fields' bits follow the mode number.
struct TMode {
    // The number is written first, in value_bits bits. The decoder tells the widths apart by the
    // low two bits: 00 or 01 occur only in the two 2-bit modes, and 10 or 11 in every 5-bit one.
    std::int32_t value, value_bits;  // the mode number as stored, in 2 or 5 bits
    // 2 for the partitioned modes, which use 3-bit indices and a 5-bit partition field; 1 for the
    // others, which use 4-bit indices and no partition field.
    std::int32_t regions;
    bool transformed;       // endpoints after the first are stored as differences from it
    // Also the width the decoder masks transformed sums to before widening.
    std::int32_t bits;      // endpoint precision
    // In the two untransformed modes the table gives the same value as bits, so masking a stored
    // field keeps the whole endpoint.
    std::int32_t delta[3];  // bits of the differences (or of the second endpoint) per channel
    // How many entries of layout are used; later entries stay zero-initialised and no loop reads
    // them.
    std::int32_t runs;
    TRun layout[32];
};

// The layouts of the header after the mode number: what each bit of the block holds.
constexpr TMode Modes[14] = {
    {0x00, 2, 2, true, 10, {5, 5, 5}, 20, {{Gy, 4, 4}, {By, 4, 4}, {Bz, 4, 4}, {Rw, 0, 9},
                                           {Gw, 0, 9}, {Bw, 0, 9}, {Rx, 0, 4}, {Gz, 4, 4},
                                           {Gy, 0, 3}, {Gx, 0, 4}, {Bz, 0, 0}, {Gz, 0, 3},
                                           {Bx, 0, 4}, {Bz, 1, 1}, {By, 0, 3}, {Ry, 0, 4},
                                           {Bz, 2, 2}, {Rz, 0, 4}, {Bz, 3, 3}, {D, 0, 4}}},
    {0x01, 2, 2, true, 7, {6, 6, 6}, 24, {{Gy, 5, 5}, {Gz, 4, 4}, {Gz, 5, 5}, {Rw, 0, 6},
                                          {Bz, 0, 0}, {Bz, 1, 1}, {By, 4, 4}, {Gw, 0, 6},
                                          {By, 5, 5}, {Bz, 2, 2}, {Gy, 4, 4}, {Bw, 0, 6},
                                          {Bz, 3, 3}, {Bz, 5, 5}, {Bz, 4, 4}, {Rx, 0, 5},
                                          {Gy, 0, 3}, {Gx, 0, 5}, {Gz, 0, 3}, {Bx, 0, 5},
                                          {By, 0, 3}, {Ry, 0, 5}, {Rz, 0, 5}, {D, 0, 4}}},
    {0x02,
     5,
     2,
     true,
     11,
     {5, 4, 4},
     19,
     {{Rw, 0, 9},
      {Gw, 0, 9},
      {Bw, 0, 9},
      {Rx, 0, 4},
      {Rw, 10, 10},
      {Gy, 0, 3},
      {Gx, 0, 3},
      {Gw, 10, 10},
      {Bz, 0, 0},
      {Gz, 0, 3},
      {Bx, 0, 3},
      {Bw, 10, 10},
      {Bz, 1, 1},
      {By, 0, 3},
      {Ry, 0, 4},
      {Bz, 2, 2},
      {Rz, 0, 4},
      {Bz, 3, 3},
      {D, 0, 4}}},
    {0x06, 5, 2, true, 11, {4, 5, 4}, 21, {{Rw, 0, 9},   {Gw, 0, 9}, {Bw, 0, 9}, {Rx, 0, 3},
                                           {Rw, 10, 10}, {Gz, 4, 4}, {Gy, 0, 3}, {Gx, 0, 4},
                                           {Gw, 10, 10}, {Gz, 0, 3}, {Bx, 0, 3}, {Bw, 10, 10},
                                           {Bz, 1, 1},   {By, 0, 3}, {Ry, 0, 3}, {Bz, 0, 0},
                                           {Bz, 2, 2},   {Rz, 0, 3}, {Gy, 4, 4}, {Bz, 3, 3},
                                           {D, 0, 4}}},
    {0x0a, 5, 2, true, 11, {4, 4, 5}, 21, {{Rw, 0, 9},   {Gw, 0, 9}, {Bw, 0, 9}, {Rx, 0, 3},
                                           {Rw, 10, 10}, {By, 4, 4}, {Gy, 0, 3}, {Gx, 0, 3},
                                           {Gw, 10, 10}, {Bz, 0, 0}, {Gz, 0, 3}, {Bx, 0, 4},
                                           {Bw, 10, 10}, {By, 0, 3}, {Ry, 0, 3}, {Bz, 1, 1},
                                           {Bz, 2, 2},   {Rz, 0, 3}, {Bz, 4, 4}, {Bz, 3, 3},
                                           {D, 0, 4}}},
    {0x0e, 5, 2, true, 9, {5, 5, 5}, 20, {{Rw, 0, 8}, {By, 4, 4}, {Gw, 0, 8}, {Gy, 4, 4},
                                          {Bw, 0, 8}, {Bz, 4, 4}, {Rx, 0, 4}, {Gz, 4, 4},
                                          {Gy, 0, 3}, {Gx, 0, 4}, {Bz, 0, 0}, {Gz, 0, 3},
                                          {Bx, 0, 4}, {Bz, 1, 1}, {By, 0, 3}, {Ry, 0, 4},
                                          {Bz, 2, 2}, {Rz, 0, 4}, {Bz, 3, 3}, {D, 0, 4}}},
    {0x12, 5, 2, true, 8, {6, 5, 5}, 20, {{Rw, 0, 7}, {Gz, 4, 4}, {By, 4, 4}, {Gw, 0, 7},
                                          {Bz, 2, 2}, {Gy, 4, 4}, {Bw, 0, 7}, {Bz, 3, 3},
                                          {Bz, 4, 4}, {Rx, 0, 5}, {Gy, 0, 3}, {Gx, 0, 4},
                                          {Bz, 0, 0}, {Gz, 0, 3}, {Bx, 0, 4}, {Bz, 1, 1},
                                          {By, 0, 3}, {Ry, 0, 5}, {Rz, 0, 5}, {D, 0, 4}}},
    {0x16, 5, 2, true, 8, {5, 6, 5}, 22, {{Rw, 0, 7}, {Bz, 0, 0}, {By, 4, 4}, {Gw, 0, 7},
                                          {Gy, 5, 5}, {Gy, 4, 4}, {Bw, 0, 7}, {Gz, 5, 5},
                                          {Bz, 4, 4}, {Rx, 0, 4}, {Gz, 4, 4}, {Gy, 0, 3},
                                          {Gx, 0, 5}, {Gz, 0, 3}, {Bx, 0, 4}, {Bz, 1, 1},
                                          {By, 0, 3}, {Ry, 0, 4}, {Bz, 2, 2}, {Rz, 0, 4},
                                          {Bz, 3, 3}, {D, 0, 4}}},
    {0x1a, 5, 2, true, 8, {5, 5, 6}, 22, {{Rw, 0, 7}, {Bz, 1, 1}, {By, 4, 4}, {Gw, 0, 7},
                                          {By, 5, 5}, {Gy, 4, 4}, {Bw, 0, 7}, {Bz, 5, 5},
                                          {Bz, 4, 4}, {Rx, 0, 4}, {Gz, 4, 4}, {Gy, 0, 3},
                                          {Gx, 0, 4}, {Bz, 0, 0}, {Gz, 0, 3}, {Bx, 0, 5},
                                          {By, 0, 3}, {Ry, 0, 4}, {Bz, 2, 2}, {Rz, 0, 4},
                                          {Bz, 3, 3}, {D, 0, 4}}},
    {0x1e, 5, 2, false, 6, {6, 6, 6}, 24, {{Rw, 0, 5}, {Gz, 4, 4}, {Bz, 0, 0}, {Bz, 1, 1},
                                           {By, 4, 4}, {Gw, 0, 5}, {Gy, 5, 5}, {By, 5, 5},
                                           {Bz, 2, 2}, {Gy, 4, 4}, {Bw, 0, 5}, {Gz, 5, 5},
                                           {Bz, 3, 3}, {Bz, 5, 5}, {Bz, 4, 4}, {Rx, 0, 5},
                                           {Gy, 0, 3}, {Gx, 0, 5}, {Gz, 0, 3}, {Bx, 0, 5},
                                           {By, 0, 3}, {Ry, 0, 5}, {Rz, 0, 5}, {D, 0, 4}}},
    {0x03,
     5,
     1,
     false,
     10,
     {10, 10, 10},
     6,
     {{Rw, 0, 9}, {Gw, 0, 9}, {Bw, 0, 9}, {Rx, 0, 9}, {Gx, 0, 9}, {Bx, 0, 9}}},
    {0x07,
     5,
     1,
     true,
     11,
     {9, 9, 9},
     9,
     {{Rw, 0, 9},
      {Gw, 0, 9},
      {Bw, 0, 9},
      {Rx, 0, 8},
      {Rw, 10, 10},
      {Gx, 0, 8},
      {Gw, 10, 10},
      {Bx, 0, 8},
      {Bw, 10, 10}}},
    {0x0b,
     5,
     1,
     true,
     12,
     {8, 8, 8},
     9,
     {{Rw, 0, 9},
      {Gw, 0, 9},
      {Bw, 0, 9},
      {Rx, 0, 7},
      {Rw, 11, 10},
      {Gx, 0, 7},
      {Gw, 11, 10},
      {Bx, 0, 7},
      {Bw, 11, 10}}},
    {0x0f,
     5,
     1,
     true,
     16,
     {4, 4, 4},
     9,
     {{Rw, 0, 9},
      {Gw, 0, 9},
      {Bw, 0, 9},
      {Rx, 0, 3},
      {Rw, 15, 10},
      {Gx, 0, 3},
      {Gw, 15, 10},
      {Bx, 0, 3},
      {Bw, 15, 10}}},
};

// Weights out of 64 for 3-bit (two-region) and 4-bit (one-region) indices. Entry k and entry (last
// minus k) sum to 64, e.g. 9 + 55, which TryMode relies on when it swaps a region's endpoints.
constexpr std::uint8_t Weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t Weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// The largest finite half: what the unsigned format holds at most.
constexpr std::int32_t MaxHalf = 0x7bff;

// Reads bits from the lowest bit of byte 0 upwards. Each Read continues where the previous one
// stopped, and the first bit read becomes the least significant bit of the result.
class TBitReader {
public:
    // The block is copied, so the reader no longer depends on the caller's buffer once
    // constructed.
    explicit TBitReader(const std::uint8_t block[16]) { std::memcpy(bytes_, block, 16); }
    std::int32_t Read(std::int32_t bits) {
        std::int32_t value = 0;
        for (std::int32_t i = 0; i < bits; ++i, ++at_) {
            // Stream bit at_ lives in byte at_ / 8 at position at_ % 8; e.g. at_ = 13 reads bit 5
            // of byte 1.
            value |= ((bytes_[at_ >> 3] >> (at_ & 7)) & 1) << i;
        }
        return value;
    }

private:
    std::uint8_t bytes_[16];
    std::int32_t at_ = 0;
};

// Writes bits in the same order TBitReader reads them, straight into the caller's 16-byte block.
class TBitWriter {
public:
    // The block must be cleared first because Write only ORs bits in; bits left from an earlier
    // block would otherwise survive.
    explicit TBitWriter(std::uint8_t block[16]) : bytes_(block) { std::memset(block, 0, 16); }
    void Write(std::int32_t value, std::int32_t bits) {
        for (std::int32_t i = 0; i < bits; ++i, ++at_) {
            // The value's bit i goes to stream position at_. Bits of value at or above `bits` are
            // never looked at, so negative or wider values are truncated to the field.
            bytes_[at_ >> 3] =
                static_cast<std::uint8_t>(bytes_[at_ >> 3] | ((value >> i) & 1) << (at_ & 7));
        }
    }

private:
    std::uint8_t* bytes_;
    std::int32_t at_ = 0;
};

// Calls step once for each bit position of a run, in stream order, so the encoder and the decoder
// walk a layout identically.
template <typename T>
void ForEachBit(const TRun& run, T&& step) {
    // A run with from == to is a single bit; the loop tests only after calling step, so that bit
    // is still visited.
    const std::int32_t direction = run.to >= run.from ? 1 : -1;
    for (std::int32_t bit = run.from;; bit += direction) {
        step(bit);
        if (bit == run.to) {
            break;
        }
    }
}

std::int32_t SignExtend(std::int32_t value, std::int32_t bits) {
    // Reads the low `bits` bits as two's complement, with the sign bit counting negative. For bits
    // = 5, 0x1f gives 15 - 16 = -1 and 0x0f gives 15; bits above the field are dropped.
    const std::int32_t sign = 1 << (bits - 1);
    return (value & (sign - 1)) - (value & sign);
}

// A stored endpoint value widened to 16 bits, as the decoder does for the unsigned format.
std::int32_t Unquantize(std::int32_t value, std::int32_t bits) {
    // Endpoints of 15 bits or more are used as they are; the 16-bit mode stores them at full
    // width.
    if (bits >= 15) {
        return value;
    }
    // Zero and the largest stored value map exactly to the ends of the 16-bit range.
    if (value == 0) {
        return 0;
    }
    if (value == (1 << bits) - 1) {
        return 0xffff;
    }
    // Any other value lands at the centre of its step: for bits = 10, value 512 gives ((512 << 16)
    // + 0x8000) >> 10 = 32800.
    return ((value << 16) + 0x8000) >> bits;
}

// Blends a and b by a weight out of 64, with rounding; weight 0 returns a and 64 returns b. E.g. a
// = 0, b = 100, weight 27: (2700 + 32) >> 6 = 42.
std::int32_t Interpolate(std::int32_t a, std::int32_t b, std::int32_t weight) {
    return (a * (64 - weight) + b * weight + 32) >> 6;
}

// The last step of decoding: 16-bit values to half bit patterns.
std::int32_t Finish(std::int32_t value) {
    // Scales by 31 / 64, rounding down. The largest widened value 65535 becomes 31743 = 0x7bff,
    // the largest finite half, so decoded values never reach infinity.
    return (value * 31) >> 6;
}

// ---- Encoder ----

using TTexels = std::array<std::array<std::int32_t, 3>, 16>;  // half bit patterns
using TTargets = std::array<std::array<float, 3>, 16>;        // the same, times 64 / 31

// Float endpoints of one region before any mode quantises them, in the units of TTargets.
struct TRegionFit {
    float e[2][3];  // endpoints where the decoder interpolates (0 to 65535)
};

// Endpoints on the principal axis of the region's targets, refined by least squares against
// the indices they give (before quantisation: the same fit serves every mode).
TRegionFit FitRegion(const TTargets& targets, const std::int32_t* members, std::int32_t count,
                     std::int32_t index_bits, std::int32_t rounds) {
    // The mean and the per-channel range start so that the first member sets low and high. count
    // must be at least one, since the mean divides by it.
    float mean[3] = {}, low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
    for (std::int32_t m = 0; m < count; ++m) {
        for (std::size_t c = 0; c < 3; ++c) {
            const float v = targets[static_cast<std::size_t>(members[m])][c];
            mean[c] += v;
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
    }
    // The covariance is left unscaled, a sum over members; only its direction matters to the power
    // iteration below.
    float cov[3][3] = {};
    for (float& v : mean) {
        v /= static_cast<float>(count);
    }
    for (std::int32_t m = 0; m < count; ++m) {
        float d[3];
        for (std::size_t c = 0; c < 3; ++c) {
            d[c] = targets[static_cast<std::size_t>(members[m])][c] - mean[c];
        }
        for (std::size_t a = 0; a < 3; ++a) {
            for (std::size_t b = 0; b < 3; ++b) {
                cov[a][b] += d[a] * d[b];
            }
        }
    }
    // The power iteration starts from the channel ranges; the 1e-3 keeps the start vector non-zero
    // when the region is flat in every channel.
    float axis[3] = {high[0] - low[0] + 1e-3f, high[1] - low[1] + 1e-3f, high[2] - low[2] + 1e-3f};
    // Eight rounds of multiplying by the covariance, each normalised by the largest component,
    // turn the start vector towards the principal axis. A zero covariance (all members equal)
    // stops the loop at once.
    for (std::int32_t iteration = 0; iteration < 8; ++iteration) {
        float next[3] = {};
        float length = 0;
        for (std::size_t a = 0; a < 3; ++a) {
            for (std::size_t b = 0; b < 3; ++b) {
                next[a] += cov[a][b] * axis[b];
            }
            length = std::max(length, std::fabs(next[a]));
        }
        if (length <= 0) {
            break;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            axis[c] = next[c] / length;
        }
    }
    // norm makes the axis a unit vector, so t below is a distance along it in target units.
    const float norm2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    const float norm = norm2 > 0 ? 1.0f / std::sqrt(norm2) : 0.0f;
    // Both limits start at 0, the mean's own projection, so t_low is never positive and t_high
    // never negative. For a flat region both stay 0 and the two endpoints equal the mean.
    float t_low = 0, t_high = 0;
    for (std::int32_t m = 0; m < count; ++m) {
        float t = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            t += (targets[static_cast<std::size_t>(members[m])][c] - mean[c]) * axis[c] * norm;
        }
        t_low = std::min(t_low, t);
        t_high = std::max(t_high, t);
    }
    TRegionFit fit;
    for (std::size_t c = 0; c < 3; ++c) {
        // Endpoints are kept inside the 16-bit range that the decoder interpolates in.
        fit.e[0][c] = std::clamp(mean[c] + t_low * axis[c] * norm, 0.0f, 65535.0f);
        fit.e[1][c] = std::clamp(mean[c] + t_high * axis[c] * norm, 0.0f, 65535.0f);
    }
    const std::int32_t entries = 1 << index_bits;
    const std::uint8_t* weights = index_bits == 3 ? Weights3 : Weights4;
    // Each round gives every member its nearest weight against the current endpoints, then solves
    // for the endpoints that fit those weights best.
    for (std::int32_t round = 0; round < rounds; ++round) {
        float aa = 0, ab = 0, bb = 0, ax[3] = {}, bx[3] = {};
        for (std::int32_t m = 0; m < count; ++m) {
            const auto& t = targets[static_cast<std::size_t>(members[m])];
            std::int32_t best = 0;
            float best_error = 1e38f;
            for (std::int32_t k = 0; k < entries; ++k) {
                const float w = static_cast<float>(weights[k]) / 64.0f;
                float error = 0;
                for (std::size_t c = 0; c < 3; ++c) {
                    const float d = fit.e[0][c] + (fit.e[1][c] - fit.e[0][c]) * w - t[c];
                    error += d * d;
                }
                if (error < best_error) {
                    best_error = error;
                    best = k;
                }
            }
            // With w weighing e1 and u = 1 - w weighing e0, the sums build the 2 x 2 normal
            // equations of target = u * e0 + w * e1, shared by all three channels.
            const float w = static_cast<float>(weights[best]) / 64.0f;
            const float u = 1 - w;
            aa += u * u;
            ab += u * w;
            bb += w * w;
            for (std::size_t c = 0; c < 3; ++c) {
                ax[c] += u * t[c];
                bx[c] += w * t[c];
            }
        }
        // Solved by Cramer's rule. The determinant vanishes when every member chose the same
        // weight (e.g. all weight 0 gives bb = ab = 0); the endpoints from before this round are
        // then kept.
        const float det = aa * bb - ab * ab;
        if (std::fabs(det) < 1e-6f) {
            break;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            fit.e[0][c] = std::clamp((ax[c] * bb - bx[c] * ab) / det, 0.0f, 65535.0f);
            fit.e[1][c] = std::clamp((bx[c] * aa - ax[c] * ab) / det, 0.0f, 65535.0f);
        }
    }
    return fit;
}

// The stored value whose widened value lies nearest to v.
std::int32_t QuantizeEndpoint(float v, std::int32_t bits) {
    // The first guess roughly inverts Unquantize. Checking one value either side, clamped to
    // 0..top, catches rounding at step edges and the special ends. E.g. bits = 10, v = 32800:
    // guess 512, which widens back to 32800 exactly.
    const std::int32_t top = (1 << bits) - 1;
    const auto guess = static_cast<std::int32_t>(v * static_cast<float>(1 << bits) / 65536.0f);
    std::int32_t best = 0;
    float best_distance = 1e30f;
    for (std::int32_t q = guess - 1; q <= guess + 1; ++q) {
        const std::int32_t c = std::clamp(q, 0, top);
        const float d = std::fabs(static_cast<float>(Unquantize(c, bits)) - v);
        // The strict comparison keeps the lowest candidate on ties.
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    return best;
}

// The best block so far. The error starts at the largest value, so the first mode that reaches
// writing always replaces it.
struct TCandidate {
    std::uint64_t error = ~std::uint64_t{0};
    std::uint8_t block[16] = {};
};

// Texel 0 anchors region 0 in every mode, and in two-region modes the partition's table texel
// anchors region 1. An anchor's index is stored one bit shorter.
bool IsAnchor(std::int32_t regions, std::int32_t partition, std::int32_t texel) {
    return texel == 0 || (regions == 2 && texel == Bc7Anchor2(partition));
}

// Quantises `fits` (one per region) for `mode`, assigns indices and writes the block when it
// beats `best`. False when the differences do not fit the mode's bits.
void TryMode(const TTexels& texels, const TRegionFit* fits, std::int32_t mode_index,
             std::int32_t partition, TCandidate& best) {
    const TMode& mode = Modes[mode_index];
    // Two-region modes use 3-bit indices and one-region modes 4-bit, matching the decoder.
    const std::int32_t index_bits = mode.regions == 2 ? 3 : 4;
    const std::uint8_t* weights = index_bits == 3 ? Weights3 : Weights4;
    const std::int32_t entries = 1 << index_bits;
    // q holds the stored endpoints in the order w, x (region 0), then y, z (region 1); only the
    // first 2 * regions rows are set.
    std::int32_t q[4][3];
    for (std::int32_t r = 0; r < mode.regions; ++r) {
        for (std::int32_t e = 0; e < 2; ++e) {
            for (std::size_t c = 0; c < 3; ++c) {
                // Each region's float fit is quantised channel by channel to the mode's precision;
                // the same fits are reused for every mode with the same region count.
                q[2 * r + e][c] = QuantizeEndpoint(fits[r].e[e][c], mode.bits);
            }
        }
    }
    // Indices per texel against each region's palette of finished half values.
    std::int32_t index[16];
    std::uint64_t error = 0;
    for (std::int32_t r = 0; r < mode.regions; ++r) {
        std::int32_t palette[16][3];
        for (std::size_t c = 0; c < 3; ++c) {
            // The palette is built exactly the way the decoder computes texels, so the error
            // measured here is the error the block will decode with, in half bit-pattern units.
            const std::int32_t a = Unquantize(q[2 * r][c], mode.bits);
            const std::int32_t b = Unquantize(q[2 * r + 1][c], mode.bits);
            for (std::int32_t k = 0; k < entries; ++k) {
                palette[k][c] = Finish(Interpolate(a, b, weights[k]));
            }
        }
        for (std::int32_t i = 0; i < 16; ++i) {
            // Texels outside region r are skipped; in one-region modes every texel belongs to
            // region 0.
            if ((mode.regions == 2 ? Bc7Subset2(partition, i) : 0) != r) {
                continue;
            }
            std::int64_t best_error = INT64_MAX;
            for (std::int32_t k = 0; k < entries; ++k) {
                std::int64_t e = 0;
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::int64_t d = palette[k][c] - texels[static_cast<std::size_t>(i)][c];
                    e += d * d;
                }
                if (e < best_error) {
                    best_error = e;
                    index[i] = k;
                }
            }
            error += static_cast<std::uint64_t>(best_error);
        }
        // Returns as soon as the running error cannot beat the best block, which leaves best
        // untouched.
        if (error >= best.error) {
            return;
        }
    }
    // The anchor texel of each region must have its index's top bit clear: swap the region's
    // endpoints (the weights are symmetric, so the error stays) where it does not.
    for (std::int32_t r = 0; r < mode.regions; ++r) {
        const std::int32_t anchor = r == 0 ? 0 : Bc7Anchor2(partition);
        // An index below half the entries already has its top bit clear, e.g. 0..7 of 16.
        if (index[anchor] < entries / 2) {
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            std::swap(q[2 * r][c], q[2 * r + 1][c]);
        }
        for (std::int32_t i = 0; i < 16; ++i) {
            if ((mode.regions == 2 ? Bc7Subset2(partition, i) : 0) == r) {
                // Reversing the region's indices matches the swapped endpoints: weights k and
                // (entries - 1 - k) sum to 64, so every texel decodes to the same value.
                index[i] = entries - 1 - index[i];
            }
        }
    }
    // Fields as stored: differences from the first endpoint in the transformed modes.
    std::int32_t fields[13] = {};
    const std::int32_t endpoints = 2 * mode.regions;
    // Endpoint e goes to fields 3e..3e + 2, which follows TField's order: e = 0 is w, 1 is x, 2 is
    // y and 3 is z.
    for (std::int32_t e = 0; e < endpoints; ++e) {
        for (std::size_t c = 0; c < 3; ++c) {
            std::int32_t v = q[e][c];
            const std::int32_t bits = e == 0 ? mode.bits : mode.delta[c];
            // In transformed modes each difference must fit a signed field of delta bits, e.g.
            // -16..15 for 5 bits. Otherwise this mode cannot hold the fit and returns without
            // writing.
            if (e > 0 && mode.transformed) {
                v -= q[0][c];
                const std::int32_t limit = 1 << (bits - 1);
                if (v < -limit || v >= limit) {
                    return;
                }
            }
            // Masking stores negative differences in two's complement within the field; the
            // decoder's SignExtend reverses it.
            fields[3 * e + static_cast<std::int32_t>(c)] = v & ((1 << bits) - 1);
        }
    }
    fields[D] = partition;
    // best.error is set only now, after every field fits, so a rejected mode never leaves a score
    // without its block.
    best.error = error;
    TBitWriter out(best.block);
    // The mode number goes first so the decoder can pick the layout before reading any field.
    out.Write(mode.value, mode.value_bits);
    for (std::int32_t run = 0; run < mode.runs; ++run) {
        const TRun& r = mode.layout[run];
        // Each run writes its field's bits one at a time, in the layout's order.
        ForEachBit(r, [&](std::int32_t bit) { out.Write(fields[r.field] >> bit, 1); });
    }
    for (std::int32_t i = 0; i < 16; ++i) {
        // The indices follow the header in texel order, with anchor texels one bit shorter.
        out.Write(index[i], index_bits - (IsAnchor(mode.regions, partition, i) ? 1 : 0));
    }
}

// Scores a partition by what each region's spread leaves off its principal axis: the scatter
// matrix's trace minus an estimate of its largest eigenvalue. Lower means two lines fit better.
float PartitionEstimate(const TTargets& targets, std::int32_t partition) {
    float total = 0;
    for (std::int32_t s = 0; s < 2; ++s) {
        double sum[3] = {}, square[3][3] = {};
        double count = 0;
        for (std::int32_t i = 0; i < 16; ++i) {
            if (Bc7Subset2(partition, i) != s) {
                continue;
            }
            count += 1;
            for (std::size_t a = 0; a < 3; ++a) {
                sum[a] += static_cast<double>(targets[static_cast<std::size_t>(i)][a]);
                for (std::size_t b = 0; b < 3; ++b) {
                    square[a][b] += static_cast<double>(targets[static_cast<std::size_t>(i)][a]) *
                                    static_cast<double>(targets[static_cast<std::size_t>(i)][b]);
                }
            }
        }
        double cov[3][3];
        for (std::size_t a = 0; a < 3; ++a) {
            for (std::size_t b = 0; b < 3; ++b) {
                // Scatter about the mean from raw sums: the sum of a*b minus sum a * sum b /
                // count. With targets near 65535 the squared sums reach about 7e10, and double
                // keeps this difference accurate.
                cov[a][b] = square[a][b] - sum[a] * sum[b] / count;
            }
        }
        // Four power-iteration steps from (1, 1, 1); lambda is how far the last step stretched the
        // axis, which approaches the largest eigenvalue.
        double axis[3] = {1, 1, 1}, lambda = 0;
        for (std::int32_t iteration = 0; iteration < 4; ++iteration) {
            double next[3] = {};
            for (std::size_t a = 0; a < 3; ++a) {
                for (std::size_t b = 0; b < 3; ++b) {
                    next[a] += cov[a][b] * axis[b];
                }
            }
            const double length =
                std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
            // A zero scatter leaves lambda at 0, and the region adds nothing.
            if (length <= 0) {
                break;
            }
            lambda = length / std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            for (std::size_t c = 0; c < 3; ++c) {
                axis[c] = next[c] / length;
            }
        }
        // The trace is the region's total scatter; subtracting lambda leaves the scatter off the
        // axis.
        total += static_cast<float>(cov[0][0] + cov[1][1] + cov[2][2] - lambda);
    }
    return total;
}

}  // namespace

void EncodeBc6hBlock(const std::uint16_t rgb[48], TBlockQuality quality, std::uint8_t block[16]) {
    TTexels texels;
    TTargets targets;
    for (std::size_t i = 0; i < 16; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            std::int32_t h = rgb[3 * i + c];
            // A set sign bit (including -0), or an all-ones exponent with a non-zero mantissa
            // (NaN), becomes 0. Infinity, 0x7c00, passes this test and is lowered to MaxHalf by
            // the next line.
            if ((h & 0x8000) != 0 || ((h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0)) {
                h = 0;  // negative or NaN
            }
            h = std::min(h, MaxHalf);
            texels[i][c] = h;
            // Targets scale the pattern by 64 / 31 to undo Finish: 0x7bff = 31743 becomes about
            // 65534.97, just inside the 16-bit range FitRegion clamps to.
            targets[i][c] = static_cast<float>(h) * 64.0f / 31.0f;
        }
    }
    // Least-squares rounds per region fit: 1, 2 or 3, by quality.
    const std::int32_t rounds = quality == TBlockQuality::bqFast     ? 1
                                : quality == TBlockQuality::bqNormal ? 2
                                                                     : 3;
    TCandidate best;
    std::int32_t all[16];
    for (std::int32_t i = 0; i < 16; ++i) {
        all[i] = i;
    }
    // One fit over all 16 texels with 4-bit indices serves all four one-region modes.
    const TRegionFit one = FitRegion(targets, all, 16, 4, rounds);
    // Modes 10 to 13 are the one-region entries. Mode 10 stores both endpoints untransformed at 10
    // bits, so its try always writes a block and best never stays empty.
    for (std::int32_t mode = 10; mode < 14; ++mode) {
        TryMode(texels, &one, mode, 0, best);
    }
    // Partitions are searched only above fast quality, and only while the one-region result is not
    // already exact.
    if (quality != TBlockQuality::bqFast && best.error > 0) {
        // Pairs sort by estimate first and partition number second, so ties keep the lower
        // partition.
        std::array<std::pair<float, std::int32_t>, 32> ranked;
        for (std::int32_t p = 0; p < 32; ++p) {
            ranked[static_cast<std::size_t>(p)] = {PartitionEstimate(targets, p), p};
        }
        // Normal quality fully fits the 3 best-ranked of the 32 partitions, and best quality fits
        // 12.
        const std::size_t tries = quality == TBlockQuality::bqNormal ? 3 : 12;
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(tries),
                          ranked.end());
        // The loop stops early once some block decodes exactly.
        for (std::size_t t = 0; t < tries && best.error > 0; ++t) {
            const std::int32_t partition = ranked[t].second;
            // Members are gathered per region in texel order, and each region is fitted separately
            // with 3-bit indices.
            std::int32_t members[2][16], counts[2] = {0, 0};
            for (std::int32_t i = 0; i < 16; ++i) {
                const std::int32_t s = Bc7Subset2(partition, i);
                members[s][counts[s]++] = i;
            }
            const TRegionFit fits[2] = {FitRegion(targets, members[0], counts[0], 3, rounds),
                                        FitRegion(targets, members[1], counts[1], 3, rounds)};
            // Modes 0 to 9 are the ten two-region entries, all tried with the same pair of fits.
            for (std::int32_t mode = 0; mode < 10; ++mode) {
                TryMode(texels, fits, mode, partition, best);
            }
        }
    }
    // TryMode wrote the winner directly into best.block, so copying it out finishes the encode.
    std::memcpy(block, best.block, 16);
}

void DecodeBc6hBlock(const std::uint8_t block[16], std::uint16_t rgb[48]) {
    TBitReader in(block);
    // Low bits 00 and 01 are whole 2-bit mode numbers; 10 and 11 mean three more bits follow,
    // shifted above them to form a 5-bit number.
    std::int32_t value = in.Read(2);
    if (value >= 2) {
        value |= in.Read(3) << 2;
    }
    const TMode* mode = nullptr;
    // Mode numbers are unique in the table, so at most one entry matches.
    for (const TMode& m : Modes) {
        if (m.value == value) {
            mode = &m;
        }
    }
    // Numbers that no table entry carries decode to all-zero texels, which are black half values.
    if (mode == nullptr) {
        std::memset(rgb, 0, 48 * sizeof(std::uint16_t));
        return;
    }
    std::int32_t fields[13] = {};
    for (std::int32_t run = 0; run < mode->runs; ++run) {
        const TRun& r = mode->layout[run];
        // Fields start at zero and gather their bits by position, so a field split over several
        // runs is rebuilt whatever order the runs come in.
        ForEachBit(r, [&](std::int32_t bit) { fields[r.field] |= in.Read(1) << bit; });
    }
    const std::int32_t endpoints = 2 * mode->regions;
    // mask keeps transformed sums within the endpoint precision, wrapping modulo 2^bits.
    const std::int32_t mask = (1 << mode->bits) - 1;
    std::int32_t e[4][3];
    for (std::int32_t i = 0; i < endpoints; ++i) {
        for (std::int32_t c = 0; c < 3; ++c) {
            std::int32_t v = fields[3 * i + c];
            if (i > 0 && mode->transformed) {
                // A transformed endpoint is the first endpoint plus its sign-extended difference;
                // e.g. with bits = 10, a first endpoint of 1000 and a 5-bit difference of 0x1f:
                // 1000 + (-1) = 999.
                v = (fields[c] + SignExtend(v, mode->delta[c])) & mask;
            }
            // Every endpoint, whether stored or summed, is widened to 16 bits before
            // interpolation.
            e[i][c] = Unquantize(v, mode->bits);
        }
    }
    const std::int32_t partition = fields[D];
    const std::int32_t index_bits = mode->regions == 2 ? 3 : 4;
    const std::uint8_t* weights = index_bits == 3 ? Weights3 : Weights4;
    for (std::int32_t i = 0; i < 16; ++i) {
        // The indices come in texel order after the header, with the same anchor widths the
        // encoder used.
        const std::int32_t index =
            in.Read(index_bits - (IsAnchor(mode->regions, partition, i) ? 1 : 0));
        const std::int32_t r = mode->regions == 2 ? Bc7Subset2(partition, i) : 0;
        for (std::int32_t c = 0; c < 3; ++c) {
            // Interpolated 16-bit values go through Finish to come back as half bit patterns; a
            // top value of 0xffff comes out as 0x7bff.
            rgb[3 * i + c] = static_cast<std::uint16_t>(
                Finish(Interpolate(e[2 * r][c], e[2 * r + 1][c], weights[index])));
        }
    }
}

}  // namespace orvel
