// The names of the files an output writes besides its picture, so that the project can check
// every one of them against its inputs and the other outputs before anything renders.
#pragma once

#include <string>

namespace orvel {

// The look-around page beside a picture: its name without the extension, then ".html".
std::string PreviewPageName(const std::string& picture);

}  // namespace orvel
