// The Earth's clear atmosphere as a spectral scattering medium: its constants, the Sun's
// spectrum, the colour-matching functions that turn spectra into colours, and the tables that
// the atmosphere layer and the transmitted-sunlight helper are built from.
//
// The constants are those of Bruneton's 2017 reference model of the Earth's atmosphere, in
// metres: ground radius 6,360 km, top 6,420 km; Rayleigh scattering 1.24062e-6 / lambda^4
// (lambda in micrometres: 5.802, 13.558, 33.1 x 10^-6 per metre at 680, 550 and 440 nm), scale
// height 8 km; Mie scattering 3.996e-6 and extinction 4.440e-6 per metre, scale height 1.2 km,
// Cornette-Shanks phase with g = 0.8; ozone absorption from the cross-sections of Serdyuchenko
// et al. (2014) at 300 Dobson units, in a tent profile from 10 to 40 km peaking at 25 km; the
// Sun a 5,778 K black body scaled to 1,361 W/m^2, 0.5334 degrees across.
//
// Radiances are in W / (m^2 sr nm) at Wavelengths nanometres; colours in linear sRGB (D65)
// through the CIE 1931 2-degree observer in the analytic fit of Wyman, Sloan and Shirley (2013).
// Everything here is written by hand: the model is small, and no packaged library computes it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orvel {

class TThreadPool;

namespace atmosphere {

// 380, 400, ..., 760 nm: twenty, a whole number of vector lanes.
inline constexpr std::int32_t Lambdas = 20;
using TSpectrum = std::array<float, Lambdas>;

inline constexpr double GroundRadius = 6360e3;       // m
inline constexpr double TopRadius = 6420e3;          // m
inline constexpr double RayleighScaleHeight = 8000;  // m
inline constexpr double MieScaleHeight = 1200;       // m
inline constexpr double MieScattering = 3.996e-6;    // per m, at the ground, aerosols = 1
inline constexpr double MieExtinction = 4.440e-6;    // per m
inline constexpr double MieG = 0.8;
inline constexpr double SunAngularDiameter = 0.5334;  // degrees
inline constexpr double SolarConstant = 1361;         // W/m^2
inline constexpr double SunTemperature = 5778;        // K
inline constexpr double LuminousEfficacy = 683;       // lm/W

// The air: the multipliers of the Mie and ozone densities.
struct TAir {
    double aerosols = 1;
    double ozone = 1;
};

// Per-wavelength coefficients (per metre, at unit density) of one kind of air.
struct TCoefficients {
    TSpectrum rayleigh{}, mie_scattering{}, extinction_mie{}, ozone{};
};
TCoefficients Coefficients(const TAir& air);

double Wavelength(std::int32_t i);  // nm

// The Sun's spectral irradiance outside the atmosphere, W / (m^2 nm).
const TSpectrum& SolarIrradiance();

// The column densities (metres of air at the density of each component's reference level)
// along a ray from radius r (m) with direction cosine mu to the zenith, over `length` metres.
struct TColumns {
    double rayleigh = 0, mie = 0, ozone = 0;
};
TColumns Columns(double r, double mu, double length, std::int32_t steps);

// Distance from radius r along mu to the top of the atmosphere (0 when outside and leaving), and
// whether and where the ray meets the ground.
double DistanceToTop(double r, double mu);
bool HitsGround(double r, double mu);
double DistanceToGround(double r, double mu);

// exp(-(columns . coefficients)) per wavelength.
TSpectrum Transmittance(const TColumns& columns, const TCoefficients& k);

// Linear sRGB (D65) of a spectral radiance, in kcd/m^2: the photometric scale 683 lm/W and the
// colour-matching functions integrated over the wavelengths by the trapezoid rule.
std::array<double, 3> SpectrumToRgb(const TSpectrum& radiance);
// CIE XYZ of a spectral radiance, in cd/m^2.
std::array<double, 3> SpectrumToXyz(const TSpectrum& radiance);

double RayleighPhase(double nu);
double MiePhase(double nu);

// The sky seen from one observer with the Sun fixed: per cell of view elevation and azimuth from
// the Sun, the light scattered once in the air without its phase factor (Rayleigh and Mie parts,
// which the caller multiplies by the phase of each pixel's own scattering angle) and everything
// else (light scattered more than once and the lit ground), all as linear sRGB per kcd/m^2.
class TSkyModel {
public:
    // sun_elevation in radians (-pi/2 .. pi/2), altitude in metres (0 .. 100 km).
    TSkyModel(double sun_elevation, double altitude, const TAir& air, double ground_albedo,
              TThreadPool& pool);

    // The sky along a unit direction given by its cosine to the zenith and the cosine of its
    // azimuth from the Sun's, in linear sRGB per kcd/m^2, with nu the cosine of its angle to the
    // Sun. Below the horizon it is the ground seen through the air.
    std::array<float, 3> Sky(double mu, double cos_phi, double nu) const;

    // The Sun's disc seen along a direction of zenith cosine mu: its mean radiance over the disc
    // transmitted by the air, linear sRGB per kcd/m^2 (zero when the planet blocks it).
    std::array<double, 3> SunDisc(double mu) const;

    // Whether a direction of zenith cosine mu meets the ground.
    bool IsGround(double mu) const { return mu < horizon_mu_; }
    double HorizonMu() const { return horizon_mu_; }

private:
    struct TCell {
        float rayleigh[3], mie[3], rest[3];
    };
    double observer_r_;
    double horizon_mu_;
    double sun_mu_;
    TAir air_;
    TCoefficients k_;
    std::vector<TCell> cells_;  // rows of view elevation, columns of azimuth
    // The disc's transmitted radiance over directions above the horizon, crowded towards it.
    static constexpr std::int32_t DiscEntries = 512;
    std::vector<std::array<double, 3>> disc_ = std::vector<std::array<double, 3>>(DiscEntries);
    std::array<double, 3> DiscRadiance(double mu) const;
    double RowCoordinate(double mu) const;
};

}  // namespace atmosphere
}  // namespace orvel
