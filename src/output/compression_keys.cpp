#include "output/compression_keys.h"

#include "app/orvel.h"
#include "text/text.h"
#include "threads/thread_pool.h"

namespace orvel {

namespace {

template <std::size_t N>
std::string ValidValues(const char* const (&names)[N]) {
    std::string list;
    for (const char* n : names) {
        list += (list.empty() ? "" : " ") + std::string(n);
    }
    return list;
}

}  // namespace

TCubeCompression ReadCompressionKeys(TOrvel& orvel, const std::string& name,
                                     const std::string& container, bool float_texels,
                                     const std::string& preset_kind) {
    TCubeCompression compression;
    compression.pool = &orvel.Pool();
    std::string kind = LowerAscii(TrimBlanks(orvel.ReadString(name, "compression", "")));
    const bool preset = kind.empty() && !preset_kind.empty();
    if (preset) {
        kind = preset_kind;
    }
    if (!kind.empty()) {
        bool known = false;
        for (std::size_t i = 0; i < std::size(CompressionNames); ++i) {
            if (kind == CompressionNames[i]) {
                compression.kind = static_cast<TCompression>(i);
                known = true;
            }
        }
        if (!known) {
            orvel.Die("[" + name + "]:compression has invalid value " + kind +
                      "! Valid values are " + ValidValues(CompressionNames));
        }
        if (compression.kind != TCompression::cmNone && container.empty()) {
            orvel.Die("[" + name +
                      "]:compression needs a DDS or KTX2 file: set output_image_format to dds "
                      "or ktx2!");
        }
        if (!CompressionFits(compression.kind,
                             float_texels ? TCubeTexels::ctFloat : TCubeTexels::ctRgba8)) {
            if (float_texels) {
                orvel.Die("[" + name + "]:compression " + kind +
                          " holds 8-bit texels only! Valid values for hdr or half outputs are "
                          "none bc6h astc");
            }
            orvel.Die("[" + name + "]:compression " + kind +
                      " holds float texels only: set hdr=1! Valid values for 8-bit outputs are "
                      "none bc7 bc1 bc3 astc");
        }
        if (compression.kind == TCompression::cmAstc && container != "ktx2") {
            orvel.Die("[" + name +
                      "]:compression astc needs a KTX2 file: set output_image_format to ktx2!");
        }
        if (!preset) {
            orvel.OutStr("  [" + name + "]:compression is " + kind + ".");
        }
    }
    const std::string quality =
        LowerAscii(TrimBlanks(orvel.ReadString(name, "compression_quality", "")));
    if (!quality.empty()) {
        bool known = false;
        for (std::size_t i = 0; i < std::size(QualityNames); ++i) {
            if (quality == QualityNames[i]) {
                compression.quality = static_cast<TBlockQuality>(i);
                known = true;
            }
        }
        if (!known) {
            orvel.Die("[" + name + "]:compression_quality has invalid value " + quality +
                      "! Valid values are " + ValidValues(QualityNames));
        }
        orvel.OutStr("  [" + name + "]:compression_quality is " + quality + ".");
    }
    const std::string block = LowerAscii(TrimBlanks(orvel.ReadString(name, "astc_block", "")));
    if (!block.empty()) {
        if (compression.kind != TCompression::cmAstc) {
            orvel.Die("[" + name + "]:astc_block needs compression=astc!");
        }
        bool known = false;
        for (const char* footprint : AstcBlocks) {
            if (block == footprint) {
                known = true;
            }
        }
        if (!known) {
            orvel.Die("[" + name + "]:astc_block has invalid value " + block +
                      "! Valid values are " + ValidValues(AstcBlocks));
        }
        const std::size_t x = block.find('x');
        compression.astc_width = std::stoi(block.substr(0, x));
        compression.astc_height = std::stoi(block.substr(x + 1));
        orvel.OutStr("  [" + name + "]:astc_block is " + block + ".");
    }
    return compression;
}

}  // namespace orvel
