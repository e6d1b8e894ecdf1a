/*
 * Reads a section's compression, compression_quality and astc_block keys into a TCubeCompression.
 * It reports each chosen value and ends the run through Die when the codec does not suit the
 * output container or the texel type.
 */
#include "output/compression_keys.h"

#include "app/orvel.h"
#include "app/section_reader.h"
#include "text/text.h"
#include "threads/thread_pool.h"

namespace orvel {

namespace {

// Turns a fixed array of C strings into the list of views that TSectionReader::Choice matches
// against, in array order, so an index maps back into the same array.
template <std::size_t N>
std::vector<std::string_view> Choices(const char* const (&names)[N]) {
    return {std::begin(names), std::end(names)};
}

}  // namespace

TCubeCompression ReadCompressionKeys(TOrvel& orvel, const std::string& name,
                                     const std::string& container, bool float_texels,
                                     const std::string& preset_kind) {
    TCubeCompression compression;
    compression.pool = &orvel.Pool();
    const TSectionReader keys(orvel, name);
    const std::string given(TrimBlanks(orvel.ReadString(name, "compression", "")));
    // A blank or absent compression key falls back to the caller's preset kind, which is applied
    // without being announced.
    const bool preset = given.empty() && !preset_kind.empty();
    const std::optional<std::size_t> choice =
        keys.Choice("compression", preset ? preset_kind : given, Choices(CompressionNames));
    // With no choice, the kind keeps TCubeCompression's default.
    if (choice) {
        compression.kind = static_cast<TCompression>(*choice);
        const std::string kind = CompressionNames[*choice];
        // An empty container means the output is neither DDS nor KTX2.
        if (compression.kind != TCompression::cmNone && container.empty()) {
            orvel.Die("[" + name +
                      "]:compression needs a DDS or KTX2 file: set output_image_format to dds "
                      "or ktx2!");
        }
        if (!CompressionFits(compression.kind,
                             float_texels ? TCubeTexels::ctFloat : TCubeTexels::ctRgba8)) {
            // The message depends on the texel type: float outputs list the codecs for hdr or
            // half, and 8-bit outputs are told to set hdr=1.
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
    if (const std::optional<std::size_t> quality =
            keys.Choice("compression_quality", Choices(QualityNames))) {
        compression.quality = static_cast<TBlockQuality>(*quality);
        orvel.OutStr("  [" + name + "]:compression_quality is " + QualityNames[*quality] + ".");
    }
    // This test reads compression.kind, so it must follow the compression key above.
    if (!TrimBlanks(orvel.ReadString(name, "astc_block", "")).empty() &&
        compression.kind != TCompression::cmAstc) {
        orvel.Die("[" + name + "]:astc_block needs compression=astc!");
    }
    if (const std::optional<std::size_t> footprint =
            keys.Choice("astc_block", Choices(AstcBlocks))) {
        const std::string block = AstcBlocks[*footprint];
        // An entry such as "6x6" splits at the 'x' into astc_width 6 and astc_height 6.
        const std::size_t x = block.find('x');
        compression.astc_width = std::stoi(block.substr(0, x));
        compression.astc_height = std::stoi(block.substr(x + 1));
        orvel.OutStr("  [" + name + "]:astc_block is " + block + ".");
    }
    return compression;
}

}  // namespace orvel
