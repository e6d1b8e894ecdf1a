// Reads commands on standard input and writes where our sky puts things, for the check against
// astronomy-engine (check_astronomy_engine.mjs):
//   T <iso time> <latitude> <longitude> <elevation m>   sets the observer (1010 hPa, 10 C)
//   SUN | MOON | S <ra deg> <dec deg>                   writes "az alt az_unrefracted
//   alt_unrefracted"
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "astro/sky.h"

int main() {
    using namespace orvel;
    std::unique_ptr<TSky> sky;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "T") {
            std::string time;
            TObserverSettings s;
            in >> time >> s.latitude_deg >> s.longitude_deg >> s.elevation_m;
            const std::optional<TMoment> moment = ParseIsoMoment(time);
            if (!moment) {
                std::cerr << "bad time " << time << "\n";
                return 1;
            }
            s.moment = *moment;
            s.delta_t_s = DeltaTSeconds(moment->year);
            s.pressure_hpa = 1010;
            s.temperature_c = 10;
            sky = std::make_unique<TSky>(s);
            continue;
        }
        if (!sky) {
            return 1;
        }
        THorizontal a, b;
        if (command == "SUN") {
            a = sky->Sun(true);
            b = sky->Sun(false);
        } else if (command == "MOON") {
            a = sky->Moon(true);
            b = sky->Moon(false);
        } else {
            double ra = 0, dec = 0;
            in >> ra >> dec;
            a = sky->Star(ra, dec, true);
            b = sky->Star(ra, dec, false);
        }
        std::printf("%.6f %.6f %.6f %.6f\n", a.azimuth_deg, a.altitude_deg, b.azimuth_deg,
                    b.altitude_deg);
    }
    return 0;
}
