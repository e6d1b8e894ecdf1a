// Our own decoder of the common kinds of PNG must load exactly what libpng loads, with the
// inflating on a helper thread or not, and must leave every file it is not sure of to libpng.
#include "imagefile/png_rows.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imagefile/chunks.h"
#include "imagefile/codecs.h"
#include "imagefile/formats.h"
#include "threads/busy_worker.h"
#include "threads/thread_pool.h"

namespace orvel {
namespace {

using TBytes = std::vector<std::uint8_t>;

std::uint8_t PaethOf(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A picture as PNG stores it (R, G, B, A order), with noise that makes every filter matter.
struct TPicture {
    int channels = 3;
    std::uint32_t width = 7, height = 10;
    TBytes raw;  // rows of width * channels bytes

    TPicture(int channels_, std::uint32_t width_, std::uint32_t height_)
        : channels(channels_), width(width_), height(height_) {
        raw.resize(static_cast<std::size_t>(width) * height * static_cast<std::size_t>(channels));
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            state = state * 1103515245u + 12345u;
            raw[i] = static_cast<std::uint8_t>(i * 7 + (state >> 24) % 32);
        }
    }
    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * channels; }
};

// The image data with row y filtered by filter (y % 5), zlib-compressed.
TBytes ImageData(const TPicture& p, int extra_rows = 0) {
    const std::size_t rb = p.RowBytes();
    TBytes filtered;
    for (std::uint32_t y = 0; y < p.height + static_cast<std::uint32_t>(extra_rows); ++y) {
        const std::uint32_t src = y % p.height;
        const int filter = static_cast<int>(y % 5);
        filtered.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < rb; ++i) {
            const int x = p.raw[src * rb + i];
            const int a =
                i >= static_cast<std::size_t>(p.channels) ? p.raw[src * rb + i - p.channels] : 0;
            const int b = src > 0 ? p.raw[(src - 1) * rb + i] : 0;
            const int c = src > 0 && i >= static_cast<std::size_t>(p.channels)
                              ? p.raw[(src - 1) * rb + i - p.channels]
                              : 0;
            const int predicted = filter == 0   ? 0
                                  : filter == 1 ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                                : PaethOf(a, b, c);
            filtered.push_back(static_cast<std::uint8_t>(x - predicted));
        }
    }
    uLongf size = compressBound(static_cast<uLong>(filtered.size()));
    TBytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

struct TFile {
    TBytes ihdr;
    std::vector<std::pair<std::string, TBytes>> before;  // chunks between IHDR and IDAT
    TBytes data;                                         // the zlib stream
    std::vector<std::size_t> cuts;                       // IDAT chunk boundaries in `data`
    bool iend = true;

    TBytes Bytes() const {
        TBytes out(std::begin(PngSignature), std::end(PngSignature));
        AppendChunk(out, "IHDR", ihdr);
        for (const auto& [type, body] : before) {
            AppendChunk(out, type.c_str(), body);
        }
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            AppendChunk(out, "IDAT", std::span(data).subspan(from, cut - from));
            from = cut;
        }
        AppendChunk(out, "IDAT", std::span(data).subspan(from));
        if (iend) {
            AppendChunk(out, "IEND", {});
        }
        return out;
    }
};

TFile FileOf(const TPicture& p) {
    TFile f;
    AppendBigEndian32(f.ihdr, p.width);
    AppendBigEndian32(f.ihdr, p.height);
    const std::uint8_t colour = p.channels == 1 ? 0 : p.channels == 3 ? 2 : 6;
    f.ihdr.insert(f.ihdr.end(), {8, colour, 0, 0, 0});
    f.data = ImageData(p);
    // Uneven chunks, one of them empty.
    f.cuts = {f.data.size() / 3, f.data.size() / 3, f.data.size() / 3 + 5};
    return f;
}

bool LoadsAsLibpngDoes(const TBytes& file, std::int32_t threads) {
    TImageData ours, theirs;
    TThreadPool pool(threads - 1);
    const bool fast = LoadPlainPng(file, &pool, ours);
    EXPECT_TRUE(LoadPngStream(file, theirs));
    EXPECT_EQ(ours.Format, theirs.Format);
    EXPECT_EQ(ours.Width, theirs.Width);
    EXPECT_EQ(ours.Height, theirs.Height);
    EXPECT_TRUE(ours.Bits == theirs.Bits) << "the pixels differ";
    return fast;
}

// Bytes over the whole range, so every branch of the Paeth predictor and its ties come up, and
// the sums of the predictors wrap.
TEST(PlainPng, FullRangeNoiseLoadsAsLibpngLoadsIt) {
    for (int channels : {3, 4}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        TPicture picture(channels, 64, 40);
        std::uint32_t state = 99;
        for (std::uint8_t& byte : picture.raw) {
            state = state * 1664525u + 1013904223u;
            // Runs of equal bytes too, which make the predictor's distances tie.
            byte = (state >> 31) != 0 ? static_cast<std::uint8_t>(state >> 23)
                                      : static_cast<std::uint8_t>((state >> 29) * 85);
        }
        EXPECT_TRUE(LoadsAsLibpngDoes(FileOf(picture).Bytes(), 1));
    }
}

TEST(PlainPng, EveryFilterAndChannelCountLoadsAsLibpngLoadsIt) {
    for (int channels : {1, 3, 4}) {
        for (std::uint32_t width : {1u, 7u, 300u}) {
            for (std::int32_t threads : {1, 2}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, width " << width << ", "
                                                << threads << " threads");
                const TPicture picture(channels, width, 23);
                TFile file = FileOf(picture);
                // An ancillary chunk libpng ignores, and no IEND: libpng does not read that far.
                file.before.emplace_back("prVt", TBytes{1, 2, 3});
                file.iend = false;
                EXPECT_TRUE(LoadsAsLibpngDoes(file.Bytes(), threads));
            }
        }
    }
}

// A quarter megabyte is inflated at a time: a picture of many steps, read as the rows arrive.
TEST(PlainPng, LargePictureAcrossManySteps) {
    const TPicture picture(3, 1500, 400);
    const TBytes bytes = FileOf(picture).Bytes();
    for (std::int32_t threads : {1, 2}) {
        EXPECT_TRUE(LoadsAsLibpngDoes(bytes, threads));
    }
}

// The reading thread never waits for a helper that no worker can take: with the pool's only
// worker busy elsewhere, it inflates alone and loads the same picture.
TEST(PlainPng, LoadsAloneWhileThePoolIsBusy) {
    const TPicture picture(4, 300, 200);
    const TBytes bytes = FileOf(picture).Bytes();
    TThreadPool pool(1);
    test::TBusyWorker busy(pool);
    ASSERT_TRUE(busy.Taken());
    TImageData ours, theirs;
    const bool loaded = LoadPlainPng(bytes, &pool, ours);
    busy.Release();
    EXPECT_TRUE(loaded);
    ASSERT_TRUE(LoadPngStream(bytes, theirs));
    EXPECT_TRUE(ours.Bits == theirs.Bits) << "the pixels differ";
}

// Each of these goes to libpng: our decoder says false, whatever libpng then makes of it.
TEST(PlainPng, AnythingIrregularIsLeftToLibpng) {
    const TPicture picture(3, 9, 12);
    const std::vector<std::pair<const char*, std::function<void(TFile&)>>> cases = {
        {"a transparency chunk", [](TFile& f) { f.before.emplace_back("tRNS", TBytes(6, 0)); }},
        {"a palette", [](TFile& f) { f.before.emplace_back("PLTE", TBytes(6, 0)); }},
        {"an unknown critical chunk", [](TFile& f) { f.before.emplace_back("ABCD", TBytes{}); }},
        {"16-bit samples", [](TFile& f) { f.ihdr[8] = 16; }},
        {"interlaced", [](TFile& f) { f.ihdr[12] = 1; }},
        {"a palette image", [](TFile& f) { f.ihdr[9] = 3; }},
        {"a stream that stops early", [](TFile& f) { f.data.resize(f.data.size() / 2); }},
        {"a wrong checksum", [](TFile& f) { f.data.back() ^= 1; }},
        {"data after the stream", [](TFile& f) { f.data.push_back(0); }},
        {"an IDAT chunk after the stream's end",
         [](TFile& f) {
             f.cuts.push_back(f.data.size());
             f.data.push_back(0);
         }},
        {"rows beyond the picture", [&picture](TFile& f) { f.data = ImageData(picture, 1); }},
        {"width 0", [](TFile& f) { f.ihdr[0] = f.ihdr[1] = f.ihdr[2] = f.ihdr[3] = 0; }},
        {"a size its data could never fill",
         [](TFile& f) {
             f.ihdr.assign({0, 0, 0x13, 0x88, 0, 0, 0x13, 0x88, 8, 2, 0, 0, 0});  // 5000 x 5000
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        TFile file = FileOf(picture);
        change(file);
        for (std::int32_t threads : {1, 2}) {
            TImageData image;
            TThreadPool pool(threads - 1);
            EXPECT_FALSE(LoadPlainPng(file.Bytes(), &pool, image));
        }
    }
    // Damage to the bytes of a sound file: a chunk's CRC and a row's filter type.
    const TBytes sound = FileOf(picture).Bytes();
    TBytes bad_crc = sound;
    bad_crc[sound.size() - 13] ^= 0x40;  // the last IDAT chunk's CRC, before IEND
    TFile bad_filter = FileOf(picture);
    {
        // Row 3 with filter type 5: rebuild the stream from filtered rows by hand.
        TBytes filtered;
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            filtered.push_back(y == 3 ? 5 : 0);
            filtered.insert(filtered.end(), picture.raw.begin() + y * picture.RowBytes(),
                            picture.raw.begin() + (y + 1) * picture.RowBytes());
        }
        uLongf size = compressBound(static_cast<uLong>(filtered.size()));
        bad_filter.data.assign(size, 0);
        ASSERT_EQ(compress2(bad_filter.data.data(), &size, filtered.data(),
                            static_cast<uLong>(filtered.size()), 6),
                  Z_OK);
        bad_filter.data.resize(size);
        bad_filter.cuts.clear();
    }
    for (const TBytes& file : {bad_crc, bad_filter.Bytes()}) {
        for (std::int32_t threads : {1, 2}) {
            TImageData image;
            TThreadPool pool(threads - 1);
            EXPECT_FALSE(LoadPlainPng(file, &pool, image));
        }
    }
    // libpng's own report is what the user sees.
    TImageData image;
    try {
        TThreadPool pool(1);
        LoadImageFromMemory(bad_crc, "bad.png", image, &pool);
        ADD_FAILURE() << "a damaged file loaded";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("CRC error"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace orvel
