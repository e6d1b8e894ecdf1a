// DirectDraw Surface: the main surface of the file (first mip level, first face or slice) in
// its stored pixel format; DXT1, DXT3 and DXT5 surfaces keep their blocks (see dxt.h). Written
// uncompressed, or as the blocks of a DXT image, with the legacy 124-byte header.
#include <algorithm>
#include <array>
#include <cstring>

#include "imagefile/compressed_cube.h"
#include "imagefile/cube_file.h"
#include "imagefile/dxt.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

// The legacy header is 4 magic bytes plus a 124-byte description. Pixel data starts right after it
// unless the FourCC field says "DX10", in which case the extended header comes first.
constexpr std::size_t HeaderBytes = 128;  // "DDS " and the 124-byte surface description
// Extended header fields, as SaveTextureDds writes them: format code at +0, resource dimension at
// +4, misc flags (cube bit) at +8, array size at +12, alpha mode at +16.
constexpr std::size_t Dx10Bytes = 20;

// Surface description flags.
constexpr std::uint32_t DdsdCaps = 0x1, DdsdHeight = 0x2, DdsdWidth = 0x4, DdsdPitch = 0x8,
                        DdsdPixelFormat = 0x1000, DdsdLinearSize = 0x80000;
// Goes into the caps word at offset 108; the cube flags go into the second caps word at 112.
constexpr std::uint32_t DdsCapsTexture = 0x1000;
// Pixel format flags.
constexpr std::uint32_t PfAlphaPixels = 0x1, PfFourCC = 0x4, PfRgb = 0x40, PfLuminance = 0x20000;

// Packs the first character into the low byte, so the result equals Get32 of those four bytes in
// the file. Casting through unsigned char keeps characters above 0x7f from sign-extending into the
// upper bytes.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// One row is matched field by field against the header's pixel format: flags at 80, bit count at
// 88, and the red, green, blue and alpha masks at 92 to 104.
struct TMaskLayout {
    TImageFormat format;
    std::uint32_t kind;  // PfRgb or PfLuminance
    std::uint32_t bits, r, g, b, a;
    bool swap_rb;  // stored with red in the low byte: swapped into our layout while loading
};

// Uncompressed layouts described by masks. The unswapped rows are also the writer's layouts; the
// memory order of each TImageFormat equals the little-endian layout its masks describe.
constexpr TMaskLayout MaskLayouts[] = {
    {TImageFormat::ifA8R8G8B8, PfRgb, 32, 0xff0000, 0xff00, 0xff, 0xff000000, false},
    {TImageFormat::ifX8R8G8B8, PfRgb, 32, 0xff0000, 0xff00, 0xff, 0, false},
    {TImageFormat::ifR8G8B8, PfRgb, 24, 0xff0000, 0xff00, 0xff, 0, false},
    {TImageFormat::ifR5G6B5, PfRgb, 16, 0xf800, 0x7e0, 0x1f, 0, false},
    {TImageFormat::ifA1R5G5B5, PfRgb, 16, 0x7c00, 0x3e0, 0x1f, 0x8000, false},
    {TImageFormat::ifX1R5G5B5, PfRgb, 16, 0x7c00, 0x3e0, 0x1f, 0, false},
    {TImageFormat::ifA4R4G4B4, PfRgb, 16, 0xf00, 0xf0, 0xf, 0xf000, false},
    {TImageFormat::ifX4R4G4B4, PfRgb, 16, 0xf00, 0xf0, 0xf, 0, false},
    {TImageFormat::ifR3G3B2, PfRgb, 8, 0xe0, 0x1c, 0x3, 0, false},
    {TImageFormat::ifGray8, PfLuminance, 8, 0xff, 0, 0, 0, false},
    {TImageFormat::ifA8Gray8, PfLuminance, 16, 0xff, 0, 0, 0xff00, false},
    {TImageFormat::ifGray16, PfLuminance, 16, 0xffff, 0, 0, 0, false},
    {TImageFormat::ifA8R8G8B8, PfRgb, 32, 0xff, 0xff00, 0xff0000, 0xff000000, true},
    {TImageFormat::ifX8R8G8B8, PfRgb, 32, 0xff, 0xff00, 0xff0000, 0, true},
    {TImageFormat::ifR8G8B8, PfRgb, 24, 0xff, 0xff00, 0xff0000, 0, true},
};

// A format written with PfFourCC and identified only by the value at offset 84.
struct TCodeLayout {
    TImageFormat format;
    std::uint32_t code;  // a FourCC, or a numeric format code in the FourCC field
};

// The numeric codes sit in the FourCC field in place of four characters, and DescribeSurface
// compares them the same way.
constexpr TCodeLayout CodeLayouts[] = {
    {TImageFormat::ifDXT1, FourCC('D', 'X', 'T', '1')},
    {TImageFormat::ifDXT3, FourCC('D', 'X', 'T', '3')},
    {TImageFormat::ifDXT5, FourCC('D', 'X', 'T', '5')},
    {TImageFormat::ifA16B16G16R16, 36},
    {TImageFormat::ifR16F, 111},
    {TImageFormat::ifA16B16G16R16F, 113},
    {TImageFormat::ifR32F, 114},
    {TImageFormat::ifA32B32G32R32F, 116},
};

// Several format codes can map to one TImageFormat; swap_rb marks those stored with red in the low
// byte.
struct TDxgiLayout {
    TImageFormat format;
    std::uint32_t dxgi;
    bool swap_rb;
};

// Formats of the extended header that have a TImageFormat (sRGB variants load as stored).
constexpr TDxgiLayout DxgiLayouts[] = {
    {TImageFormat::ifA32B32G32R32F, 2, false}, {TImageFormat::ifA16B16G16R16F, 10, false},
    {TImageFormat::ifA16B16G16R16, 11, false}, {TImageFormat::ifA8R8G8B8, 28, true},
    {TImageFormat::ifA8R8G8B8, 29, true},      {TImageFormat::ifR32F, 41, false},
    {TImageFormat::ifR16F, 54, false},         {TImageFormat::ifDXT1, 71, false},
    {TImageFormat::ifDXT1, 72, false},         {TImageFormat::ifDXT3, 74, false},
    {TImageFormat::ifDXT3, 75, false},         {TImageFormat::ifDXT5, 77, false},
    {TImageFormat::ifDXT5, 78, false},         {TImageFormat::ifR5G6B5, 85, false},
    {TImageFormat::ifA1R5G5B5, 86, false},     {TImageFormat::ifA8R8G8B8, 87, false},
    {TImageFormat::ifX8R8G8B8, 88, false},     {TImageFormat::ifA8R8G8B8, 91, false},
    {TImageFormat::ifX8R8G8B8, 93, false},     {TImageFormat::ifA4R4G4B4, 115, false},
};

// Little-endian read of four bytes with no bounds check. LoadDds and LoadCubeDds ensure at least
// 128 bytes before DescribeSurface reads up to offset 107, and 148 before offset 128 is read.
std::uint32_t Get32(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// Overwrites four existing bytes little-endian and never grows the vector, so `out` must already
// be sized past at + 3.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Looks only at the magic; header size and format are checked by the loaders.
bool ProbeDds(std::span<const std::uint8_t> head) {
    return head.size() >= 4 && head[0] == 'D' && head[1] == 'D' && head[2] == 'S' && head[3] == ' ';
}

// Result of DescribeSurface. data_offset is 128, or 148 when the extended header is present.
struct TSurface {
    TImageFormat format = TImageFormat::ifUnknown;
    bool swap_rb = false;
    std::size_t data_offset = HeaderBytes;
};

// Finds the pixel format the header describes; ifUnknown when it has none of ours.
TSurface DescribeSurface(std::span<const std::uint8_t> file) {
    // Offset 80 is the pixel format's flags and 84 its FourCC.
    TSurface surface;
    const std::uint32_t flags = Get32(file, 80);
    const std::uint32_t code = Get32(file, 84);
    if ((flags & PfFourCC) != 0) {
        if (code == FourCC('D', 'X', '1', '0')) {
            // The extended header must be present before its format code at offset 128 can be
            // read.
            if (file.size() < HeaderBytes + Dx10Bytes) {
                throw EDecodeError("DDS file is truncated");
            }
            surface.data_offset = HeaderBytes + Dx10Bytes;
            const std::uint32_t dxgi = Get32(file, HeaderBytes);
            // No break: the last matching row would win, though the codes in the table are
            // distinct. An unlisted code leaves ifUnknown but still moves data_offset to 148.
            for (const TDxgiLayout& layout : DxgiLayouts) {
                if (layout.dxgi == dxgi) {
                    surface.format = layout.format;
                    surface.swap_rb = layout.swap_rb;
                }
            }
            return surface;
        }
        for (const TCodeLayout& layout : CodeLayouts) {
            if (layout.code == code) {
                surface.format = layout.format;
            }
        }
        return surface;
    }
    // Only the RGB and luminance bits are kept. A header with both set, or with neither, matches
    // no row and stays ifUnknown.
    const std::uint32_t kind = flags & (PfRgb | PfLuminance);
    const std::uint32_t bits = Get32(file, 88);
    // An alpha mask counts only when PfAlphaPixels is set, so A8R8G8B8 and X8R8G8B8 differ by this
    // value alone.
    const std::uint32_t alpha = (flags & PfAlphaPixels) != 0 ? Get32(file, 104) : 0;
    // The first matching row wins. Unswapped rows come before swapped ones, so identical masks
    // would resolve to the unswapped layout.
    for (const TMaskLayout& layout : MaskLayouts) {
        if (layout.kind == kind && layout.bits == bits && layout.r == Get32(file, 92) &&
            layout.g == Get32(file, 96) && layout.b == Get32(file, 100) && layout.a == alpha) {
            surface.format = layout.format;
            surface.swap_rb = layout.swap_rb;
            return surface;
        }
    }
    return surface;
}

// Returns false when the data is not DDS and throws on a damaged header. Formats DescribeSurface
// does not know are passed to LoadBlockDds.
bool LoadDds(std::span<const std::uint8_t> file, TImageData& image) {
    if (file.size() < HeaderBytes || !ProbeDds(file)) {
        return false;
    }
    if (Get32(file, 4) != 124) {
        throw EDecodeError("Invalid DDS header size");
    }
    // Height is at offset 12 and width at 16. Both are unsigned fields widened to 64 bits, so they
    // reach CheckDimensions as non-negative values.
    const std::int64_t height = Get32(file, 12);
    const std::int64_t width = Get32(file, 16);
    const TSurface surface = DescribeSurface(file);
    if (surface.format == TImageFormat::ifUnknown) {
        return LoadBlockDds(file, image);
    }
    CheckDimensions(width, height);
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    // 64-bit arithmetic, e.g. 256 x 256 A8R8G8B8 gives 256 * 256 * 4 = 262144 bytes.
    const std::uint64_t bytes =
        IsDxtFormat(surface.format)
            ? DxtDataSize(surface.format, w, h)
            : w * h * static_cast<std::uint64_t>(BytesPerPixel(surface.format));
    // Checked before allocating: a header alone cannot make us reserve memory.
    if (bytes > file.size() - surface.data_offset) {
        // The subtraction cannot wrap: size is at least 128, and when data_offset is 148,
        // DescribeSurface has already required 148 bytes.
        throw EDecodeError("DDS file is truncated");
    }
    TImageData fresh;
    fresh.Width = static_cast<std::int32_t>(width);
    fresh.Height = static_cast<std::int32_t>(height);
    fresh.Format = surface.format;
    fresh.Size = static_cast<std::size_t>(bytes);
    const auto first = file.begin() + static_cast<std::ptrdiff_t>(surface.data_offset);
    // Only the first surface is copied; any further mip levels, faces or slices are ignored.
    fresh.Bits.assign(first, first + static_cast<std::ptrdiff_t>(bytes));
    // Exchanges bytes 0 and 2 of every pixel, with a step of 4 for 32-bit rows and 3 for 24-bit
    // rows, putting red-first storage into our blue-first layout.
    if (surface.swap_rb) {
        const auto step = static_cast<std::size_t>(BytesPerPixel(surface.format));
        for (std::size_t at = 0; at + 2 < fresh.Bits.size(); at += step) {
            std::swap(fresh.Bits[at], fresh.Bits[at + 2]);
        }
    }
    // The caller's image is replaced only after every check has passed.
    image = std::move(fresh);
    return true;
}

// Returns the format SaveDds can describe for a given source. Formats with an unswapped mask row
// or a code row stay as they are. Float colour maps to the code-row float layout of the same
// width, 16-bit colour and grey-with-alpha to A16B16G16R16, wide grey to Gray16, and anything else
// to A8R8G8B8.
TImageFormat DdsSaveFormat(TImageFormat source) {
    for (const TMaskLayout& layout : MaskLayouts) {
        if (layout.format == source && !layout.swap_rb) {
            return source;
        }
    }
    for (const TCodeLayout& layout : CodeLayouts) {
        if (layout.format == source) {
            return source;
        }
    }
    switch (source) {
        case TImageFormat::ifA32R32G32B32F:
            return TImageFormat::ifA32B32G32R32F;
        case TImageFormat::ifA16R16G16B16F:
            return TImageFormat::ifA16B16G16R16F;
        case TImageFormat::ifR16G16B16:
        case TImageFormat::ifB16G16R16:
        case TImageFormat::ifA16R16G16B16:
        case TImageFormat::ifA16Gray16:
            return TImageFormat::ifA16B16G16R16;
        case TImageFormat::ifGray32:
        case TImageFormat::ifGray64:
            return TImageFormat::ifGray16;
        default:
            return TImageFormat::ifA8R8G8B8;
    }
}

// Always writes the legacy 124-byte header with a single surface and no mip count.
bool SaveDds(const TImageData& image, std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> header(HeaderBytes, 0);
    header[0] = 'D';
    header[1] = 'D';
    header[2] = 'S';
    header[3] = ' ';
    Put32(header, 4, 124);
    const bool dxt = IsDxtFormat(image.Format);
    const auto w = static_cast<std::uint64_t>(image.Width);
    const auto h = static_cast<std::uint64_t>(image.Height);
    // For DXT the field at offset 20 holds the whole data size (flagged DdsdLinearSize); otherwise
    // it holds bytes per row. E.g. 100 px of R8G8B8 gives pitch 300 and 300 * height bytes.
    const std::uint64_t pitch = dxt ? DxtDataSize(image.Format, w, h)
                                    : w * static_cast<std::uint64_t>(BytesPerPixel(image.Format));
    const std::uint64_t bytes = dxt ? pitch : pitch * h;
    // The pitch must fit its 32-bit field, and Bits must cover the surface; extra bytes are not
    // written.
    if (pitch > 0xffffffffu || image.Bits.size() < bytes) {
        return false;
    }
    Put32(header, 8,
          DdsdCaps | DdsdHeight | DdsdWidth | DdsdPixelFormat | (dxt ? DdsdLinearSize : DdsdPitch));
    Put32(header, 12, static_cast<std::uint32_t>(h));
    Put32(header, 16, static_cast<std::uint32_t>(w));
    Put32(header, 20, static_cast<std::uint32_t>(pitch));
    // Size of the pixel-format structure, which must always be 32.
    Put32(header, 76, 32);
    Put32(header, 108, DdsCapsTexture);
    bool described = false;
    // Only unswapped rows are used, so the file always declares the in-memory order directly.
    for (const TMaskLayout& layout : MaskLayouts) {
        if (layout.format == image.Format && !layout.swap_rb) {
            Put32(header, 80, layout.kind | (layout.a != 0 ? PfAlphaPixels : 0));
            Put32(header, 88, layout.bits);
            Put32(header, 92, layout.r);
            Put32(header, 96, layout.g);
            Put32(header, 100, layout.b);
            Put32(header, 104, layout.a);
            described = true;
            break;
        }
    }
    // No format appears in both tables, so at most one of these loops writes the description.
    for (const TCodeLayout& layout : CodeLayouts) {
        if (layout.format == image.Format) {
            Put32(header, 80, PfFourCC);
            Put32(header, 84, layout.code);
            described = true;
        }
    }
    // Formats in neither table cannot be described; the caller's file is left untouched.
    if (!described) {
        return false;
    }
    // The header becomes the file and the pixel bytes are appended after it.
    file = std::move(header);
    file.insert(file.end(), image.Bits.begin(),
                image.Bits.begin() + static_cast<std::ptrdiff_t>(bytes));
    return true;
}

constexpr std::string_view DdsExtensions[] = {"dds"};

}  // namespace

// Registers single-surface DDS with the registry: name, extensions, probe, loader, save-format
// chooser and writer.
extern const TFileFormat DdsFormat{"DirectDraw Surface", DdsExtensions, &ProbeDds, &LoadDds,
                                   &DdsSaveFormat,       &SaveDds};

}  // namespace orvel

namespace orvel {

namespace {

// Set in the description flags only when more than one level is written.
constexpr std::uint32_t DdsdMipMapCount = 0x20000;
constexpr std::uint32_t DdsCapsComplex = 0x8, DdsCapsMipMap = 0x400000;
// AllFaces covers all six face bits; LoadCubeDds requires every one of them in a legacy cube
// header.
constexpr std::uint32_t DdsCaps2CubeMap = 0x200, DdsCaps2AllFaces = 0xfc00;
constexpr std::uint32_t DxgiFloat32 = 2, DxgiFloat16 = 10, DxgiRgba8Srgb = 29;
// The extended header's miscFlags2: how alpha relates to colour.
constexpr std::uint32_t DdsAlphaModeStraight = 1, DdsAlphaModePremultiplied = 2;
// Resource dimension at +4 and cube bit at +8 of the extended header.
constexpr std::uint32_t D3d10Texture2d = 3, D3d10MiscTextureCube = 0x4;
// More levels than a 2^31-pixel side has: a header that claims them is damaged.
constexpr std::uint32_t MaxMipLevels = 32;

// Same size rule as LoadDds: DXT block data for compressed formats, width * height * bytes per
// pixel otherwise.
std::uint64_t SurfaceBytes(TImageFormat format, std::uint64_t w, std::uint64_t h) {
    return IsDxtFormat(format) ? DxtDataSize(format, w, h)
                               : w * h * static_cast<std::uint64_t>(BytesPerPixel(format));
}

}  // namespace

// Default labels mean straight alpha and no sRGB, so 8-bit texels keep the legacy header.
bool SaveCubeDds(std::span<const TCubeFaces> levels, TCubeTexels texels,
                 std::vector<std::uint8_t>& file) {
    return SaveCubeDds(levels, texels, TCubeLabels{}, file);
}

bool SaveCubeDds(std::span<const TCubeFaces> levels, TCubeTexels texels, TCubeLabels labels,
                 std::vector<std::uint8_t>& file) {
    // The span converts through TTextureLevels' non-explicit constructor into a cube view.
    return SaveTextureDds(levels, texels, labels, file);
}

bool SaveTextureDds(const TTextureLevels& levels, TCubeTexels texels, TCubeLabels labels,
                    std::vector<std::uint8_t>& file) {
    // Guarantees level 0 exists for At(0, 0) and keeps sides within 2^16, so the 32-bit pitch
    // cannot overflow: at most 65536 * 16.
    if (!TextureLevelsFit(levels)) {
        return false;
    }
    const bool cube = levels.IsCube();
    // The legacy header has no sRGB format: sRGB bytes need the extended one.
    const bool srgb_bytes = labels.srgb && texels == TCubeTexels::ctRgba8;
    // Float texels always need the extended header; 8-bit texels need it only for sRGB.
    const bool extended = texels != TCubeTexels::ctRgba8 || srgb_bytes;
    const TImageFormat stored = CubeStorageFormat(texels);
    const auto width = static_cast<std::uint32_t>(levels.At(0, 0).Width);
    const auto height = static_cast<std::uint32_t>(levels.At(0, 0).Height);
    const auto count = static_cast<std::uint32_t>(levels.Count());
    // Zero-filled and sized up front so every Put32 below, up to HeaderBytes + 16, lands inside
    // it.
    std::vector<std::uint8_t> out(HeaderBytes + (extended ? Dx10Bytes : 0), 0);
    out[0] = 'D';
    out[1] = 'D';
    out[2] = 'S';
    out[3] = ' ';
    Put32(out, 4, 124);
    Put32(out, 8,
          DdsdCaps | DdsdHeight | DdsdWidth | DdsdPixelFormat | DdsdPitch |
              (count > 1 ? DdsdMipMapCount : 0));
    Put32(out, 12, height);
    Put32(out, 16, width);
    // E.g. a 512-px side stored as ctHalf (8 bytes per pixel) gives a pitch of 4096.
    Put32(out, 20, width * static_cast<std::uint32_t>(BytesPerPixel(stored)));
    // The mip count is always written, even when it is 1; the flag marking it valid is set only
    // when it exceeds 1.
    Put32(out, 28, count);
    Put32(out, 76, 32);
    if (extended) {
        Put32(out, 80, PfFourCC);
        Put32(out, 84, FourCC('D', 'X', '1', '0'));
        Put32(out, HeaderBytes,
              srgb_bytes                      ? DxgiRgba8Srgb
              : texels == TCubeTexels::ctHalf ? DxgiFloat16
                                              : DxgiFloat32);
        Put32(out, HeaderBytes + 4, D3d10Texture2d);
        Put32(out, HeaderBytes + 8, cube ? D3d10MiscTextureCube : 0);
        // Array size 1: a cube counts as one array element holding six faces.
        Put32(out, HeaderBytes + 12, 1);
        Put32(out, HeaderBytes + 16,
              labels.premultiplied ? DdsAlphaModePremultiplied : DdsAlphaModeStraight);
    } else {
        // Reached only for 8-bit texels without sRGB, which are stored as B, G, R, A and need no
        // byte swap.
        const TMaskLayout& layout = MaskLayouts[0];  // A8R8G8B8: B, G, R, A in memory
        Put32(out, 80, layout.kind | PfAlphaPixels);
        Put32(out, 88, layout.bits);
        Put32(out, 92, layout.r);
        Put32(out, 96, layout.g);
        Put32(out, 100, layout.b);
        Put32(out, 104, layout.a);
    }
    // A flat texture is complex only for its chain of levels.
    Put32(out, 108,
          DdsCapsTexture | (cube || count > 1 ? DdsCapsComplex : 0) |
              (count > 1 ? DdsCapsMipMap : 0));
    // Zero for a flat texture, so LoadCubeDds rejects it as not being a cube.
    Put32(out, 112, cube ? DdsCaps2CubeMap | DdsCaps2AllFaces : 0);
    // Face after face, each with its whole chain of levels.
    std::uint64_t total = out.size();
    for (std::size_t level = 0; level < count; ++level) {
        total += levels.Faces() *
                 SurfaceBytes(stored, static_cast<std::uint64_t>(levels.At(level, 0).Width),
                              static_cast<std::uint64_t>(levels.At(level, 0).Height));
    }
    // Reserves the whole file at once, so the inserts below never reallocate.
    ReserveCubeFile(out, total);
    // Face-major order with each face's full chain, which is the layout LoadCubeDds indexes as
    // data_offset + chain * face.
    for (std::uint32_t face = 0; face < levels.Faces(); ++face) {
        for (std::size_t level = 0; level < count; ++level) {
            TImageData converted;
            // A conversion failure returns false with `file` untouched; the partly built buffer is
            // discarded.
            if (!ConvertImage(levels.At(level, face), stored, converted)) {
                return false;
            }
            if (srgb_bytes) {
                // R8G8B8A8: R, G, B, A in memory, where the legacy layout has B, G, R, A.
                for (std::size_t at = 0; at + 3 < converted.Bits.size(); at += 4) {
                    std::swap(converted.Bits[at], converted.Bits[at + 2]);
                }
            }
            out.insert(out.end(), converted.Bits.begin(), converted.Bits.end());
        }
    }
    file = std::move(out);
    return true;
}

// Returns false when the data is not DDS, not a cube, or in a format DescribeSurface does not
// know; throws for damaged cube headers.
bool LoadCubeDds(std::span<const std::uint8_t> file, TCubeFaces& faces) {
    if (file.size() < HeaderBytes || !ProbeDds(file)) {
        return false;
    }
    if (Get32(file, 4) != 124) {
        throw EDecodeError("Invalid DDS header size");
    }
    const TSurface surface = DescribeSurface(file);
    // A cube is recognised by the caps2 bit or, when the extended header is present, by its cube
    // misc flag.
    bool cube = (Get32(file, 112) & DdsCaps2CubeMap) != 0;
    // A data offset past 128 means the extended header exists and offset 136 can be read.
    if (surface.data_offset > HeaderBytes) {
        cube = cube || (Get32(file, HeaderBytes + 8) & D3d10MiscTextureCube) != 0;
    }
    if (!cube || surface.format == TImageFormat::ifUnknown) {
        return false;
    }
    // A cube map that leaves out faces cannot stand for every direction.
    if (surface.data_offset == HeaderBytes &&
        (Get32(file, 112) & DdsCaps2AllFaces) != DdsCaps2AllFaces) {
        throw EDecodeError("DDS cube map lacks some of its six faces");
    }
    const std::int64_t height = Get32(file, 12);
    const std::int64_t width = Get32(file, 16);
    if (width != height) {
        throw EDecodeError("DDS cube map faces are not square");
    }
    CheckDimensions(width, height);
    std::uint32_t levels = 1;
    // A count of 0 or 1, or one without its flag, means a single level.
    if ((Get32(file, 8) & DdsdMipMapCount) != 0 && Get32(file, 28) > 1) {
        levels = Get32(file, 28);
    }
    // Bounds the loop below so the shifts stay below 32 and a header cannot claim an absurd chain.
    if (levels > MaxMipLevels) {
        throw EDecodeError("DDS cube map has too many mip levels");
    }
    const auto side = static_cast<std::uint64_t>(width);
    std::uint64_t chain = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        // Each level halves the side, down to at least 1: a side of 256 with 3 levels gives 256,
        // 128 and 64.
        const std::uint64_t s = std::max<std::uint64_t>(1, side >> level);
        chain += SurfaceBytes(surface.format, s, s);
    }
    // Only level 0 of each face is copied out.
    const std::uint64_t first = SurfaceBytes(surface.format, side, side);
    // Checked before allocating: a header alone cannot make us reserve memory.
    if (chain * 6 > file.size() - surface.data_offset) {
        throw EDecodeError("DDS file is truncated");
    }
    TCubeFaces fresh;
    for (std::size_t face = 0; face < 6; ++face) {
        TImageData& image = fresh[face];
        image.Width = static_cast<std::int32_t>(width);
        image.Height = static_cast<std::int32_t>(height);
        image.Format = surface.format;
        image.Size = static_cast<std::size_t>(first);
        const auto start =
            file.begin() + static_cast<std::ptrdiff_t>(surface.data_offset + chain * face);
        image.Bits.assign(start, start + static_cast<std::ptrdiff_t>(first));
        if (surface.swap_rb) {
            const auto step = static_cast<std::size_t>(BytesPerPixel(surface.format));
            for (std::size_t at = 0; at + 2 < image.Bits.size(); at += step) {
                std::swap(image.Bits[at], image.Bits[at + 2]);
            }
        }
        // A face that fails validation returns false and leaves the caller's faces unchanged.
        if (!IsImageValid(image)) {
            return false;
        }
    }
    // Replaces the caller's faces only after all six faces have loaded.
    faces = std::move(fresh);
    return true;
}

}  // namespace orvel
