// The BC7 and BC6H block decoders' fuzz target: every 16 bytes of the input are one block,
// decoded by both; the texels they give go back through the encoders at `fast`, whose blocks
// must decode again. Any 16 bytes are a valid block of both formats, so nothing may fail.
#include <cstdint>
#include <cstring>

#include "imagefile/bc6h.h"
#include "imagefile/bc7.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvel;
    for (std::size_t at = 0; at + 16 <= size && at < 64 * 16; at += 16) {
        std::uint8_t rgba[64], again[16];
        DecodeBc7Block(data + at, rgba);
        EncodeBc7Block(rgba, TBlockQuality::bqFast, again);
        std::uint8_t round[64];
        DecodeBc7Block(again, round);
        Require((again[0] & 0xff) != 0);  // the encoder never writes the reserved mode

        std::uint16_t rgb[48], halves[48];
        DecodeBc6hBlock(data + at, rgb);
        for (const std::uint16_t h : rgb) {
            Require(h <= 0x7bff);  // unsigned blocks decode to finite, non-negative halves
        }
        EncodeBc6hBlock(rgb, TBlockQuality::bqFast, again);
        DecodeBc6hBlock(again, halves);
    }
    return 0;
}
