/*
 * Reads three kinds of layer key: a sky brightness scale, a random seed and a colour ramp. Each
 * reader echoes the value it takes or the default it assumes. Malformed ramp text stops the
 * program through Die. RampColor then interpolates a colour from a ramp parsed by ReadRampKey.
 */
#include "layers/layer_keys.h"

#include <charconv>
#include <cmath>

#include "app/orvel.h"
#include "layers/abstract_layer.h"
#include "text/message_value.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

// An absent scale gives 0.025. A negative one is passed to Refuse with the key's trimmed raw text.
// Zero is accepted.
double ReadSkyScale(const TSectionReader& keys) {
    const std::optional<double> scale = keys.Finite("scale");
    if (!scale) {
        keys.orvel.EchoAssumed("  ", keys.section, "scale",
                               "0.025 (a clear sky with the sun 30 degrees high stays below 1)");
        return 0.025;
    }
    if (*scale < 0) {
        keys.Refuse("scale", TrimBlanks(keys.orvel.ReadString(keys.section, "scale", "")),
                    "must not be negative");
    }
    keys.orvel.OutStr("  scale = " + FormatGeneral(*scale, 4));
    return *scale;
}

// The seed defaults to 0 and is capped at 4294967295, the largest 32-bit unsigned value.
std::uint64_t ReadSeedKey(const TSectionReader& keys, std::string_view assumed) {
    return keys.Whole("seed", 0, assumed, 4294967295ULL);
}

// An absent key returns the fallback as given, without checking it. Otherwise the text is split at
// semicolons into "position: r, g, b[, a]" stops.
std::vector<TRampStop> ReadRampKey(const TSectionReader& keys, std::string_view key,
                                   const std::vector<TRampStop>& fallback,
                                   std::string_view assumed) {
    TOrvel& orvel = keys.orvel;
    const std::optional<std::string> text = orvel.ReadSetting("  ", keys.section, key, assumed);
    if (!text) {
        return fallback;
    }
    // Bounded by the text's length: every stop takes at least a colon and five characters.
    std::vector<TRampStop> stops;
    std::string_view rest = *text;
    while (true) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view piece = TrimBlanks(rest.substr(0, semicolon));
        // Empty pieces, such as after a trailing ";" or between ";;", are skipped rather than
        // refused.
        if (!piece.empty()) {
            const std::size_t colon = piece.find(':');
            if (colon == std::string_view::npos) {
                orvel.Die(keys.Where(key) + ": the stop \"" + std::string(piece) +
                          "\" must read position: red, green, blue[, alpha]!");
            }
            TRampStop stop;
            const std::vector<double> position =
                ParseFiniteNumbers(orvel, piece.substr(0, colon), keys.Where(key));
            const std::vector<double> channels =
                ParseFiniteNumbers(orvel, piece.substr(colon + 1), keys.Where(key));
            if (position.size() != 1 || channels.size() < 3 || channels.size() > 4) {
                orvel.Die(keys.Where(key) + ": the stop \"" + std::string(piece) +
                          "\" must read position: red, green, blue[, alpha]!");
            }
            stop.position = position[0];
            // Equal positions are allowed and give a hard step between colours; only a decrease
            // dies.
            if (stop.position < 0 || stop.position > 1 ||
                (!stops.empty() && stop.position < stops.back().position)) {
                orvel.Die(keys.Where(key) +
                          ": stop positions must lie between 0 and 1 and never decrease!");
            }
            stop.color.R = static_cast<float>(channels[0]);
            stop.color.G = static_cast<float>(channels[1]);
            stop.color.B = static_cast<float>(channels[2]);
            stop.color.A = channels.size() == 4 ? static_cast<float>(channels[3]) : 1.0f;
            stops.push_back(stop);
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        rest = rest.substr(semicolon + 1);
    }
    // This also catches text made only of blanks and semicolons, which yields no stops at all.
    if (stops.size() < 2) {
        orvel.Die(keys.Where(key) + " needs at least two stops!");
    }
    orvel.OutStr("  " + std::string(key) + ": " + std::to_string(stops.size()) + " stops");
    for (const TRampStop& stop : stops) {
        orvel.OutStr("    at " + FormatGeneral(stop.position, 6) + ": " +
                     FormatColorChannels(stop.color));
    }
    return stops;
}

// This expects at least one stop, in non-decreasing order, as ReadRampKey returns. The negated
// comparison sends a NaN t, as well as one at or below the first position, to the first colour.
TColorFPRec RampColor(const std::vector<TRampStop>& ramp, double t) {
    if (!(t > ramp.front().position)) {
        return ramp.front().color;
    }
    for (std::size_t i = 1; i < ramp.size(); ++i) {
        if (t <= ramp[i].position) {
            const TRampStop& a = ramp[i - 1];
            const TRampStop& b = ramp[i];
            const double span = b.position - a.position;
            // Each earlier stop failed t <= position, so t exceeds a.position here. For stops 0.2
            // and 0.6 and t = 0.3, f = 0.1 / 0.4 = 0.25.
            const auto f = static_cast<float>(span > 0 ? (t - a.position) / span : 1.0);
            TColorFPRec c;
            c.R = a.color.R + f * (b.color.R - a.color.R);
            c.G = a.color.G + f * (b.color.G - a.color.G);
            c.B = a.color.B + f * (b.color.B - a.color.B);
            c.A = a.color.A + f * (b.color.A - a.color.A);
            return c;
        }
    }
    // A t past the last stop holds the last stop's colour.
    return ramp.back().color;
}

}  // namespace orvel
