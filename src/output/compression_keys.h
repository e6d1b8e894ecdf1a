// The keys that ask a DDS or KTX2 output for block-compressed texels, read and echoed the same
// way by every output that writes such files.
#pragma once

#include <string>

#include "imagefile/compressed_cube.h"

namespace orvel {

class TOrvel;

// Reads `compression`, `compression_quality` and `astc_block` of [name]; each is echoed when
// given. Dies when a value is unknown, when the output writes no DDS or KTX2 file (`container`
// is the extension, "dds" or "ktx2", or empty), when ASTC is asked of a DDS file, or when the
// compression cannot hold the output's texels (`float_texels`: hdr or half). `preset_kind` is
// the compression an `engine` preset chooses when the section gives none ("" for none).
TCubeCompression ReadCompressionKeys(TOrvel& orvel, const std::string& name,
                                     const std::string& container, bool float_texels,
                                     const std::string& preset_kind = "");

}  // namespace orvel
