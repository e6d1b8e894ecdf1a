// The kinds of layer a definition can name in its `type` keys, as the factories know them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

using TStringArray = std::vector<std::string>;

// How layer lists and mode values are cut into names: at ",", each piece trimmed of blanks,
// empty pieces dropped; lower-cased unless NoLowerCase.
TStringArray Explode(std::string_view s, bool NoLowerCase);
// The same, stopping once `limit` pieces are found: the rest of the text is not split.
TStringArray Explode(std::string_view s, bool NoLowerCase, std::size_t limit);

// The valid `type` values, blank-separated in the order error messages list them.
std::string InputLayerTypes();
std::string OutputLayerTypes();

}  // namespace orvel
