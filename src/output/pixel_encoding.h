// The encode stage: how an output turns the float colours its layers render into the pixels its
// file stores. Built once per output from its keys and from whether the file holds integers or
// floats; it knows nothing of the project. Every step runs in one fixed order:
//   exposure (colour x 2^stops, alpha untouched), tone curve, transfer (both on integer files
//   only), straight alpha, alpha limited to [0, 1] (float files), ordered dither (8-bit
//   pictures), quantisation (the picture's own storing rule; halves limited to +-65504).
// The steps may run in two passes: some while rows are rendered, the rest on the whole picture
// (an automatic exposure needs every pixel first; a float picture saved to an integer file is
// tone-mapped when it is saved, after its alpha was divided out). Each step runs in exactly one
// of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/image_data.h"

namespace orvel {

// The tone curves an integer output may apply before its transfer function. Adding one: a name
// in ToneCurveNames and its formula in ToneMap (pixel_encoding.cpp).
enum class TToneCurve : std::uint8_t { tcNone = 0, tcReinhard, tcAces, tcAgx, tcNeutral };
enum class TTransfer : std::uint8_t { tfLinear = 0, tfSrgb = 1 };

// The key values of the curves, in enumeration order, space-separated.
std::string ToneCurveNames();
// The key values of the curves, in enumeration order.
std::vector<std::string_view> ToneCurveChoices();
std::string_view ToneCurveName(TToneCurve curve);

// The largest finite 16-bit float.
constexpr float MaxHalf = 65504.0f;
// The bounds of `exposure`, in stops, for numbers and for `auto` alike.
constexpr double MaxExposureStops = 24.0;

struct TEncodingKeys {
    double exposure_stops = 0;  // colour x 2^exposure_stops
    bool exposure_auto = false;
    TToneCurve tonemap = TToneCurve::tcNone;
    TTransfer transfer = TTransfer::tfLinear;
    bool straight_alpha = false;
    bool dither = false;
    bool half = false;
};

// One step of the stage, as a bit of a set of steps.
enum TEncodeStep : std::uint32_t {
    esExposure = 1,
    esToneCurve = 2,  // the tone curve and the transfer function
    esStraightAlpha = 4,
    esClampAlpha = 8,
    esDither = 16,
};

class TPixelEncoding {
public:
    TPixelEncoding() = default;
    // `integer_file`: the file stores integers (tone curve and transfer apply) rather than floats.
    TPixelEncoding(const TEncodingKeys& keys, bool integer_file);

    const TEncodingKeys& Keys() const { return keys_; }
    bool IntegerFile() const { return integer_file_; }
    // Whether the stored values are sRGB-encoded (the colour label of cube files).
    bool SrgbEncoded() const { return integer_file_ && keys_.transfer == TTransfer::tfSrgb; }
    // Whether colour is stored multiplied by alpha (the alpha label of cube files).
    bool Premultiplied() const { return !keys_.straight_alpha; }

    // Every step the keys ask for on this file; the exposure step only when it scales.
    std::uint32_t Steps() const;
    // The steps the render loop runs on the rows when the picture it fills has `buffer`: the
    // rest run on the whole picture (EncodePicture) before it is saved. With `exposure=auto`
    // the rows are rendered untouched and these steps run on the picture once the exposure is
    // set.
    std::uint32_t RowSteps(TImageFormat buffer) const;

    // Sets the exposure `auto` found; numbers of stops are set by the keys.
    void SetExposure(double stops);
    double ExposureStops() const { return stops_; }

    // Runs `steps` on colours[0..count) and stores them at (x0 + i, y) of `image`, mirrored
    // (width - 1 - x) when `mirror`; the dither follows the stored position. `colors` is
    // scratch afterwards.
    void EncodeRun(std::uint32_t steps, TColorFPRec* colors, std::int32_t count, std::int32_t x0,
                   std::int32_t y, bool mirror, TImageData& image) const;
    // Runs `steps` on every pixel of `source` and stores them in `target` (allocated here in
    // `format`, the same size). False when the picture cannot be made.
    bool EncodePicture(std::uint32_t steps, const TImageData& source, TImageFormat format,
                       TImageData& target) const;
    // Values beyond the largest half set to it: true when any was. NaN is left alone.
    static bool ClampToHalfRange(TColorFPRec& color);
    // The same for every pixel of a float picture, in place.
    static bool ClampToHalfRange(TImageData& picture);

    // The exposure, in stops within +-MaxExposureStops, that brings the log-average luminance
    // (Rec. 709 weights, of colour divided by alpha, weighted by alpha; transparent pixels
    // ignored) of `picture` to 0.18. 0 for a picture with no visible pixel. `log_average` gets
    // the luminance found.
    static double AutoExposure(const TImageData& picture, double& log_average);

    // The tone curve and the transfer function on one colour (alpha untouched).
    static void ToneMap(TToneCurve curve, float (&rgb)[3]);
    static float SrgbEncode(float linear);

private:
    void Transform(std::uint32_t steps, TColorFPRec& color) const;

    TEncodingKeys keys_;
    bool integer_file_ = true;
    double stops_ = 0;
    float scale_ = 1;
};

}  // namespace orvel
