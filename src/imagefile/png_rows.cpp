#include "imagefile/png_rows.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "imagefile/chunks.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

// Limits under which libpng reads a file without complaint; a file beyond them goes to libpng,
// which then reports it. Its largest accepted width and height, and the largest ancillary chunk
// it allocates for (with margin).
constexpr std::uint32_t MaxSide = 1000000;
constexpr std::uint32_t MaxAncillaryLength = 1000000;

// Inflates the image data (one filter byte and the filtered bytes of every row) a step at a
// time: each row's filter byte goes to `filters`, its bytes straight to the picture's row in
// `rows`, where they are unfiltered in place. The whole zlib stream must fill the rows exactly and
// end with the last IDAT chunk's data.
class TInflater {
public:
    static constexpr std::size_t Failed = std::numeric_limits<std::size_t>::max();

    TInflater(std::vector<std::span<const std::uint8_t>> idat, std::uint8_t* filters,
              std::uint8_t* rows, std::size_t row_bytes, std::size_t height)
        : idat_(std::move(idat)),
          filters_(filters),
          rows_(rows),
          row_bytes_(row_bytes),
          size_((row_bytes + 1) * height) {
        failed_ = inflateInit(&z_) != Z_OK;
        started_ = !failed_;
    }
    ~TInflater() {
        if (started_) {
            inflateEnd(&z_);
        }
    }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Inflates up to a quarter megabyte more; returns how many bytes of the stream are ready, or
    // Failed.
    std::size_t Step() {
        constexpr std::size_t StepSize = std::size_t{1} << 18;
        const std::size_t goal = Ready() + StepSize;
        while (!failed_ && !ended_ && Ready() < goal) {
            InflateSome();
        }
        return failed_ ? Failed : Ready();
    }

    // True once the stream has ended as it should.
    bool Done() const { return ended_ && !failed_; }

private:
    std::size_t Ready() const { return static_cast<std::size_t>(z_.total_out); }

    // One call of inflate into the piece the stream fills next: a filter byte, or what is left
    // of a row. zlib keeps its own copy of the bytes a later match may refer to, so a row may be
    // unfiltered in place once it is ready.
    void InflateSome() {
        while (z_.avail_in == 0 && next_chunk_ < idat_.size()) {
            const std::span<const std::uint8_t> data = idat_[next_chunk_++];
            z_.next_in = const_cast<Bytef*>(data.data());
            z_.avail_in = static_cast<uInt>(data.size());
        }
        if (z_.avail_in == 0) {
            failed_ = true;  // the data ran out before the stream ended
            return;
        }
        std::uint8_t spare = 0;
        const std::size_t at = Ready();
        if (at < size_) {
            const std::size_t stored_row = row_bytes_ + 1;
            const std::size_t y = at / stored_row;
            const std::size_t column = at % stored_row;
            if (column == 0) {
                z_.next_out = filters_ + y;
                z_.avail_out = 1;
            } else {
                z_.next_out = rows_ + y * row_bytes_ + (column - 1);
                z_.avail_out = static_cast<uInt>(stored_row - column);
            }
        } else {
            // Only the stream's end may follow the last row: a byte stored here is one too many.
            z_.next_out = &spare;
            z_.avail_out = 1;
        }
        const int result = inflate(&z_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result != Z_OK) {
            failed_ = true;
        }
        if (Ready() > size_) {
            failed_ = true;
        }
        if (ended_ && !failed_) {
            // The stream has ended: every IDAT chunk left must be empty, every row filled.
            failed_ = z_.avail_in > 0 || Ready() != size_;
            for (std::size_t c = next_chunk_; c < idat_.size() && !failed_; ++c) {
                failed_ = !idat_[c].empty();
            }
        }
    }

    std::vector<std::span<const std::uint8_t>> idat_;
    std::uint8_t* filters_;
    std::uint8_t* rows_;
    std::size_t row_bytes_;
    std::size_t size_;
    z_stream z_{};
    std::size_t next_chunk_ = 0;
    bool started_ = false;
    bool failed_ = false;
    bool ended_ = false;
};

// A helper's inflating, published to the reading thread.
struct TInflation {
    std::atomic<std::size_t> ready{0};   // bytes ready, or TInflater::Failed
    std::atomic<bool> finished{false};   // the stream ended as it should
    std::atomic<bool> abandoned{false};  // the reading thread gave up: stop early

    void Run(TInflater& inflater) {
        while (!abandoned.load(std::memory_order_relaxed)) {
            const std::size_t value = inflater.Step();
            if (inflater.Done()) {
                finished.store(true, std::memory_order_relaxed);
            }
            ready.store(value, std::memory_order_release);
            ready.notify_all();
            if (value == TInflater::Failed || inflater.Done()) {
                return;
            }
        }
    }
};

std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

// Where stored channel k of a pixel goes: the pixel formats keep colour as B, G, R (and A), PNG
// stores R, G, B (and A). Each predictor reads the same channel of the neighbouring pixels, so
// the order changes nothing in the arithmetic.
template <int Bpp>
constexpr std::size_t Place(int k) {
    return static_cast<std::size_t>(Bpp == 1 ? 0 : k < 3 ? 2 - k : k);
}

template <int Filter>
std::uint8_t Predict(std::uint8_t left, std::uint8_t up, std::uint8_t upper_left) {
    if constexpr (Filter == 1) {
        return left;
    } else if constexpr (Filter == 2) {
        return up;
    } else if constexpr (Filter == 3) {
        return static_cast<std::uint8_t>((left + up) >> 1);
    } else if constexpr (Filter == 4) {
        return Paeth(left, up, upper_left);
    } else {
        return 0;
    }
}

// Four channels of a pixel side by side, one lane each, wide enough for the predictor's sums.
typedef std::int32_t TLanes4 __attribute__((vector_size(16)));

// Bpp bytes as lanes (a missing fourth is 0); no byte beyond the pixel is read.
template <int Bpp>
TLanes4 LoadPixel(const std::uint8_t* p) {
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, p, Bpp);
    return TLanes4{bytes[0], bytes[1], bytes[2], bytes[3]};
}

TLanes4 Magnitude(const TLanes4& v) {
    return v < 0 ? -v : v;
}

// The Paeth filter of a row of 3- or 4-byte pixels, a pixel at a time with its channels side by
// side. The predictor's comparisons become lane masks instead of branches, which go either way
// on photographic rows and cost more than the arithmetic; the bytes are the same as Paeth's.
template <int Bpp>
void UnpaethRow(const std::uint8_t* in, std::uint8_t* row, const std::uint8_t* above,
                std::size_t width) {
    // Stored channels are R, G, B (A); the row keeps B, G, R (A).
    const auto stored = [](const std::uint8_t* p) {
        const TLanes4 v = LoadPixel<Bpp>(p);
        return __builtin_shufflevector(v, v, 2, 1, 0, 3);
    };
    TLanes4 a = {0, 0, 0, 0};
    TLanes4 c = {0, 0, 0, 0};
    for (std::size_t x = 0; x < width; ++x) {
        const TLanes4 b = LoadPixel<Bpp>(above + x * Bpp);
        // p = a + b - c; its distances from a, b and c.
        const TLanes4 pa = Magnitude(b - c);
        const TLanes4 pb = Magnitude(a - c);
        const TLanes4 pc = Magnitude(a + b - c - c);
        const TLanes4 take_a = (pa <= pb) & (pa <= pc);
        const TLanes4 take_b = ~take_a & (pb <= pc);
        const TLanes4 predicted = (a & take_a) | (b & take_b) | (c & ~(take_a | take_b));
        a = (stored(in + x * Bpp) + predicted) & 0xFF;
        c = b;
        const std::uint8_t out[4] = {
            static_cast<std::uint8_t>(a[0]), static_cast<std::uint8_t>(a[1]),
            static_cast<std::uint8_t>(a[2]), static_cast<std::uint8_t>(a[3])};
        std::memcpy(row + x * Bpp, out, Bpp);
    }
}

// Undoes one row's filter; `above` is the row above in the image, zeros for the first row.
template <int Bpp, int Filter>
void UnfilterRow(const std::uint8_t* in, std::uint8_t* row, const std::uint8_t* above,
                 std::size_t width) {
    if constexpr (Filter == 4 && Bpp > 1) {
        UnpaethRow<Bpp>(in, row, above, width);
        return;
    }
    // `in` may be `row` itself: a pixel's stored bytes are taken before any of them is replaced.
    std::uint8_t stored[Bpp];
    std::memcpy(stored, in, Bpp);
#pragma GCC unroll 4
    for (int k = 0; k < Bpp; ++k) {
        row[Place<Bpp>(k)] =
            static_cast<std::uint8_t>(stored[k] + Predict<Filter>(0, above[Place<Bpp>(k)], 0));
    }
    for (std::size_t x = 1; x < width; ++x) {
        std::memcpy(stored, in + x * Bpp, Bpp);
        std::uint8_t* out = row + x * Bpp;
        const std::uint8_t* left = out - Bpp;
        const std::uint8_t* up = above + x * Bpp;
        const std::uint8_t* upper_left = up - Bpp;
#pragma GCC unroll 4
        for (int k = 0; k < Bpp; ++k) {
            const std::size_t at = Place<Bpp>(k);
            out[at] = static_cast<std::uint8_t>(stored[k] +
                                                Predict<Filter>(left[at], up[at], upper_left[at]));
        }
    }
}

// False for an unknown filter type.
template <int Bpp>
bool UnfilterRow(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* row,
                 const std::uint8_t* above, std::size_t width) {
    switch (filter) {
        case 0:
            UnfilterRow<Bpp, 0>(in, row, above, width);
            return true;
        case 1:
            UnfilterRow<Bpp, 1>(in, row, above, width);
            return true;
        case 2:
            UnfilterRow<Bpp, 2>(in, row, above, width);
            return true;
        case 3:
            UnfilterRow<Bpp, 3>(in, row, above, width);
            return true;
        case 4:
            UnfilterRow<Bpp, 4>(in, row, above, width);
            return true;
        default:
            return false;
    }
}

bool IsLetter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The IHDR fields the fast path takes, and the IDAT chunks; false for anything else.
struct TPlainHeader {
    std::uint32_t width = 0, height = 0;
    std::uint8_t color_type = 0;
};

bool ParseChunks(std::span<const std::uint8_t> file, TPlainHeader& header,
                 std::vector<std::span<const std::uint8_t>>& idat) {
    if (!StartsWith(file, PngSignature)) {
        return false;
    }
    std::size_t at = sizeof PngSignature;
    bool first = true;
    while (true) {
        if (file.size() - at < 12) {
            return false;
        }
        const std::uint32_t length = ReadBigEndian32(file, at);
        if (length > 0x7FFFFFFFu || file.size() - at - 12 < length) {
            return false;
        }
        const std::uint8_t* type = file.data() + at + 4;
        if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3])) {
            return false;
        }
        const std::span<const std::uint8_t> data = file.subspan(at + 8, length);
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
        // Fuzzing builds skip the check so mutated inputs reach the stages behind it.
        if (ChunkCrc(file.subspan(at + 4, std::size_t{length} + 4)) !=
            ReadBigEndian32(file, at + 8 + length)) {
            return false;
        }
#endif
        at += 12 + static_cast<std::size_t>(length);
        const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        if (first) {
            // IHDR: 8-bit grey (0), RGB (2) or RGBA (6), compression and filter method 0, not
            // interlaced.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                return false;
            }
            header.width = ReadBigEndian32(data, 0);
            header.height = ReadBigEndian32(data, 4);
            header.color_type = data[9];
            if (header.width < 1 || header.width > MaxSide || header.height < 1 ||
                header.height > MaxSide || data[8] != 8 ||
                (header.color_type != 0 && header.color_type != 2 && header.color_type != 6) ||
                data[10] != 0 || data[11] != 0 || data[12] != 0) {
                return false;
            }
            first = false;
        } else if (is_idat) {
            idat.push_back(data);
        } else if (!idat.empty()) {
            // The first chunk after the image data: libpng reads no further either.
            return true;
        } else if ((type[0] & 0x20) == 0 || length > MaxAncillaryLength ||
                   std::memcmp(type, "tRNS", 4) == 0) {
            // A critical chunk (PLTE, IEND, or one libpng does not know), a large ancillary
            // one, or transparency, which changes the pixel format.
            return false;
        }
        if (at == file.size()) {
            return !idat.empty();
        }
    }
}

}  // namespace

bool LoadPlainPng(std::span<const std::uint8_t> file, TThreadPool* pool, TImageData& image) {
    TPlainHeader header;
    std::vector<std::span<const std::uint8_t>> idat;
    if (!ParseChunks(file, header, idat)) {
        return false;
    }
    try {
        CheckDimensions(header.width, header.height);
    } catch (const EDecodeError&) {
        return false;
    }
    const int bpp = header.color_type == 0 ? 1 : header.color_type == 2 ? 3 : 4;
    const TImageFormat format = header.color_type == 0   ? TImageFormat::ifGray8
                                : header.color_type == 2 ? TImageFormat::ifR8G8B8
                                                         : TImageFormat::ifA8R8G8B8;
    const std::size_t row_bytes = static_cast<std::size_t>(header.width) * bpp;
    const std::size_t stored_row = row_bytes + 1;
    const std::size_t staged = stored_row * header.height;
    std::size_t compressed = 0;
    for (const auto& chunk : idat) {
        compressed += chunk.size();
    }
    // Nothing is allocated for a stream that could not fill the rows (deflate expands at most
    // 1032 to 1) or that is longer than the rows plus any framing zlib could add. Beyond a
    // quarter gigabyte of rows the file goes to libpng.
    constexpr std::size_t MaxStaged = std::size_t{1} << 28;
    if (staged > MaxStaged || compressed > staged + staged / 16 + 1024 ||
        compressed * 1032 + 64 < staged) {
        return false;
    }
    TImageData decoded;
    if (!NewImage(static_cast<std::int32_t>(header.width), static_cast<std::int32_t>(header.height),
                  format, decoded)) {
        return false;
    }
    std::vector<std::uint8_t> filters(header.height);
    const std::vector<std::uint8_t> zeros(row_bytes, 0);  // above the first row
    TInflater inflater(std::move(idat), filters.data(), decoded.Bits.data(), row_bytes,
                       header.height);
    TInflation shared;
    // Declared after what the helper uses: on every way out it waits for the helper first. The
    // reading thread waits for the helper's bytes, so the helper goes only to a worker that is
    // idle now; with none, the reading thread inflates too.
    std::optional<TTaskGroup> helper;
    bool by_helper = false;
    if (pool != nullptr) {
        helper.emplace(*pool);
        by_helper = helper->RunOnIdleWorker([&shared, &inflater] { shared.Run(inflater); });
    }
    // Nothing below throws until the helper is waited for.
    bool sound = true;
    std::size_t ready = 0;
    for (std::size_t y = 0; y < header.height && sound; ++y) {
        // Row y is ready once the stream has given its filter byte and bytes.
        const std::size_t needed = (y + 1) * stored_row;
        while (ready != TInflater::Failed && ready < needed) {
            if (by_helper) {
                shared.ready.wait(ready, std::memory_order_acquire);
                ready = shared.ready.load(std::memory_order_acquire);
            } else {
                ready = inflater.Step();
            }
        }
        if (ready == TInflater::Failed) {
            sound = false;
            break;
        }
        // The row holds its filtered bytes, which are unfiltered in place.
        std::uint8_t* row = decoded.Bits.data() + y * row_bytes;
        const std::uint8_t* above = y > 0 ? row - row_bytes : zeros.data();
        switch (bpp) {
            case 1:
                sound = UnfilterRow<1>(filters[y], row, row, above, header.width);
                break;
            case 3:
                sound = UnfilterRow<3>(filters[y], row, row, above, header.width);
                break;
            default:
                sound = UnfilterRow<4>(filters[y], row, row, above, header.width);
                break;
        }
    }
    // Every row is read; the stream must still end as it should.
    bool done = false;
    if (by_helper) {
        if (!sound) {
            shared.abandoned.store(true, std::memory_order_relaxed);
        }
        helper->Wait();
        done = shared.finished.load(std::memory_order_relaxed);
    } else {
        while (sound && !inflater.Done() && inflater.Step() != TInflater::Failed) {
        }
        done = inflater.Done();
    }
    if (!sound || !done) {
        return false;
    }
    image = std::move(decoded);
    return true;
}

}  // namespace orvel
