// A decoder fuzz target: each input goes to every registry row named by ORVEL_FUZZ_EXTENSIONS
// whose probe accepts it. A decoder may answer false or raise EDecodeError; anything else that
// escapes, and every sanitizer report, is a finding. A decoded image must be consistent (its
// pixel data as large as its size and format say, every pixel readable), an image the row can
// write must come back through the same row, and a row that can decode with several threads must
// give the same image with two.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "imagefile/dxt.h"
#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "threads/thread_pool.h"

namespace {

using namespace orvel;

std::vector<const TFileFormat*> RowsFor(std::string_view extensions) {
    std::vector<const TFileFormat*> rows;
    for (const TFileFormat* format : FileFormats()) {
        std::string_view rest = extensions;
        bool wanted = false;
        while (!rest.empty() && !wanted) {
            const std::size_t comma = rest.find(',');
            const std::string_view one = rest.substr(0, comma);
            wanted = std::find(format->extensions.begin(), format->extensions.end(), one) !=
                     format->extensions.end();
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        if (wanted && std::find(rows.begin(), rows.end(), format) == rows.end()) {
            rows.push_back(format);
        }
    }
    if (rows.empty()) {
        std::abort();  // the build names an extension no row holds
    }
    return rows;
}

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckImage(const TImageData& image) {
    Require(image.Width >= 1 && image.Height >= 1);
    const auto pixels =
        static_cast<std::uint64_t>(image.Width) * static_cast<std::uint64_t>(image.Height);
    Require(pixels <= MaxPixelCount);
    const std::uint64_t needed =
        IsDxtFormat(image.Format)
            ? DxtDataSize(image.Format, static_cast<std::uint64_t>(image.Width),
                          static_cast<std::uint64_t>(image.Height))
            : pixels * static_cast<std::uint64_t>(BytesPerPixel(image.Format));
    Require(needed > 0 && image.Size == needed && image.Bits.size() == needed);
    Require(image.Format != TImageFormat::ifIndex8 || image.Palette.size() == 256);
    // Every pixel of a small picture, a diagonal and the corners of a large one.
    volatile float sink = 0;
    if (pixels <= 65536) {
        for (std::int32_t y = 0; y < image.Height; ++y) {
            for (std::int32_t x = 0; x < image.Width; ++x) {
                sink = GetPixelFP(image, x, y).A;
            }
        }
    } else {
        for (std::int32_t i = 0; i < 4096; ++i) {
            const auto x = static_cast<std::int32_t>(std::int64_t{image.Width - 1} * i / 4095);
            const auto y = static_cast<std::int32_t>(std::int64_t{image.Height - 1} * i / 4095);
            sink = GetPixelFP(image, x, y).A;
            sink = GetPixelFP(image, image.Width - 1 - x, y).A;
        }
    }
    (void)sink;
}

// Small pictures go back through the row's writer; what it writes it must read.
void CheckRoundTrip(const TFileFormat& row, const TImageData& image) {
    if (row.save_format == nullptr || row.save == nullptr ||
        static_cast<std::uint64_t>(image.Width) * static_cast<std::uint64_t>(image.Height) > 4096) {
        return;
    }
    const TImageFormat format = row.save_format(image.Format);
    if (format == TImageFormat::ifUnknown) {
        return;
    }
    TImageData converted;
    const TImageData* source = &image;
    if (format != image.Format) {
        if (!ConvertImage(image, format, converted)) {
            return;
        }
        source = &converted;
    }
    std::vector<std::uint8_t> file;
    if (!row.save(*source, file)) {
        return;
    }
    TImageData again;
    Require(row.probe(file) && row.load(file, again));
    Require(again.Width == image.Width && again.Height == image.Height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<const TFileFormat*> rows = RowsFor(ORVEL_FUZZ_EXTENSIONS);
    const std::span<const std::uint8_t> file(data, size);
    for (const TFileFormat* row : rows) {
        if (!row->probe(file)) {
            continue;
        }
        TImageData image;
        try {
            if (!row->load(file, image)) {
                continue;
            }
        } catch (const EDecodeError&) {
            continue;
        }
        CheckImage(image);
        CheckRoundTrip(*row, image);
        // A decoder that can share its work with a pool's worker must load the same picture so.
        if (row->load_with_pool != nullptr) {
            TImageData again;
            bool loaded = false;
            TThreadPool pool(1);
            try {
                loaded = row->load_with_pool(file, &pool, again);
            } catch (const EDecodeError&) {
            }
            Require(loaded && again.Format == image.Format && again.Width == image.Width &&
                    again.Height == image.Height && again.Bits == image.Bits);
        }
    }
    return 0;
}
