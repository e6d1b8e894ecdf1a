// The versions of the codec libraries the picture formats run on, for `orvelgen --version`: what
// the program was built against and, where the library can say so, what it runs on now.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvel {

// (library name, version) pairs in a fixed order.
std::vector<std::pair<std::string, std::string>> CodecLibraryVersions();

}  // namespace orvel
