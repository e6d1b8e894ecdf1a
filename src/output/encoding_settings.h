// The keys of the encode stage as a definition gives them: `exposure`, `tonemap` and
// `transfer` in [project] (the defaults) and in every output section (its own), echoed only when
// present so definitions without them report what they always reported.
#pragma once

#include <string>

#include "output/pixel_encoding.h"

namespace orvel {

class TOrvel;

// Reads the three keys of `section` over `keys` (the defaults), echoing each one given with
// `indent` before it; a value that is none of the allowed ones ends the run.
void ReadEncodingSettings(TOrvel& orvel, const std::string& section, const std::string& indent,
                          TEncodingKeys& keys);

// The console line of an exposure: "Exposure auto" or "Exposure 1.5 stops".
std::string ExposureLine(const TEncodingKeys& keys);

}  // namespace orvel
