// The common kinds of PNG decoded by our own code in two stages side by side: a worker of the
// pool inflates the image data while the calling thread undoes the row filters behind it, so the
// unfiltering hides behind the inflating, the larger share; without a free worker the stages
// take turns on the calling thread.
#pragma once

#include <cstdint>
#include <span>

#include "imagefile/image_data.h"
#include "threads/thread_pool.h"

namespace orvel {

// 8-bit grey, RGB and RGBA, not interlaced, without PLTE or tRNS, in a file whose chunks up to the
// end of the image data are all sound, loaded exactly as libpng loads them; `pool` (nullptr:
// none) may lend a worker for the inflating. False for any other file and for anything irregular
// found on the way: such a file is left to libpng, which reports what it finds.
bool LoadPlainPng(std::span<const std::uint8_t> file, TThreadPool* pool, TImageData& image);

}  // namespace orvel
