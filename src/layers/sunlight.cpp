/*
 * Works out the Sun's light after the clear air: the spectral transmittance from the observer to
 * the top of the atmosphere scales the solar irradiance, which then yields the illuminance, the
 * disc's mean luminance and its linear RGB.
 */
#include "layers/sunlight.h"

#include <cmath>

#include "layers/atmosphere_model.h"

namespace orvel {

TSunlight TransmittedSunlight(double elevation, double altitude, double aerosols, double ozone) {
    using namespace atmosphere;
    constexpr double Pi = 3.14159265358979323846;
    const TCoefficients k = Coefficients(TAir{aerosols, ozone});
    double r = GroundRadius + altitude;
    double mu = std::sin(elevation);
    TSunlight light;
    if (HitsGround(r, mu)) {
        return light;
    }
    TSpectrum t;
    t.fill(1.0f);
    // Above the air, the ray meets the atmosphere only when it points down and its line crosses
    // the top sphere. The observer is then moved to that entry point, with mu recomputed there;
    // otherwise t stays 1.
    if (r > TopRadius) {
        const double disc = r * r * (mu * mu - 1) + TopRadius * TopRadius;
        if (mu < 0 && disc > 0) {
            const double d = -r * mu - std::sqrt(disc);
            mu = (r * mu + d) / TopRadius;
            r = TopRadius;
            t = Transmittance(Columns(r, mu, DistanceToTop(r, mu), 512), k);
        }
    } else {
        t = Transmittance(Columns(r, mu, DistanceToTop(r, mu), 512), k);
    }
    TSpectrum irradiance{};
    for (std::int32_t l = 0; l < Lambdas; ++l) {
        irradiance[l] = static_cast<float>(SolarIrradiance()[l] * t[l]);
    }
    // Solid angle of a cap whose half-angle is the diameter in degrees times pi / 360; dividing by
    // it gives the disc's mean luminance.
    const double solid_angle = 2 * Pi * (1 - std::cos(SunAngularDiameter * Pi / 360));
    light.illuminance = SpectrumToXyz(irradiance)[1];
    light.luminance = light.illuminance / solid_angle;
    const std::array<double, 3> rgb = SpectrumToRgb(irradiance);
    for (int c = 0; c < 3; ++c) {
        light.rgb[c] = rgb[c] / solid_angle;
    }
    return light;
}

}  // namespace orvel
