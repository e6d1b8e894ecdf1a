// Multiple-image Network Graphics: the first embedded image, a PNG stream (IHDR to IEND, with
// the file's global palette where the image asks for it) or a JNG stream (JHDR to IEND), decoded
// by the PNG and JNG readers. Written as one frame holding one PNG stream.
#include "imagefile/chunks.h"
#include "imagefile/codecs.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

bool ProbeMng(std::span<const std::uint8_t> head) {
    return StartsWith(head, MngSignature);
}

// Copies one embedded image's chunks, first chunk included, up to and including its IEND.
// Empty PLTE and tRNS chunks of a PNG stand for the global ones.
void CollectEmbedded(TChunkReader& reader, const TChunk& first,
                     std::span<const std::uint8_t> global_palette,
                     std::span<const std::uint8_t> global_transparency,
                     std::vector<std::uint8_t>& stream) {
    stream.insert(stream.end(), first.whole.begin(), first.whole.end());
    TChunk chunk;
    while (reader.Next(chunk)) {
        if (chunk.Is("PLTE") && chunk.data.empty()) {
            AppendChunk(stream, "PLTE", global_palette);
        } else if (chunk.Is("tRNS") && chunk.data.empty()) {
            if (!global_transparency.empty()) {
                AppendChunk(stream, "tRNS", global_transparency);
            }
        } else {
            stream.insert(stream.end(), chunk.whole.begin(), chunk.whole.end());
        }
        if (chunk.Is("IEND")) {
            return;
        }
    }
    throw EDecodeError("Error when reading MNG data. File may be corrupted.");
}

bool LoadMng(std::span<const std::uint8_t> file, TImageData& image) {
    if (!ProbeMng(file)) {
        return false;
    }
    TChunkReader reader(file, sizeof MngSignature);
    TChunk chunk;
    if (!reader.Next(chunk) || !chunk.Is("MHDR") || chunk.data.size() < 28) {
        throw EDecodeError("Error when reading MHDR chunk data. File may be corrupted.");
    }
    std::span<const std::uint8_t> palette, transparency;
    while (reader.Next(chunk)) {
        if (chunk.Is("PLTE")) {
            palette = chunk.data;
        } else if (chunk.Is("tRNS")) {
            transparency = chunk.data;
        } else if (chunk.Is("IHDR")) {
            std::vector<std::uint8_t> stream(std::begin(PngSignature), std::end(PngSignature));
            CollectEmbedded(reader, chunk, palette, transparency, stream);
            return LoadPngStream(stream, image);
        } else if (chunk.Is("JHDR")) {
            std::vector<std::uint8_t> stream(std::begin(JngSignature), std::end(JngSignature));
            CollectEmbedded(reader, chunk, {}, {}, stream);
            return JngFormat.load(stream, image);
        } else if (chunk.Is("MEND")) {
            return false;  // no image before the end
        }
    }
    throw EDecodeError("Error when reading MNG data. File may be corrupted.");
}

// A one-frame MNG stores its frame by the rules of PNG.
TImageFormat MngSaveFormat(TImageFormat source) {
    return PngFormat.save_format(source);
}

bool SaveMng(const TImageData& image, std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> png;
    if (!SavePngStream(image, png) || !StartsWith(png, PngSignature)) {
        return false;
    }
    std::vector<std::uint8_t> header;
    AppendBigEndian32(header, static_cast<std::uint32_t>(image.Width));
    AppendBigEndian32(header, static_cast<std::uint32_t>(image.Height));
    AppendBigEndian32(header, 1);  // ticks per second
    AppendBigEndian32(header, 1);  // layers
    AppendBigEndian32(header, 1);  // frames
    AppendBigEndian32(header, 1);  // play time, in ticks
    // Simplicity profile: bit 0 says the profile is valid; the file uses no MNG features beyond
    // one image. With alpha, bit 3 (transparency) and bits 6 and 8 (semi-transparency, validly
    // stated) are set.
    AppendBigEndian32(header, HasAlphaChannel(image.Format) ? 1u | 8u | 64u | 256u : 1u);
    std::vector<std::uint8_t> out(std::begin(MngSignature), std::end(MngSignature));
    AppendChunk(out, "MHDR", header);
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(sizeof PngSignature),
               png.end());
    AppendChunk(out, "MEND", {});
    file = std::move(out);
    return true;
}

constexpr std::string_view MngExtensions[] = {"mng"};

}  // namespace

extern const TFileFormat MngFormat{
    "Multiple Network Graphics", MngExtensions, &ProbeMng, &LoadMng, &MngSaveFormat, &SaveMng};

}  // namespace orvel
