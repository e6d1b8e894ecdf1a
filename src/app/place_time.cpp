// The place and time of the project's sky: [project] latitude, longitude, elevation, time,
// north, pressure, temperature and delta_t.
#include <cmath>

#include "app/orvel.h"
#include "astro/sky.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

// Any one of these keys with text switches the place-and-time setup on; from then on
// [project]:time is required.
constexpr const char* PlaceKeys[] = {"latitude", "longitude", "elevation",   "time",
                                     "north",    "pressure",  "temperature", "delta_t"};

}  // namespace

void TOrvel::ReadPlaceAndTime() {
    bool any = false;
    for (const char* key : PlaceKeys) {
        // The `||` short-circuits, so once one key has text the remaining keys are not read.
        any = any || !std::string(TrimBlanks(ReadString("project", key, ""))).empty();
    }
    // With none of the keys given, the project has no sky and sky_ is left untouched.
    if (!any) {
        return;
    }
    // A number within [low, high], or `fallback` with the assumed line when absent.
    const auto number = [this](const char* key, double low, double high, double fallback,
                               const std::string& assumed, const std::string& unit) {
        // When ReadSetting returns nothing, the key is absent and `fallback` is used with no range
        // check and no echo from here.
        const std::optional<std::string> text = ReadSetting("", "project", key, assumed);
        if (!text) {
            return fallback;
        }
        double value = 0;
        // The negated comparison also refuses NaN, which fails both comparisons. For example,
        // latitude 91 ends the run, and so does any text that parses as NaN.
        if (!ParseFloatText(*text, value) || !(value >= low && value <= high)) {
            Die("[project]:" + std::string(key) + " must be a number from " +
                FormatGeneral(low, 6) + " to " + FormatGeneral(high, 6) + unit + ", not " + *text +
                "!");
        }
        OutStr("[project]:" + std::string(key) + " = " + FormatGeneral(value, 8) + unit);
        return value;
    };
    TObserverSettings s;
    // The time is read before the numbers because the delta_t fallback below needs its year.
    const std::string time_text(TrimBlanks(ReadString("project", "time", "")));
    if (time_text.empty()) {
        Die("[project]:time is not specified: the place of the sky needs a date and time, such as "
            "2026-06-21T21:30:00+02:00!");
    }
    const std::optional<TMoment> moment = ParseIsoMoment(time_text);
    if (!moment) {
        Die("[project]:time must be an ISO 8601 date and time with a UTC offset or Z, such as "
            "2026-06-21T21:30:00+02:00, not " +
            time_text + "!");
    }
    s.moment = *moment;
    OutStr("[project]:time = " + time_text);
    s.latitude_deg = number("latitude", -90, 90, 0, "0 degrees", " degrees");
    s.longitude_deg = number("longitude", -180, 360, 0, "0 degrees", " degrees");
    s.elevation_m = number("elevation", -500, 20000, 0, "0 m", " m");
    s.north_deg = number("north", -360, 360, 0, "0 degrees (north straight ahead)", " degrees");
    // The pressure fallback depends on the elevation just read, so elevation must be read first;
    // at elevation 0 the fallback is StandardPressure(0).
    const double standard = StandardPressure(s.elevation_m);
    s.pressure_hpa = number("pressure", 0, 2000, standard,
                            FormatGeneral(standard, 6) + " hPa (the standard atmosphere)", " hPa");
    s.temperature_c = number("temperature", -100, 100, 10, "10 degrees C", " degrees C");
    const double delta_t = DeltaTSeconds(moment->year);
    s.delta_t_s = number("delta_t", -100000, 100000, delta_t,
                         FormatGeneral(delta_t, 4) + " s (Espenak-Meeus)", " s");
    // The sky is built only after every setting has passed its checks; the Sun and Moon positions
    // are then reported from it.
    sky_ = std::make_unique<TSky>(s);
    const THorizontal sun = sky_->Sun();
    const THorizontal moon = sky_->Moon();
    OutStr("Sun: " + DescribePlace(sun));
    OutStr("Moon: " + DescribePlace(moon));
}

}  // namespace orvel
