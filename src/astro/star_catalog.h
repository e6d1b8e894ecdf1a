// The star catalogue the program carries: 41,411 stars to V magnitude 8 from the Hipparcos-based
// star file of d3-celestial (BSD-3-Clause; notice in data/stars/LICENSE.d3-celestial), made into
// data/stars/stars.tsv by data/stars/make_table.py and built into the program.
#pragma once

#include <span>

namespace orvel {

struct TCatalogStar {
    int hip;        // Hipparcos number
    double ra_deg;  // ICRS at J2000
    double dec_deg;
    double v;    // V magnitude
    double b_v;  // B - V; 99 where the catalogue has none
};

// Brightest first.
std::span<const TCatalogStar> StarCatalog();

}  // namespace orvel
