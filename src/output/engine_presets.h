// The `engine` key of `cube_map` outputs: the file, face orientation, colour label and block
// compression that one engine's loader takes as it is shipped, so that a user names the engine
// instead of learning its conventions. Every setting the preset makes is a key the user could
// write; a key written in the section wins over the preset's value.
#pragma once

#include <string>

namespace orvel {

class TOrvel;

struct TEnginePreset {
    const char* name;
    const char* file_8bit;   // output_image_format for 8-bit texels, or "" to keep the project's
    const char* file_float;  // output_image_format for hdr or half texels, or ""
    const char* layout;      // layout, or "" to leave it alone (a DDS or KTX2 file has none)
    const char* forward;     // forward
    bool mirror;             // mirror: the engine looks cube maps up at (-x, y, z)
    const char* compression_8bit;   // compression for 8-bit texels
    const char* compression_float;  // compression for hdr or half texels
};

// The presets, in the order `engine` lists its valid values.
extern const TEnginePreset EnginePresets[7];

// Reads `engine` of [name]: null when absent; echoes `[name]:engine is three.` when given; dies
// naming the valid values when unknown.
const TEnginePreset* ReadEnginePreset(TOrvel& orvel, const std::string& name);

// The value of `key` of [name]: the section's own when written, else `preset_value` when a preset
// supplies one (non-empty), echoed as `[name]:engine three sets key=value.`, else "".
std::string EngineKey(TOrvel& orvel, const std::string& name, const TEnginePreset* preset,
                      const char* key, const std::string& preset_value);

}  // namespace orvel
