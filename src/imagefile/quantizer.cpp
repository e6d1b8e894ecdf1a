/*
 * Reduces a 24- or 32-bit BGR(A) image to an 8-bit indexed image of at most max_colors entries.
 * QuantizeImage first tries an exact palette of the distinct opaque colours. When these do not
 * fit, CutPalette builds a 6-bit-per-channel histogram and repeatedly splits the box with the most
 * squared error, then takes each box's mean colour. Pixels are then mapped through TNearestColor,
 * either directly or with serpentine error diffusion in MapDithered. Pixels with alpha below
 * AlphaCut all share one extra palette entry placed after the opaque ones.
 */
#include "imagefile/quantizer.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace orvel {

namespace {

// Plain ints, not bytes, so it can also hold signed error sums during dithering.
struct TRgb {
    int r = 0, g = 0, b = 0;
};

constexpr int AlphaCut = 128;  // pixels with less alpha are written as the transparent entry
constexpr int CellBits = 6;    // histogram resolution per channel
constexpr int CellLevels = 1 << CellBits;

// Reads pixel i from a tightly packed buffer whose bytes run blue, green, red and, when step is 4,
// alpha; a 3-byte source reports every pixel as fully opaque.
struct TPixelReader {
    const std::uint8_t* bits;
    std::size_t step;  // 3 or 4 bytes
    std::uint8_t Alpha(std::size_t i) const { return step == 4 ? bits[i * 4 + 3] : 255; }
    TRgb Color(std::size_t i) const {
        const std::uint8_t* p = bits + i * step;
        return {p[2], p[1], p[0]};
    }
};

// 24-bit key with red highest, used both as the exact-palette map key and as the nearest-colour
// cache key.
std::uint32_t Pack(const TRgb& c) {
    return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b);
}

// One histogram bucket; the sums keep full 8-bit precision, so a box's mean is exact rather than
// snapped to the 6-bit grid.
struct TCell {
    std::uint64_t count = 0;
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t squares = 0;  // sum of r^2 + g^2 + b^2
    std::uint32_t index = 0;    // position in the histogram: r, g, b cell coordinates
};

// A contiguous run [begin, end) of the compacted cell array; SplitBox reorders cells only inside
// that run, so boxes never overlap.
struct TBox {
    std::size_t begin = 0, end = 0;  // range of cells
    std::uint64_t count = 0;
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t squares = 0;
    double error = 0;  // sum of squared distances to the box's mean
};

// Returns count times the squared length of the mean colour (sum squared over count), so squares
// minus Energy is the squared error about the mean.
double Energy(std::uint64_t count, const std::uint64_t sum[3]) {
    if (count == 0) {
        return 0;
    }
    double e = 0;
    for (int c = 0; c < 3; ++c) {
        const auto s = static_cast<double>(sum[c]);
        e += s * s;
    }
    return e / static_cast<double>(count);
}

// Recomputes all totals from the cells after a split narrows or creates the range.
void Summarise(const std::vector<TCell>& cells, TBox& box) {
    box.count = 0;
    box.sum[0] = box.sum[1] = box.sum[2] = 0;
    box.squares = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
        box.count += cells[i].count;
        for (int c = 0; c < 3; ++c) {
            box.sum[c] += cells[i].sum[c];
        }
        box.squares += cells[i].squares;
    }
    box.error = static_cast<double>(box.squares) - Energy(box.count, box.sum);
}

// Axis 0, 1 and 2 select red, green and blue; for example an index of (50 << 12 | 3 << 6 | 9)
// gives 50, 3 and 9.
int Coordinate(const TCell& cell, int axis) {
    return static_cast<int>(cell.index >> (CellBits * (2 - axis))) & (CellLevels - 1);
}

// Splits the box along the channel where its cells spread most, at the point that leaves the
// least squared error in the two halves. False when the box cannot be split.
bool SplitBox(std::vector<TCell>& cells, TBox& box, TBox& second) {
    // A single cell cannot be divided further, even if it holds many different colours.
    if (box.end - box.begin < 2) {
        return false;
    }
    // Each cell's count is nonzero in the compacted array, so the per-cell mean never divides by
    // zero.
    int axis = 0;
    double best_spread = -1;
    for (int c = 0; c < 3; ++c) {
        double weighted = 0, weighted_sq = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const double mean =
                static_cast<double>(cells[i].sum[c]) / static_cast<double>(cells[i].count);
            weighted += mean * static_cast<double>(cells[i].count);
            weighted_sq += mean * mean * static_cast<double>(cells[i].count);
        }
        // Count-weighted variance of the cell means along channel c, times the box count; the
        // channel with the largest value wins, red on ties.
        const double spread = weighted_sq - weighted * weighted / static_cast<double>(box.count);
        if (spread > best_spread) {
            best_spread = spread;
            axis = c;
        }
    }
    const auto first = cells.begin() + static_cast<std::ptrdiff_t>(box.begin);
    const auto last = cells.begin() + static_cast<std::ptrdiff_t>(box.end);
    // Ties on the chosen axis fall back to the full index, so the order, and with it the palette,
    // does not depend on the order the cells arrived in.
    std::sort(first, last, [axis](const TCell& a, const TCell& b) {
        const int ca = Coordinate(a, axis), cb = Coordinate(b, axis);
        return ca != cb ? ca < cb : a.index < b.index;
    });
    std::uint64_t left_count = 0;
    std::uint64_t left_sum[3] = {0, 0, 0};
    // Split points run from begin + 1 to end - 1, so both halves always keep at least one cell.
    std::size_t best_at = box.begin + 1;
    double best_kept = -1;  // energy kept by the split; more energy means less error
    // The box's total squares do not change with the split point, so maximising the two halves'
    // Energy is the same as minimising their combined error; the first best point wins ties.
    for (std::size_t at = box.begin + 1; at < box.end; ++at) {
        left_count += cells[at - 1].count;
        std::uint64_t right_sum[3];
        for (int c = 0; c < 3; ++c) {
            left_sum[c] += cells[at - 1].sum[c];
            right_sum[c] = box.sum[c] - left_sum[c];
        }
        const double kept =
            Energy(left_count, left_sum) + Energy(box.count - left_count, right_sum);
        if (kept > best_kept) {
            best_kept = kept;
            best_at = at;
        }
    }
    // The original box keeps the left half in place and the right half becomes a new box.
    second.begin = best_at;
    second.end = box.end;
    box.end = best_at;
    Summarise(cells, box);
    Summarise(cells, second);
    return true;
}

// Returns at most max_colors entries and none when every pixel is below AlphaCut.
std::vector<TRgb> CutPalette(const TPixelReader& pixels, std::size_t count, int max_colors) {
    std::vector<TCell> histogram(std::size_t{1} << (3 * CellBits));
    for (std::size_t i = 0; i < count; ++i) {
        if (pixels.Alpha(i) < AlphaCut) {
            continue;
        }
        const TRgb c = pixels.Color(i);
        // Keeps the top 6 bits of each channel; for example red 200 falls in red cell 200 >> 2 =
        // 50.
        const std::uint32_t index = static_cast<std::uint32_t>(c.r >> (8 - CellBits))
                                        << (2 * CellBits) |
                                    static_cast<std::uint32_t>(c.g >> (8 - CellBits)) << CellBits |
                                    static_cast<std::uint32_t>(c.b >> (8 - CellBits));
        TCell& cell = histogram[index];
        ++cell.count;
        cell.sum[0] += static_cast<std::uint64_t>(c.r);
        cell.sum[1] += static_cast<std::uint64_t>(c.g);
        cell.sum[2] += static_cast<std::uint64_t>(c.b);
        cell.squares += static_cast<std::uint64_t>(c.r * c.r + c.g * c.g + c.b * c.b);
    }
    // Only occupied cells are copied, with their position stored in index, since Coordinate and
    // the sort need it after compaction.
    std::vector<TCell> cells;
    for (std::uint32_t i = 0; i < histogram.size(); ++i) {
        if (histogram[i].count != 0) {
            cells.push_back(histogram[i]);
            cells.back().index = i;
        }
    }
    std::vector<TBox> boxes;
    if (!cells.empty()) {
        TBox all;
        all.end = cells.size();
        Summarise(cells, all);
        boxes.push_back(all);
    }
    // Each pass splits the box with the greatest error among those that still hold at least two
    // cells; the loop stops at max_colors boxes or when no box can be split.
    while (boxes.size() < static_cast<std::size_t>(max_colors)) {
        std::size_t worst = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin >= 2 &&
                (worst == boxes.size() || boxes[i].error > boxes[worst].error)) {
                worst = i;
            }
        }
        TBox second;
        if (worst == boxes.size() || !SplitBox(cells, boxes[worst], second)) {
            break;
        }
        boxes.push_back(second);
    }
    std::vector<TRgb> palette;
    for (const TBox& box : boxes) {
        // Rounds the mean to nearest; for example a red sum of 5 over 2 pixels gives (5 + 1) / 2 =
        // 3. No box is empty, so count is never zero.
        const std::uint64_t half = box.count / 2;
        palette.push_back({static_cast<int>((box.sum[0] + half) / box.count),
                           static_cast<int>((box.sum[1] + half) / box.count),
                           static_cast<int>((box.sum[2] + half) / box.count)});
    }
    return palette;
}

// Exact nearest palette entry (squared RGB distance, lowest index on ties): the entries are
// ordered by green, and the search walks outwards from the pixel's green until the green gap
// alone exceeds the best distance. A small direct-mapped cache serves repeated colours.
class TNearestColor {
public:
    // Holds a reference to palette, which must outlive this object.
    explicit TNearestColor(const std::vector<TRgb>& palette) : palette_(palette) {
        for (std::size_t i = 0; i < palette.size(); ++i) {
            order_.push_back(static_cast<int>(i));
        }
        std::sort(order_.begin(), order_.end(), [&palette](int a, int b) {
            const int ga = palette[static_cast<std::size_t>(a)].g;
            const int gb = palette[static_cast<std::size_t>(b)].g;
            return ga != gb ? ga < gb : a < b;
        });
        // 2^15 slots; each colour maps to one slot by a multiplicative hash, and a new colour
        // simply replaces the slot's previous occupant.
        cache_.assign(std::size_t{1} << CacheBits, 0);
    }

    int Find(const TRgb& c) {
        const std::uint32_t key = Pack(c);
        // A slot holds (colour + 1) << 8 | index, so the zero-filled cache matches nothing.
        std::uint64_t& slot = cache_[(key * 2654435761u) >> (32 - CacheBits)];
        // The stored index takes the low 8 bits, which is enough for palettes of up to 256
        // entries.
        if ((slot >> 8) == std::uint64_t{key} + 1) {
            return static_cast<int>(slot & 0xff);
        }
        const int found = Search(c);
        slot = (std::uint64_t{key} + 1) << 8 | static_cast<std::uint64_t>(found);
        return found;
    }

private:
    static constexpr int CacheBits = 15;

    // Returns -1 only for an empty palette.
    int Search(const TRgb& c) const {
        // First entry, in green order, whose green is at least the pixel's green; both walks start
        // from there.
        const auto start = std::lower_bound(
            order_.begin(), order_.end(), c.g,
            [this](int entry, int g) { return palette_[static_cast<std::size_t>(entry)].g < g; });
        int best = -1;
        int best_distance = 0;
        auto consider = [&](int entry) {
            const TRgb& p = palette_[static_cast<std::size_t>(entry)];
            const int d =
                (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
            // The entry < best test keeps the lowest palette index among equally near entries,
            // whichever walk reaches them first.
            if (best < 0 || d < best_distance || (d == best_distance && entry < best)) {
                best = entry;
                best_distance = d;
            }
        };
        auto up = start;
        auto down = start;
        bool up_open = up != order_.end();
        bool down_open = down != order_.begin();
        // The two directions advance alternately, one entry each per pass.
        while (up_open || down_open) {
            if (up_open) {
                const int gap = palette_[static_cast<std::size_t>(*up)].g - c.g;
                // Every later entry in this direction has an equal or larger green gap, and its
                // distance is at least that gap squared, so none can beat best; the strict > still
                // visits ties.
                if (best >= 0 && gap * gap > best_distance) {
                    up_open = false;
                } else {
                    consider(*up);
                    ++up;
                    up_open = up != order_.end();
                }
            }
            if (down_open) {
                const int gap = c.g - palette_[static_cast<std::size_t>(*(down - 1))].g;
                if (best >= 0 && gap * gap > best_distance) {
                    down_open = false;
                } else {
                    --down;
                    consider(*down);
                    down_open = down != order_.begin();
                }
            }
        }
        return best;
    }

    // Sorted palette indices, ascending green and then ascending index.
    const std::vector<TRgb>& palette_;
    std::vector<int> order_;
    std::vector<std::uint64_t> cache_;
};

int Clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Floyd-Steinberg weights 7, 3, 5, 1 (sixteenths), rows walked alternately left to right and
// right to left so the error does not drift to one side.
void MapDithered(const TPixelReader& pixels, std::int32_t width, std::int32_t height,
                 const std::vector<TRgb>& palette, int transparent, TImageData& target) {
    TNearestColor nearest(palette);
    const auto w = static_cast<std::size_t>(width);
    // Errors in sixteenths, one pixel of margin on either side.
    std::vector<TRgb> current(w + 2), next(w + 2);
    for (std::int32_t y = 0; y < height; ++y) {
        std::fill(next.begin(), next.end(), TRgb{});
        // Even rows go left to right, odd rows right to left.
        const bool forward = y % 2 == 0;
        for (std::int32_t step = 0; step < width; ++step) {
            const std::int32_t x = forward ? step : width - 1 - step;
            const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            // The extra slot at either end absorbs error pushed past the row edge; those slots are
            // never read for a pixel.
            const auto slot = static_cast<std::size_t>(x) + 1;
            // A transparent pixel receives no error and passes none on, so the error waiting in
            // its slot is dropped.
            if (transparent >= 0 && pixels.Alpha(i) < AlphaCut) {
                target.Bits[i] = static_cast<std::uint8_t>(transparent);
                continue;
            }
            const TRgb source = pixels.Color(i);
            const TRgb& e = current[slot];
            // Converts sixteenths to whole levels, rounding half away from zero; for example 24
            // gives 2, -24 gives -2 and 7 gives 0.
            auto settle = [](int value, int error16) {
                return Clamp255(value + (error16 >= 0 ? error16 + 8 : error16 - 8) / 16);
            };
            const TRgb wanted{settle(source.r, e.r), settle(source.g, e.g), settle(source.b, e.b)};
            const int index = nearest.Find(wanted);
            target.Bits[i] = static_cast<std::uint8_t>(index);
            const TRgb& got = palette[static_cast<std::size_t>(index)];
            // Measured from the clamped colour, so error clipped away at 0 or 255 is not passed
            // on. For example, wanted red 100 against palette red 90 sends 70 sixteenths ahead,
            // which settle to 4.
            const TRgb diff{wanted.r - got.r, wanted.g - got.g, wanted.b - got.b};
            const std::size_t ahead = forward ? slot + 1 : slot - 1;
            const std::size_t behind = forward ? slot - 1 : slot + 1;
            auto spread = [&diff](TRgb& to, int weight) {
                to.r += diff.r * weight;
                to.g += diff.g * weight;
                to.b += diff.b * weight;
            };
            // The weights sum to 16, so all of diff is handed on; ahead and behind follow the
            // row's direction.
            spread(current[ahead], 7);
            spread(next[behind], 3);
            spread(next[slot], 5);
            spread(next[ahead], 1);
        }
        // The next row's errors become current; the old current buffer is zeroed at the start of
        // the next row before reuse.
        std::swap(current, next);
    }
}

}  // namespace

// Returns the number of palette entries used, or 0 when the format or max_colors (2 to 256) is
// rejected or the image cannot be created, in which case target is not changed.
int QuantizeImage(const TImageData& source, int max_colors, bool dither, TImageData& target) {
    if ((source.Format != TImageFormat::ifR8G8B8 && source.Format != TImageFormat::ifA8R8G8B8) ||
        max_colors < 2 || max_colors > 256) {
        return 0;
    }
    TImageData result;
    if (!NewImage(source.Width, source.Height, TImageFormat::ifIndex8, result)) {
        return 0;
    }
    const TPixelReader pixels{source.Bits.data(),
                              source.Format == TImageFormat::ifA8R8G8B8 ? std::size_t{4} : 3};
    const std::size_t count =
        static_cast<std::size_t>(source.Width) * static_cast<std::size_t>(source.Height);
    bool any_transparent = false;
    for (std::size_t i = 0; i < count && !any_transparent; ++i) {
        any_transparent = pixels.Alpha(i) < AlphaCut;
    }
    // One slot is reserved for transparency only if some pixel falls below AlphaCut.
    const int opaque_slots = max_colors - (any_transparent ? 1 : 0);

    // Exact palette when the opaque colours fit.
    std::unordered_map<std::uint32_t, int> exact;
    std::vector<TRgb> palette;
    bool fits = true;
    for (std::size_t i = 0; i < count && fits; ++i) {
        if (pixels.Alpha(i) < AlphaCut) {
            continue;
        }
        const TRgb c = pixels.Color(i);
        // Entries are numbered in first-seen order; the scan stops once the palette grows one
        // beyond the available slots.
        if (exact.emplace(Pack(c), static_cast<int>(palette.size())).second) {
            palette.push_back(c);
            fits = palette.size() <= static_cast<std::size_t>(opaque_slots);
        }
    }
    if (!fits) {
        palette = CutPalette(pixels, count, opaque_slots);
    }
    // The transparent entry follows the opaque ones.
    const int transparent = any_transparent ? static_cast<int>(palette.size()) : -1;
    if (fits) {
        for (std::size_t i = 0; i < count; ++i) {
            // Every opaque colour was added to exact, so the lookup always finds an entry; a fully
            // transparent image maps every pixel to entry 0.
            result.Bits[i] = static_cast<std::uint8_t>(
                pixels.Alpha(i) < AlphaCut ? transparent : exact[Pack(pixels.Color(i))]);
        }
    } else {
        if (dither) {
            MapDithered(pixels, source.Width, source.Height, palette, transparent, result);
        } else {
            TNearestColor nearest(palette);
            for (std::size_t i = 0; i < count; ++i) {
                result.Bits[i] = static_cast<std::uint8_t>(
                    pixels.Alpha(i) < AlphaCut ? transparent : nearest.Find(pixels.Color(i)));
            }
        }
    }
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Only the opaque entries are written, all with alpha 255; the transparent entry at
        // palette.size() keeps what NewImage gave it.
        result.Palette[i] = TColor32Rec{static_cast<std::uint8_t>(palette[i].b),
                                        static_cast<std::uint8_t>(palette[i].g),
                                        static_cast<std::uint8_t>(palette[i].r), 255};
    }
    // For example 300 distinct opaque colours plus transparency with max_colors 256 gives at most
    // 255 opaque entries plus one, so at most 256.
    const int used = static_cast<int>(palette.size()) + (any_transparent ? 1 : 0);
    target = std::move(result);
    return used;
}

}  // namespace orvel
