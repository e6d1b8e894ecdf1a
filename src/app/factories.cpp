// Layer lists, the factories that build layers by their `type` key, and the colour and blend-mode
// parsers that the layer constructors share.
#include "app/factories.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/orvel.h"
#include "bitmap/cube_map_layer.h"
#include "bitmap/sphere_map_layer.h"
#include "bitmap/sprite_layer.h"
#include "layers/atmosphere_layer.h"
#include "layers/clouds_layer.h"
#include "layers/daylight_layer.h"
#include "layers/gradient_layer.h"
#include "layers/group_layer.h"
#include "layers/moon_layer.h"
#include "layers/noise_layer.h"
#include "layers/solid_color_layer.h"
#include "layers/starfield_layer.h"
#include "layers/stars_layer.h"
#include "math/fpenv.h"
#include "output/cube_map_output.h"
#include "output/q3_cube_output.h"
#include "output/sphere_map_output.h"
#include "output/spherical_harmonics_output.h"
#include "output/view_output.h"
#include "text/text.h"

namespace orvel {

namespace {

// Builds a layer in two steps: the constructor, then Construct, whose virtual calls reach the
// most derived kind.
template <class T, class... Extra>
std::unique_ptr<T> Make(const std::string& name, TOrvel& orvel, Extra... extra) {
    auto layer = std::make_unique<T>(name, orvel, extra...);
    layer->Construct();
    return layer;
}

template <class T>
std::unique_ptr<TAbstractLayer> MakeInput(const std::string& name, TOrvel& orvel) {
    return Make<T>(name, orvel);
}

using TOutputList = std::vector<std::unique_ptr<TAbstractOutputLayer>>;

template <class T>
void MakeOutput(const std::string& name, TOrvel& orvel, TOutputList& outputs) {
    outputs.push_back(Make<T>(name, orvel));
}

// A cube map is six output layers, one per face, in the order the faces are written.
void MakeQ3CubeMap(const std::string& name, TOrvel& orvel, TOutputList& outputs) {
    for (std::int32_t face = 0; face < 6; ++face) {
        outputs.push_back(Make<TOutCubeMapLayer>(name, orvel, face));
    }
}

struct TLayerKind {
    std::string_view type;
    std::unique_ptr<TAbstractLayer> (*make)(const std::string& name, TOrvel& orvel);
};

// No virtual constructors in C++: one row per value of the `type` key instead.
constexpr TLayerKind InputKinds[] = {
    {"group", &MakeInput<TLayerGroup>},         {"sphere_map", &MakeInput<TSphereMapLayer>},
    {"sprite", &MakeInput<TSpriteLayer>},       {"color", &MakeInput<TSolidColorLayer>},
    {"gradient", &MakeInput<TGradientLayer>},   {"daylight", &MakeInput<TDaylightLayer>},
    {"cube_map", &MakeInput<TCubeMapLayer>},    {"noise", &MakeInput<TNoiseLayer>},
    {"clouds", &MakeInput<TCloudsLayer>},       {"stars", &MakeInput<TStarsLayer>},
    {"moon", &MakeInput<TMoonLayer>},           {"atmosphere", &MakeInput<TAtmosphereLayer>},
    {"starfield", &MakeInput<TStarfieldLayer>},
};

struct TOutputKind {
    std::string_view type;
    void (*make)(const std::string& name, TOrvel& orvel, TOutputList& outputs);
};

// Listed in this order by the error message for an unknown output type.
constexpr TOutputKind OutputKinds[] = {
    {"sphere_map", &MakeOutput<TOutSphereMapLayer>},
    {"q3_cube_map", &MakeQ3CubeMap},
    {"gzdoom_sky", &MakeOutput<TOutDoomSkyLayer>},
    {"cube_map", &MakeCubeMapOutputs},
    {"view", &MakeOutput<TOutViewLayer>},
    {"spherical_harmonics", &MakeOutput<TOutSphericalHarmonicsLayer>},
};

template <class TKind, std::size_t N>
const TKind* FindKind(const TKind (&kinds)[N], std::string_view type) {
    for (const TKind& kind : kinds) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return nullptr;
}

// "sphere_map q3_cube_map gzdoom_sky": the valid values, as the error messages list them.
template <class TKind, std::size_t N>
std::string KindNames(const TKind (&kinds)[N]) {
    std::string names;
    for (const TKind& kind : kinds) {
        names += (names.empty() ? "" : " ") + std::string(kind.type);
    }
    return names;
}

constexpr char Quote = '"';

// Building recurses through every level of nested groups, and each level takes far more stack
// than sampling does (under the address sanitizer several kilobytes): no real sky nests groups
// this deep, and a hostile definition must meet an error rather than a stack overflow.
constexpr std::size_t MaxGroupNesting = 100;

// Outputs one definition may list: each is a file written, so far more would be a mistake.
constexpr std::size_t MaxOutputNames = 1000;

}  // namespace

std::string InputLayerTypes() {
    return KindNames(InputKinds);
}

std::string OutputLayerTypes() {
    return KindNames(OutputKinds);
}

TLayerArray TOrvel::ParseLayerDefinition(const std::string& section_name, const std::string& ident,
                                         bool are_output) {
    std::string value(TrimBlanks(ReadString(section_name, ident, "")));
    if (value.empty()) {
        if (!are_output) {
            Die("[" + section_name + "]:" + ident + " not specified!");
        }
        EchoAssumed("", section_name, ident,
                    std::string("one default output layer named ") + Quote + "sky" + Quote + ".",
                    TAbsentWording::NotSpecified);
        value = "sky";
    }
    // Every input layer adds at least one visit, so a list of more names than MaxSampleVisits is
    // refused at the name after the cap: the rest of it is never split.
    // The output list is capped the same way: a name after the cap is never split.
    const TStringArray names =
        Explode(value, are_output, (are_output ? MaxOutputNames : MaxSampleVisits) + 1);
    if (names.empty()) {
        Die("[" + section_name + "]:" + ident + " has no layer names listed!");
    }
    TLayerArray result;
    if (are_output) {
        if (names.size() > MaxOutputNames) {
            Die("[" + section_name + "]:" + ident + " lists more than " +
                std::to_string(MaxOutputNames) + " outputs!");
        }
        std::vector<std::string> seen;
        for (const std::string& name : names) {
            RefuseControlCharacters(section_name, ident, name);
            // The same section twice would render the same pixels into the same file again.
            const std::string lower = LowerAscii(name);
            if (std::find(seen.begin(), seen.end(), lower) != seen.end()) {
                OutStr("[" + section_name + "]:" + ident + " lists " + name +
                       " again; it is rendered once.");
                continue;
            }
            seen.push_back(lower);
            if (FindLayer(name) != nullptr) {
                Die("Naming collision: attempting to create output layer " + std::string(1, Quote) +
                    name + Quote + " while an input layer with this name already exists!");
            }
            OutputLayerFactory(name);
        }
        return result;
    }
    result.reserve(names.size() + 1);
    // Counted as the list grows, so that an overlong list stops before it builds the rest; every
    // layer adds at least one visit.
    std::uint64_t visits = 0;
    const auto refuse_visits = [&] {
        Die("[" + section_name + "]:" + ident + " makes a pixel visit more than " +
            std::to_string(MaxSampleVisits) +
            " layers (a group counts its layers each time it is listed)!");
    };
    for (const std::string& name : names) {
        if (visits >= MaxSampleVisits) {
            refuse_visits();
        }
        RefuseControlCharacters(section_name, ident, name);
        if (name == "project") {
            Die("Naming layers " + std::string(1, Quote) + "project" + Quote +
                " is not allowed! ([" + section_name + "]:" + ident + ")");
        }
        TAbstractLayer* layer = FindLayer(name);
        if (layer == nullptr) {
            RefuseCycle(name, section_name, ident);
            // An output's section holds its output keys, not an input layer's: listed in its own
            // list it would be read again as an input layer with no type.
            if (SameTextAscii(name, section_name) &&
                std::find(building_.begin(), building_.end(), name) == building_.end()) {
                Die("Output " + name + " lists itself in [" + section_name + "]:" + ident +
                    "! An output is not an input layer; list the layers it shows.");
            }
            // building_ holds the groups whose lists are being read: MaxGroupNesting of them
            // nested in each other are accepted, one more is refused.
            if (building_.size() > MaxGroupNesting) {
                Die("[" + section_name + "]:" + ident + " nests layer groups more than " +
                    std::to_string(MaxGroupNesting) + " levels deep!");
            }
            layer = LayerFactory(name);
        }
        visits += layer->SampleVisits();
        if (visits > MaxSampleVisits) {
            refuse_visits();
        }
        result.push_back(layer);
    }
    result.push_back(nullptr);
    return result;
}

// A layer is registered only once it is complete, so a group that lists itself, directly or
// through other groups, would start building itself again without end.
void TOrvel::RefuseCycle(const std::string& name, const std::string& section_name,
                         const std::string& ident) const {
    for (std::size_t i = 0; i < building_.size(); ++i) {
        if (building_[i] == name) {
            std::string cycle;
            for (std::size_t j = i; j < building_.size(); ++j) {
                cycle += building_[j] + " -> ";
            }
            Die("Layer " + std::string(1, Quote) + name + Quote +
                " contains itself: the layer groups " + cycle + name + " form a cycle! ([" +
                section_name + "]:" + ident + ")");
        }
    }
}

TAbstractLayer* TOrvel::LayerFactory(const std::string& name) {
    OutStr("Constructing layer " + name + " ...");
    const std::string type = LowerAscii(TrimBlanks(ReadString(name, "type", "")));
    if (type.empty()) {
        Die("[" + name + "]:type is not specified!");
    }
    const TLayerKind* kind = FindKind(InputKinds, type);
    if (kind == nullptr) {
        Die("[" + name + "]:type has unsupported value of " + type +
            " ! Valid values are: " + KindNames(InputKinds));
    }
    std::unique_ptr<TAbstractLayer> layer;
    {
        building_.push_back(name);
        const std::unique_ptr<std::vector<std::string>, void (*)(std::vector<std::string>*)>
            pop_on_exit(&building_, [](std::vector<std::string>* stack) { stack->pop_back(); });
        layer = kind->make(name, *this);
    }
    FpCheck();
    TAbstractLayer* built = layer.get();
    List.emplace_back(name, std::move(layer));
    OutStr("..finished constructing " + name + " ...");
    return built;
}

void TOrvel::OutputLayerFactory(const std::string& name) {
    OutStr("Constructing output " + name + " ...");
    const std::string type =
        LowerAscii(ReadSetting("  ", name, "type", "sphere_map").value_or("sphere_map"));
    const TOutputKind* kind = FindKind(OutputKinds, type);
    if (kind == nullptr) {
        Die("[" + name + "]:type has unsupported value of " + type +
            " ! Valid values are: " + KindNames(OutputKinds));
    }
    kind->make(name, *this, OutLayers);
    FpCheck();
}

TColorFPRec TOrvel::ParseColorDefinition(const std::string& section_name,
                                         const std::string& ident) {
    const std::string value = ReadString(section_name, ident, "");
    if (value.empty()) {
        Die("[" + section_name + "]:" + ident + " not specified!");
    }
    const TStringArray pieces = Explode(value, false);
    if (pieces.size() < 3 || pieces.size() > 4) {
        Die("[" + section_name + "]:" + ident +
            " invalid color definition, must have 3 or 4 floating point numbers separated by "
            "commas!");
    }
    float channels[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        double number;
        if (!ParseFloatText(pieces[i], number)) {
            if (i == 3) {
                continue;  // an unreadable alpha keeps 1, silently
            }
            Die("[" + section_name + "]:" + ident + " invalid color definition, " + Quote +
                pieces[i] + Quote + " is not a valid floating point number!");
        }
        channels[i] = static_cast<float>(number);
    }
    TColorFPRec color;
    color.R = channels[0];
    color.G = channels[1];
    color.B = channels[2];
    color.A = channels[3];
    return color;
}

TLayerMode TOrvel::ParseMode(const std::string& _name) {
    if (_name == "sky" || _name.empty()) {
        return TLayerMode::lmNormal;
    }
    const std::optional<std::string> value = ReadSetting("  ", _name, "mode", "normal");
    if (!value) {
        return TLayerMode::lmNormal;
    }
    const std::string keyword = LowerAscii(*value);
    for (int i = 0; i < LayerModeCount; ++i) {
        if (LayerModeKeywords[i] == keyword) {
            return static_cast<TLayerMode>(i);
        }
    }
    std::string valid;
    for (int i = 0; i < LayerModeCount; ++i) {
        valid += (i == 0 ? "" : " ") + std::string(LayerModeKeywords[i]);
    }
    Die("[" + _name + "]:mode has invalid value " + keyword + "! Valid values are " + valid);
}

}  // namespace orvel
