#include "imagefile/library_versions.h"

#include <OpenEXRConfig.h>
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
// libjpeg's headers need FILE and size_t declared first.
#include <jpeglib.h>

namespace orvel {

namespace {

// libjpeg-turbo encodes its version as MMMmmmppp (2001005 is 2.1.5) and has no run-time query.
std::pair<std::string, std::string> JpegVersion() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    const long number = LIBJPEG_TURBO_VERSION_NUMBER;
    return {"libjpeg-turbo", std::to_string(number / 1000000) + "." +
                                 std::to_string(number / 1000 % 1000) + "." +
                                 std::to_string(number % 1000)};
#else
    return {"libjpeg", std::to_string(JPEG_LIB_VERSION)};
#endif
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CodecLibraryVersions() {
    return {
        {"libpng", png_get_libpng_ver(nullptr)},
        {"zlib", zlibVersion()},
        JpegVersion(),
        {"giflib", std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
                       std::to_string(GIFLIB_RELEASE)},
        {"OpenEXR", OPENEXR_VERSION_STRING},
    };
}

}  // namespace orvel
