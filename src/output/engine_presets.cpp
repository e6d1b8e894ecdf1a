#include "output/engine_presets.h"

#include "app/orvel.h"
#include "app/section_reader.h"
#include "text/text.h"

namespace orvel {

// Why each engine gets what it gets:
// - three: its background and environment shaders look cube textures up at (-x, y, z) of the
//   world direction in its right-handed, -Z-ahead world, hence the mirror. Its KTX2 loader makes
//   cube maps only of block-compressed files (BC7, not BC6H; an uncompressed KTX2 cube map comes
//   out as a flat picture of its first face), so float skies go to six Radiance files, which
//   its HDR cube loader reads.
// - babylon: a left-handed, +Z-ahead world sampling cube maps in the Direct3D convention; its DDS
//   loader reads uncompressed RGBA8 and float cube maps.
// - godot: imports a cube map from one picture of six faces in a row (+X, -X, +Y, -Y, +Z, -Z)
//   and compresses it itself; a right-handed, -Z-ahead world.
// - unity: imports a cube map from a row of six faces in the same order and compresses it
//   itself; a left-handed, +Z-ahead world.
// - unreal: imports DDS cube maps and compresses them itself; left-handed.
// - bevy: loads KTX2 cube maps as shipped, BC7 and BC6H included; samples them in the
//   left-handed convention of its cube-map tools, straight ahead on +Z.
// - filament: loads KTX2 cube maps; a right-handed, -Z-ahead world sampled directly.
const TEnginePreset EnginePresets[7] = {
    {"three", "ktx2", "hdr", "faces", "-z", true, "bc7", ""},
    {"babylon", "dds", "dds", "", "+z", false, "none", "none"},
    {"godot", "", "", "strip", "-z", false, "", ""},
    {"unity", "", "", "strip", "+z", false, "", ""},
    {"unreal", "dds", "dds", "", "+z", false, "none", "none"},
    {"bevy", "ktx2", "ktx2", "", "+z", false, "bc7", "bc6h"},
    {"filament", "ktx2", "ktx2", "", "-z", false, "none", "none"},
};

const TEnginePreset* ReadEnginePreset(TOrvel& orvel, const std::string& name) {
    std::vector<std::string_view> names;
    for (const TEnginePreset& preset : EnginePresets) {
        names.emplace_back(preset.name);
    }
    const std::optional<std::size_t> engine = TSectionReader(orvel, name).Choice("engine", names);
    if (!engine) {
        return nullptr;
    }
    const TEnginePreset& preset = EnginePresets[*engine];
    orvel.OutStr("  [" + name + "]:engine is " + preset.name + ".");
    return &preset;
}

std::string EngineKey(TOrvel& orvel, const std::string& name, const TEnginePreset* preset,
                      const char* key, const std::string& preset_value) {
    std::string given(TrimBlanks(orvel.ReadString(name, key, "")));
    if (!given.empty() || preset == nullptr || preset_value.empty()) {
        return given;
    }
    orvel.OutStr("  [" + name + "]:engine " + preset->name + " sets " + key + "=" + preset_value +
                 ".");
    return preset_value;
}

}  // namespace orvel
