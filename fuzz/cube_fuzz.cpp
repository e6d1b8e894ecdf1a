// The cube-map file readers' fuzz target (DDS cube maps and KTX2): each input goes to
// LoadCubeFile, which may answer false or raise EDecodeError; anything else that escapes, and
// every sanitizer report, is a finding. Six faces read must be square, of one size and format,
// every pixel readable; small ones must come back through both writers.
#include <cstdint>
#include <span>
#include <vector>

#include "imagefile/cube_file.h"
#include "imagefile/formats.h"
#include "imagefile/image_data.h"

namespace {

using namespace orvel;

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    TCubeFaces faces;
    try {
        if (!LoadCubeFile(file, faces)) {
            return 0;
        }
    } catch (const EDecodeError&) {
        return 0;
    }
    const std::int32_t n = faces[0].Width;
    for (const TImageData& face : faces) {
        Require(face.Width == n && face.Height == n && face.Format == faces[0].Format);
        Require(IsImageValid(face));
        volatile float sink = 0;
        for (std::int32_t i = 0; i < n && i < 256; ++i) {
            sink = GetPixelFP(face, i, i).A;
            sink = GetPixelFP(face, n - 1 - i, i).A;
        }
        (void)sink;
    }
    if (n <= 16 && BytesPerPixel(faces[0].Format) > 0) {
        const std::vector<TCubeFaces> levels = {faces};
        for (const TCubeTexels texels :
             {TCubeTexels::ctRgba8, TCubeTexels::ctHalf, TCubeTexels::ctFloat}) {
            std::vector<std::uint8_t> dds, ktx2;
            Require(SaveCubeDds(levels, texels, dds) && SaveCubeKtx2(levels, texels, true, ktx2));
            TCubeFaces again;
            Require(LoadCubeFile(dds, again) && again[5].Width == n);
            Require(LoadCubeFile(ktx2, again) && again[5].Width == n);
        }
    }
    return 0;
}
