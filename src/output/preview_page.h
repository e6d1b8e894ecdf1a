// The look-around page of an output: one self-contained HTML file that shows the picture with
// WebGL as the sky around the viewer, the picture embedded as a data URL, so the page works when
// opened from disk with no network and no other file.
#pragma once

#include <string>

#include "imagefile/image_data.h"
#include "output/output_layer.h"

namespace orvel {

// The page for `picture` (as saved: mirrored when `flip`), projected as `view` says; empty when
// the picture cannot be encoded. `title` is shown as the page's title.
std::string PreviewPageHtml(const TImageData& picture, const TPreviewView& view, bool flip,
                            const std::string& title);

// RFC 4648 base64 with padding.
std::string Base64(const std::vector<std::uint8_t>& bytes);

}  // namespace orvel
