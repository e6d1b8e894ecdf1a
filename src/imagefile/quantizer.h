// Colour reduction for palette formats (the GIF writer): builds a palette of at most 256
// entries for an 8-bit RGB or ARGB picture and maps every pixel onto it.
#pragma once

#include "imagefile/image_data.h"

namespace orvel {

// Reduces an ifR8G8B8 or ifA8R8G8B8 image to an ifIndex8 image whose palette uses at most
// max_colors entries (2 to 256) and returns how many it uses; 0 for another source format.
// Pixels with alpha below 128 share one palette entry of alpha 0; every other entry is opaque.
// A picture with few enough colours maps exactly. Otherwise the palette is cut from the
// colour histogram box by box, always splitting the box with the largest squared error where
// the split removes the most of it; with dither, each pixel's error is spread to its
// neighbours (Floyd-Steinberg) so a smooth gradient keeps its local average instead of banding.
int QuantizeImage(const TImageData& source, int max_colors, bool dither, TImageData& target);

}  // namespace orvel
