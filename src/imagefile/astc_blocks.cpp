// ASTC blocks from libastcenc, which is made for them. A picture is cut into strips of whole
// block rows, each compressed by a context of its own with one thread: blocks do not depend on
// their neighbours, so the bytes are the same however many strips run at once.
#include <astcenc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "imagefile/compressed_cube.h"
#include "imagefile/formats.h"
#include "math/fpenv.h"
#include "threads/thread_pool.h"

namespace orvel {

bool CompressAstcPicture(const TImageData& picture, const TCubeCompression& compression,
                         bool float_texels, std::vector<std::uint8_t>& blocks) {
    const TImageFormat format =
        float_texels ? TImageFormat::ifA16B16G16R16F : TImageFormat::ifA8R8G8B8;
    TImageData converted;
    if (!ConvertImage(picture, format, converted)) {
        return false;
    }
    const std::size_t texel = float_texels ? 8 : 4;
    if (!float_texels) {  // B, G, R, A in memory to R, G, B, A
        for (std::size_t at = 0; at + 3 < converted.Bits.size(); at += 4) {
            std::swap(converted.Bits[at], converted.Bits[at + 2]);
        }
    }
    const auto bw = static_cast<std::uint32_t>(compression.astc_width);
    const auto bh = static_cast<std::uint32_t>(compression.astc_height);
    const auto width = static_cast<std::uint32_t>(picture.Width);
    const auto height = static_cast<std::uint32_t>(picture.Height);
    const std::uint32_t across = (width + bw - 1) / bw, down = (height + bh - 1) / bh;
    const float effort = compression.quality == TBlockQuality::bqFast     ? ASTCENC_PRE_FAST
                         : compression.quality == TBlockQuality::bqNormal ? ASTCENC_PRE_MEDIUM
                                                                          : ASTCENC_PRE_THOROUGH;
    const astcenc_profile profile = float_texels       ? ASTCENC_PRF_HDR_RGB_LDR_A
                                    : compression.srgb ? ASTCENC_PRF_LDR_SRGB
                                                       : ASTCENC_PRF_LDR;
    astcenc_config config;
    if (astcenc_config_init(profile, bw, bh, 1, effort, 0, &config) != ASTCENC_SUCCESS) {
        return false;
    }
    blocks.assign(static_cast<std::size_t>(across) * down * 16, 0);
    // Strips of 16 block rows: enough work per context to pay for setting it up.
    constexpr std::uint32_t StripRows = 16;
    const std::uint32_t strips = (down + StripRows - 1) / StripRows;
    bool failed = false;
    std::mutex fault;
    const auto strip = [&](std::int32_t index) {
        const std::uint32_t first = static_cast<std::uint32_t>(index) * StripRows;
        const std::uint32_t rows = std::min(StripRows, down - first);
        const std::uint32_t y0 = first * bh;
        const std::uint32_t texel_rows = std::min(rows * bh, height - y0);
        // The library's arithmetic is its own: flags it raises and handles are not faults.
        const TFpQuiet quiet;
        astcenc_context* raw = nullptr;
        if (astcenc_context_alloc(&config, 1, &raw) != ASTCENC_SUCCESS) {
            const std::lock_guard<std::mutex> lock(fault);
            failed = true;
            return;
        }
        const std::unique_ptr<astcenc_context, void (*)(astcenc_context*)> context(
            raw, &astcenc_context_free);
        void* slice = converted.Bits.data() + static_cast<std::size_t>(y0) * width * texel;
        astcenc_image image{width, texel_rows, 1, float_texels ? ASTCENC_TYPE_F16 : ASTCENC_TYPE_U8,
                            &slice};
        const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        std::uint8_t* out = blocks.data() + static_cast<std::size_t>(first) * across * 16;
        if (astcenc_compress_image(context.get(), &image, &swizzle, out,
                                   static_cast<std::size_t>(rows) * across * 16,
                                   0) != ASTCENC_SUCCESS) {
            const std::lock_guard<std::mutex> lock(fault);
            failed = true;
        }
    };
    if (compression.pool != nullptr) {
        RunTasks(*compression.pool, static_cast<std::int32_t>(strips), strip);
    } else {
        for (std::uint32_t i = 0; i < strips; ++i) {
            strip(static_cast<std::int32_t>(i));
        }
    }
    return !failed;
}

}  // namespace orvel
