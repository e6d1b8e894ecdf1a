// The Sun's light as it reaches an observer through the clear atmosphere: one helper that every
// layer drawing or lighting with the Sun uses, so that a sky, its sun disc and the layers lit by
// it agree. The air is the atmosphere layer's (see atmosphere_model.h); the Sun is a 5,778 K
// black body giving 1,361 W/m^2 above the air, 0.5334 degrees across.
#pragma once

#include <array>

namespace orvel {

struct TSunlight {
    // The disc's mean luminance as linear sRGB (D65), in kcd/m^2: a layer's `scale` (linear
    // sRGB per kcd/m^2) times it is the colour of the disc it draws.
    std::array<double, 3> rgb{};
    double luminance = 0;    // the disc's mean luminance, cd/m^2
    double illuminance = 0;  // on a surface facing the Sun, lux
};

// The Sun `elevation` radians above the astronomical horizon (-pi/2 .. pi/2), seen from
// `altitude` metres above the ground (0 .. 100 km), through air whose aerosol (Mie) and ozone
// densities are those of the standard atmosphere times `aerosols` and `ozone`. Zero when the
// planet hides the Sun's centre; refraction is not modelled.
TSunlight TransmittedSunlight(double elevation, double altitude, double aerosols = 1,
                              double ozone = 1);

}  // namespace orvel
