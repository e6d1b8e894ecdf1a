// The kinds of layer a definition can name in its `type` keys, as the factories know them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/settings_text.h"

namespace orvel {

// The valid `type` values, blank-separated in the order error messages list them.
std::string InputLayerTypes();
std::string OutputLayerTypes();

}  // namespace orvel
