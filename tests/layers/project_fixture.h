// A project built from definition text, with its outputs left unbuilt, so that layer lists can be
// built and sampled directly; the report lines written after loading are kept apart.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "app/orvel.h"
#include "layers/abstract_layer.h"

namespace orvel {

class TTestProject {
public:
    explicit TTestProject(std::string_view text)
        : orvel(TOrvel::FromText(text, out, /*build_outputs=*/false)), loaded(out.str().size()) {}

    // The input list of [section]:layers, built through the project's factories.
    TLayerArray List(const std::string& section) {
        return orvel->ParseLayerDefinition(section, "layers", false);
    }

    // Every report line written since the project finished loading.
    std::string Transcript() const { return out.str().substr(loaded); }

    // The message of the definition error that `build` ends with, or "" when it returns.
    template <class F>
    std::string DieMessage(F build) {
        try {
            build();
        } catch (const EOrvelDie& e) {
            return e.what();
        }
        return "";
    }

    std::ostringstream out;
    std::unique_ptr<TOrvel> orvel;

private:
    std::size_t loaded;
};

// The colour of the chain that starts at entry 0 of `list`.
inline TColorFPRec SampleList(const TLayerArray& list, const TVector3f& direction) {
    TColorFPRec color;
    list[0]->Sample(list.data() + 1, direction, color);
    return color;
}

}  // namespace orvel
