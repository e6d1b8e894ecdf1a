// The kinds of layer a definition can name in its `type` keys, as the factories know them.
#pragma once

#include <string>

namespace orvel {

// The valid `type` values, blank-separated in the order error messages list them.
std::string InputLayerTypes();
std::string OutputLayerTypes();

}  // namespace orvel
