/*
 * Reads a section's `exposure`, `tonemap` and `transfer` into a TEncodingKeys that already holds
 * the defaults. Keys left out keep their defaults and print nothing, and a bad value ends the run.
 * ExposureLine gives the console line for the exposure that was read.
 */
#include "output/encoding_settings.h"

#include <cmath>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

std::string ExposureLine(const TEncodingKeys& keys) {
    if (keys.exposure_auto) {
        return "Exposure auto";
    }
    return "Exposure " + FormatGeneral(keys.exposure_stops, 6) + " stops";
}

void ReadEncodingSettings(TOrvel& orvel, const std::string& section, const std::string& indent,
                          TEncodingKeys& keys) {
    // A blank or missing `exposure` leaves both exposure fields untouched.
    const std::string exposure(TrimBlanks(orvel.ReadString(section, "exposure", "")));
    if (!exposure.empty()) {
        double stops = 0;
        // "auto" matches in any case and sets stops to 0, so a later ExposureLine prints only
        // "Exposure auto".
        if (LowerAscii(exposure) == "auto") {
            keys.exposure_auto = true;
            keys.exposure_stops = 0;
        } else if (ParseFloatText(exposure, stops) && std::isfinite(stops) &&
                   std::fabs(stops) <= MaxExposureStops) {
            keys.exposure_auto = false;
            keys.exposure_stops = stops;
        } else {
            orvel.Die("[" + section + "]:exposure has invalid value " + exposure +
                      "! Valid values are auto and numbers of stops from -24 to 24.");
        }
        orvel.OutStr(indent + ExposureLine(keys));
    }
    const TSectionReader reader(orvel, section);
    if (const std::optional<std::size_t> tonemap = reader.Choice("tonemap", ToneCurveChoices())) {
        // The choice's index becomes the TToneCurve value directly, so ToneCurveChoices must list
        // the curves in the enum's order.
        keys.tonemap = static_cast<TToneCurve>(*tonemap);
        orvel.OutStr(indent + "Tone curve " + std::string(ToneCurveName(keys.tonemap)));
    }
    if (const std::optional<std::size_t> transfer = reader.Choice("transfer", {"linear", "srgb"})) {
        keys.transfer = *transfer == 0 ? TTransfer::tfLinear : TTransfer::tfSrgb;
        orvel.OutStr(indent + (*transfer == 0 ? "Transfer linear" : "Transfer srgb"));
    }
}

}  // namespace orvel
