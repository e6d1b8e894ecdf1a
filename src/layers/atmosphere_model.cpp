#include "layers/atmosphere_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "threads/thread_pool.h"

namespace orvel::atmosphere {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double FirstWavelength = 380;  // nm
constexpr double WavelengthStep = 20;    // nm

// Ozone absorption cross-sections (m^2 per molecule) from 360 nm in steps of 10 nm, from
// Serdyuchenko et al. (2014) as tabulated in Bruneton's 2017 reference model.
constexpr double OzoneCrossSection[48] = {
    1.18e-27,  2.182e-28, 2.818e-28, 6.636e-28, 1.527e-27, 2.763e-27, 5.52e-27,  8.451e-27,
    1.582e-26, 2.316e-26, 3.669e-26, 4.924e-26, 7.752e-26, 9.016e-26, 1.48e-25,  1.602e-25,
    2.139e-25, 2.755e-25, 3.091e-25, 3.5e-25,   4.266e-25, 4.672e-25, 4.398e-25, 4.701e-25,
    5.019e-25, 4.305e-25, 3.74e-25,  3.215e-25, 2.662e-25, 2.238e-25, 1.852e-25, 1.473e-25,
    1.209e-25, 9.423e-26, 7.455e-26, 6.566e-26, 5.105e-26, 4.15e-26,  4.228e-26, 3.237e-26,
    2.451e-26, 2.801e-26, 2.534e-26, 1.624e-26, 1.465e-26, 2.078e-26, 1.383e-26, 7.105e-27};
// 300 Dobson units spread over the 15 km half-width of the tent: the peak number density, m^-3.
constexpr double DobsonUnit = 2.687e20;
constexpr double OzonePeakDensity = 300.0 * DobsonUnit / 15000.0;

// The rows of the sRGB standard's matrix from CIE XYZ to linear sRGB (D65).
constexpr double XyzToRgb[3][3] = {
    {3.2406, -1.5372, -0.4986},
    {-0.9689, 1.8758, 0.0415},
    {0.0557, -0.2040, 1.0570},
};

double RayleighDensity(double h) {
    return std::exp(-h / RayleighScaleHeight);
}
double MieDensity(double h) {
    return std::exp(-h / MieScaleHeight);
}
double OzoneDensity(double h) {
    return std::max(0.0, 1.0 - std::fabs(h - 25000.0) / 15000.0);
}

// One lobe of the colour-matching fit: a Gaussian with different widths either side of its peak.
double Lobe(double x, double mu, double s1, double s2) {
    const double t = (x - mu) / (x < mu ? s1 : s2);
    return std::exp(-0.5 * t * t);
}

// The CIE 1931 2-degree colour-matching functions, multi-lobe fit of Wyman, Sloan and Shirley,
// "Simple Analytic Approximations to the CIE XYZ Color Matching Functions" (2013).
std::array<double, 3> ColourMatching(double lambda) {
    return {1.056 * Lobe(lambda, 599.8, 37.9, 31.0) + 0.362 * Lobe(lambda, 442.0, 16.0, 26.7) -
                0.065 * Lobe(lambda, 501.1, 20.4, 26.2),
            0.821 * Lobe(lambda, 568.8, 46.9, 40.5) + 0.286 * Lobe(lambda, 530.9, 16.3, 31.1),
            1.217 * Lobe(lambda, 437.0, 11.8, 36.0) + 0.681 * Lobe(lambda, 459.0, 26.0, 13.8)};
}

// e^x for -87 < x <= 0 in single precision to about 1e-6, written so that loops over the
// wavelengths can run it on every lane of the vector unit at once: the library's exp is a call
// per value. Its callers pass the optical depth of one step, which stays above -40 (at most
// 1.2e-4 per metre, ten times the aerosols, over a step of at most a sixth of the 1,750 km
// longest chord through the air).
inline float ExpNeg(float x) {
    constexpr float Log2e = 1.44269504f;
    constexpr float Round = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer
    const float n = (x * Log2e + Round) - Round;
    const float r = (x - n * 0.693145752f) - n * 1.42860677e-6f;
    float p = 1.0f / 720;
    p = p * r + 1.0f / 120;
    p = p * r + 1.0f / 24;
    p = p * r + 1.0f / 6;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    const auto bits = static_cast<std::int32_t>((static_cast<std::int32_t>(n) + 127) << 23);
    return p * std::bit_cast<float>(bits);
}

// Per wavelength, the ratio of a^(1 - w) b^w to (1 - w) a + w b, given la = ln a and lb = ln b:
// what turns linear interpolation between two table entries into geometric. Below the horizon
// the light of the sky falls about exponentially with the sun's depth, and a straight line
// between two entries lies above such a curve (the twilight sky away from the sun came out 5 to
// 10 % too bright). Where either entry is not positive the linear value stands. The ratio is
// worked out at 400, 500, 600 and 700 nm and interpolated between them: it changes slowly with
// the wavelength, and the exponentials are what costs.
inline void GeometricRatio(const float* a, const float* b, const float* la, const float* lb,
                           float w, float* out) {
    constexpr std::int32_t Samples[4] = {1, 6, 11, 16};
    float ratio[4];
    for (std::int32_t i = 0; i < 4; ++i) {
        const std::int32_t l = Samples[i];
        // Written from the smaller entry so that the exponent is never positive.
        const float d = lb[l] - la[l];
        const float geo = d < 0 ? a[l] * ExpNeg(std::max(w * d, -80.0f))
                                : b[l] * ExpNeg(std::max((1 - w) * -d, -80.0f));
        const float lin = a[l] + (b[l] - a[l]) * w;
        ratio[i] = a[l] > 0 && b[l] > 0 && lin > 0 ? geo / lin : 1.0f;
    }
    // Each wavelength between two samples (or beyond the end ones) takes their straight line.
    constexpr std::int32_t Below[Lambdas] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                             1, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    constexpr float Along[Lambdas] = {0.0f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 0.0f, 0.2f, 0.4f, 0.6f,
                                      0.8f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (std::int32_t l = 0; l < Lambdas; ++l) {
        const float lo = ratio[Below[l]], hi = ratio[Below[l] + 1];
        out[l] = lo + (hi - lo) * Along[l];
    }
}

// The natural logarithms of a table's entries (zero for entries that are not positive, which
// GeometricRatio leaves alone).
void Logarithms(const std::vector<TSpectrum>& table, std::vector<TSpectrum>& logs) {
    logs.resize(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::int32_t l = 0; l < Lambdas; ++l) {
            logs[i][l] = table[i][l] > 0 ? std::log(table[i][l]) : 0.0f;
        }
    }
}

// Points along [a, b] crowded towards `dense_end` (a when true, else b): the midpoints of
// `steps` equal steps of s, mapped by t = a + (b - a) s^2 (or its mirror). Exponential
// profiles change fastest where the ray is lowest, which is where the points crowd.
template <class F>
void ForEachPoint(double a, double b, bool dense_at_a, std::int32_t steps, F&& f) {
    const double len = b - a;
    for (std::int32_t i = 0; i < steps; ++i) {
        const double s = (i + 0.5) / steps;
        const double ds = 1.0 / steps;
        const double dt = 2 * len * s * ds;
        const double t = dense_at_a ? a + len * s * s : b - len * s * s;
        f(t, dt);
    }
}

// The points of a ray from 0 to `length`, split at its lowest point.
template <class F>
void ForEachRayPoint(double r, double mu, double length, std::int32_t steps, F&& f) {
    const double perigee = -r * mu;
    if (perigee > 0 && perigee < length) {
        const auto first =
            std::max<std::int32_t>(1, static_cast<std::int32_t>(steps * perigee / length + 0.5));
        const std::int32_t a = std::min(first, steps - 1);
        ForEachPoint(0, perigee, false, std::max(a, 1), f);
        ForEachPoint(perigee, length, true, std::max(steps - a, 1), f);
    } else if (perigee >= length) {
        ForEachPoint(0, length, false, steps, f);
    } else {
        ForEachPoint(0, length, true, steps, f);
    }
}

double Clamp(double x, double lo, double hi) {
    return x < lo ? lo : x > hi ? hi : x;
}

// ---- transmittance to the top of the atmosphere, tabled over radius and direction -----------

// Bruneton's parametrisation (2017): x_r from the distance to the horizon, x_mu from the
// distance to the top between its least and its greatest value at that radius, so that the
// directions just above the horizon get many cells.
class TTransmittanceTable {
public:
    static constexpr std::int32_t NR = 64, NMu = 256;

    TTransmittanceTable(const TCoefficients& k, TThreadPool& pool) : cells_(NR * NMu) {
        RunTasks(pool, NR, [&](std::int32_t ir) {
            for (std::int32_t im = 0; im < NMu; ++im) {
                double r, mu;
                FromCoordinates(ir / double(NR - 1), im / double(NMu - 1), r, mu);
                cells_[ir * NMu + im] = Transmittance(Columns(r, mu, DistanceToTop(r, mu), 48), k);
            }
        });
    }

    // The transmittance from radius r along mu to the top; zero through the planet.
    void Lookup(double r, double mu, float* out) const {
        r = Clamp(r, GroundRadius, TopRadius);
        if (HitsGround(r, mu)) {
            std::fill(out, out + Lambdas, 0.0f);
            return;
        }
        const double H = std::sqrt(TopRadius * TopRadius - GroundRadius * GroundRadius);
        const double rho = std::sqrt(std::max(0.0, r * r - GroundRadius * GroundRadius));
        const double d = DistanceToTop(r, mu);
        const double dmin = TopRadius - r, dmax = rho + H;
        const double xm = dmax > dmin ? Clamp((d - dmin) / (dmax - dmin), 0, 1) : 0;
        const double xr = rho / H;
        const double fr = xr * (NR - 1), fm = xm * (NMu - 1);
        const auto r0 = std::min<std::int32_t>(static_cast<std::int32_t>(fr), NR - 2);
        const auto m0 = std::min<std::int32_t>(static_cast<std::int32_t>(fm), NMu - 2);
        const auto wr = static_cast<float>(fr - r0), wm = static_cast<float>(fm - m0);
        const TSpectrum& a = cells_[r0 * NMu + m0];
        const TSpectrum& b = cells_[r0 * NMu + m0 + 1];
        const TSpectrum& c = cells_[(r0 + 1) * NMu + m0];
        const TSpectrum& e = cells_[(r0 + 1) * NMu + m0 + 1];
        for (std::int32_t l = 0; l < Lambdas; ++l) {
            const float lo = a[l] + (b[l] - a[l]) * wm;
            const float hi = c[l] + (e[l] - c[l]) * wm;
            out[l] = lo + (hi - lo) * wr;
        }
    }

private:
    static void FromCoordinates(double xr, double xm, double& r, double& mu) {
        const double H = std::sqrt(TopRadius * TopRadius - GroundRadius * GroundRadius);
        const double rho = H * xr;
        r = std::sqrt(rho * rho + GroundRadius * GroundRadius);
        const double dmin = TopRadius - r, dmax = rho + H;
        const double d = dmin + xm * (dmax - dmin);
        mu = d == 0 ? 1.0 : Clamp((H * H - rho * rho - d * d) / (2 * r * d), -1, 1);
    }
    std::vector<TSpectrum> cells_;
};

// The first two Legendre coefficients of Mie's phase function, g_l = 2 pi int p(c) P_l(c) dc.
std::array<double, 2> MieLegendre() {
    constexpr std::int32_t N = 20000;
    double g1 = 0, g2 = 0;
    for (std::int32_t i = 0; i < N; ++i) {
        const double c = -1 + 2 * (i + 0.5) / N;
        const double w = 2 * Pi * MiePhase(c) * 2.0 / N;
        g1 += w * c;
        g2 += w * (3 * c * c - 1) / 2;
    }
    return {g1, g2};
}

// A direction in the frame of a point on a ray: x level towards the sun, y level across, z up;
// the components as the quadratic and linear forms of the moments need them.
struct TFrame {
    float xx, yy, zz, xz2, x, z;
};

// The direction of a ray from radius r with zenith cosine mu and sun cosine nu, at distance t
// where the radius is ry and the sun's zenith cosine mus.
TFrame FrameAt(double r, double mu, double nu, double t, double ry, double mus) {
    const double vz = Clamp((r * mu + t) / ry, -1, 1);
    const double ss = std::sqrt(std::max(0.0, 1 - mus * mus));
    const double vx = ss > 1e-6 ? Clamp((nu - mus * vz) / ss, -1, 1) : 0.0;
    const double vy2 = std::max(0.0, 1 - vz * vz - vx * vx);
    return {static_cast<float>(vx * vx),     static_cast<float>(vy2), static_cast<float>(vz * vz),
            static_cast<float>(2 * vx * vz), static_cast<float>(vx),  static_cast<float>(vz)};
}

// Light scattered many times, known by its mean over the directions and its first and second
// moments, scattered once more into a direction v.
//
// Mie's phase is peaked too sharply for its first Legendre terms: cut after two, its back lobe
// is as bright as the mean, and in twilight that sends the lit side's light back into the dark
// side (the horizon away from the sun a third too bright). So the light is taken as a product:
// a Henyey-Greenstein lobe about its first moment, with the same mean and first moment, and
// a band symmetric about the zenith from the rest of its second moment. Mie's phase (as a
// Henyey-Greenstein phase of the same first coefficient) turns the lobe into another such lobe
// whose asymmetry is the product of the two (Legendre coefficients multiply); the band passes
// through with Mie's second coefficient.
struct TSource {
    float mie1, mie2;  // Mie's first two Legendre coefficients

    static TSource Make() {
        const std::array<double, 2> g = MieLegendre();
        return {static_cast<float>(g[0]), static_cast<float>(g[1])};
    }

    float InScattered(float rayleigh, float mie, const TFrame& v, float mean, float mxx, float myy,
                      float mzz, float mxz, float fx, float fz) const {
        // Rayleigh's phase, (3 / 16 pi)(1 + cos^2), gathers 3/4 of the mean radiance and 3/4 of
        // its second moment along the direction; the light scattered many times is smooth
        // enough for that to be exact, and it keeps the bright band round the horizon that an
        // isotropic phase would spread out.
        const float second = v.xx * mxx + v.yy * myy + v.zz * mzz + v.xz2 * mxz;
        const float rayleigh_in = rayleigh * 0.75f * (mean + second);
        if (!(mean > 0)) {
            return rayleigh_in;
        }
        const float flux = std::sqrt(fx * fx + fz * fz);
        const float k = std::min(0.99f, flux / mean);  // the lobe's asymmetry
        const float c = flux > 0 ? std::clamp((v.x * fx + v.z * fz) / flux, -1.0f, 1.0f) : 0.0f;
        const float gk = mie1 * k;
        const float d = 1 + gk * gk - 2 * gk * c;
        const float lobe = mean * (1 - gk * gk) / (d * std::sqrt(d));
        // The band: the second moment averaged round the zenith, less the lobe's own share of
        // it (by the addition theorem, the lobe's P2 term averaged round the zenith).
        const float ring = (v.xx + v.yy) * 0.5f * (mxx + myy) + v.zz * mzz;
        const float fzn = flux > 0 ? fz / flux : 0.0f;
        const float band = (1.5f * ring - 0.5f * mean) -
                           mean * k * k * (1.5f * v.zz - 0.5f) * (1.5f * fzn * fzn - 0.5f);
        const float mie_in = std::max(0.0f, lobe * (1 + 5 * mie2 * band / mean));
        return rayleigh_in + mie * mie_in;
    }
};

// ---- light scattered more than once ------------------------------------------------------
//
// Orders of scattering carried to convergence on a table of the mean radiance over all
// directions, per radius and cosine of the sun's zenith angle. Each order's radiance is
// integrated along rays in every direction from the cell's point, the light it gathers being
// the previous order's mean radiance at each point of the ray (so the second and later
// scatterings are taken as isotropic, which the phase functions of air are close to after one
// bounce) and the ground's reflection of the previous order's irradiance. The first order is
// integrated with the Rayleigh and Mie phase functions, on a grid of directions centred on the
// Sun so that Mie's forward peak is resolved.
class TMultipleScattering {
public:
    static constexpr std::int32_t NR = 12, NS = 96;
    static constexpr double MinMuS = -0.35;
    static constexpr std::int32_t Orders = 6;

    TMultipleScattering(const TCoefficients& k, const TTransmittanceTable& sun_t, double albedo,
                        TThreadPool& pool)
        : mean_(NR * NS), moments_(Moments * NR * NS), irradiance_(NS) {
        BuildDirections(NTheta1, NPhi1, dirs1_);
        BuildDirections(NTheta2, NPhi2, dirs2_);
        const TSpectrum& sun = SolarIrradiance();
        std::vector<TSpectrum> previous(NR * NS), current(NR * NS);
        std::vector<TSpectrum> prev_e(NS), cur_e(NS);
        std::vector<TSpectrum> before_previous(NR * NS);
        for (std::int32_t order = 1; order <= Orders; ++order) {
            RunTasks(pool, NR, [&](std::int32_t ir) {
                for (std::int32_t is = 0; is < NS; ++is) {
                    TSpectrum e{};
                    current[ir * NS + is] = Gather(k, sun_t, sun, albedo, order, previous, prev_e,
                                                   RadiusAt(ir), MuSAt(is), ir == 0 ? &e : nullptr,
                                                   &moments_[Moments * (ir * NS + is)]);
                    if (ir == 0) {
                        cur_e[is] = e;
                    }
                }
            });
            for (std::int32_t i = 0; i < NR * NS; ++i) {
                for (std::int32_t l = 0; l < Lambdas; ++l) {
                    mean_[i][l] += current[i][l];
                }
            }
            for (std::int32_t i = 0; i < NS; ++i) {
                for (std::int32_t l = 0; l < Lambdas; ++l) {
                    irradiance_[i][l] += cur_e[i][l];
                }
            }
            before_previous.swap(previous);
            previous.swap(current);
            prev_e.swap(cur_e);
        }
        // The orders left out shrink about geometrically: add each cell's remaining sum from
        // the ratio of its last two orders, to the moments in proportion.
        for (std::int32_t i = 0; i < NR * NS; ++i) {
            for (std::int32_t l = 0; l < Lambdas; ++l) {
                const float last = previous[i][l], before = before_previous[i][l];
                if (before > 0 && mean_[i][l] > 0) {
                    const float q = std::min(last / before, 0.8f);
                    const float tail = last * q / (1 - q);
                    const float grow = (mean_[i][l] + tail) / mean_[i][l];
                    mean_[i][l] += tail;
                    for (std::int32_t m = 0; m < Moments; ++m) {
                        moments_[Moments * i + m][l] *= grow;
                    }
                }
            }
        }
        for (std::int32_t i = 0; i < NS; ++i) {
            for (std::int32_t l = 0; l < Lambdas; ++l) {
                // The ground's share follows the sky's: the same ratio as the cell above it.
                const float last = previous[i][l], before = before_previous[i][l];
                if (before > 0) {
                    const float q = std::min(last / before, 0.8f);
                    irradiance_[i][l] += prev_e[i][l] * q / (1 - q);
                }
            }
        }
        Logarithms(mean_, log_mean_);
    }

    // The mean radiance of every order at radius r and sun cosine mu_s, and its second and first
    // moments over the directions, divided by 4 pi as the mean is, in the frame of the point:
    // x level towards the sun, y level across, z up; moments[0] to [3] are xx, yy, zz and xz,
    // [4] and [5] the first moments x and z (the others vanish by symmetry). Along the sun
    // cosine the mean is interpolated geometrically and the moments keep their ratio to it.
    static constexpr std::int32_t Moments = 6;
    void Field(double r, double mu_s, float* mean, float* const* moments) const {
        const TPlace p = Place(r, mu_s);
        float lo[Lambdas], hi[Lambdas];
        Ratios(mean_, log_mean_, p, lo, hi);
        Interpolate(mean_, 1, 0, p, lo, hi, mean);
        for (std::int32_t m = 0; m < Moments; ++m) {
            Interpolate(moments_, Moments, m, p, lo, hi, moments[m]);
        }
    }
    // The ground's irradiance from the sky (not the Sun's direct light), per sun cosine.
    void SkyIrradiance(double mu_s, float* out) const {
        const double fs = SCoordinate(mu_s);
        const auto s0 = std::min<std::int32_t>(static_cast<std::int32_t>(fs), NS - 2);
        const auto w = static_cast<float>(fs - s0);
        for (std::int32_t l = 0; l < Lambdas; ++l) {
            out[l] = irradiance_[s0][l] + (irradiance_[s0 + 1][l] - irradiance_[s0][l]) * w;
        }
    }

private:
    struct TDirection {
        double theta_cos, theta_sin, phi_cos, phi_sin, weight;
        float rayleigh, mie;  // the phase functions, normalised over the grid
    };
    // The first order gathers light through the phase functions and needs more directions than
    // the later ones, whose radiance changes slowly with direction.
    static constexpr std::int32_t NTheta1 = 24, NPhi1 = 12, Steps1 = 16;
    static constexpr std::int32_t NTheta2 = 8, NPhi2 = 6, Steps2 = 12;
    std::vector<TDirection> dirs1_, dirs2_;
    std::vector<TSpectrum> mean_, log_mean_;
    std::vector<TSpectrum> moments_;  // Moments per cell
    std::vector<TSpectrum> irradiance_;

    static double RadiusAt(std::int32_t ir) {
        const double x = ir / double(NR - 1);
        return GroundRadius + (TopRadius - GroundRadius) * x * x;
    }
    static double MuSAt(std::int32_t is) { return MinMuS + (1 - MinMuS) * is / double(NS - 1); }
    static double SCoordinate(double mu_s) {
        return Clamp((mu_s - MinMuS) / (1 - MinMuS), 0, 1) * (NS - 1);
    }

    static void BuildDirections(std::int32_t NTheta, std::int32_t NPhi,
                                std::vector<TDirection>& dirs) {
        double sum_w = 0, sum_r = 0, sum_m = 0;
        for (std::int32_t i = 0; i < NTheta; ++i) {
            // theta = pi u^1.5 crowds the directions near the Sun.
            const double u = (i + 0.5) / NTheta;
            const double theta = Pi * u * std::sqrt(u);
            const double dtheta = Pi * 1.5 * std::sqrt(u) / NTheta;
            for (std::int32_t j = 0; j < NPhi; ++j) {
                const double phi = Pi * (j + 0.5) / NPhi;
                TDirection d;
                d.theta_cos = std::cos(theta);
                d.theta_sin = std::sin(theta);
                d.phi_cos = std::cos(phi);
                d.phi_sin = std::sin(phi);
                d.weight = 2 * std::sin(theta) * dtheta * (Pi / NPhi);
                d.rayleigh = static_cast<float>(RayleighPhase(d.theta_cos));
                d.mie = static_cast<float>(MiePhase(d.theta_cos));
                sum_w += d.weight;
                sum_r += d.weight * static_cast<double>(d.rayleigh);
                sum_m += d.weight * static_cast<double>(d.mie);
                dirs.push_back(d);
            }
        }
        // Each phase function sums to 1 over the grid, so no light is made or lost by it.
        for (TDirection& d : dirs) {
            d.weight *= 4 * Pi / sum_w;
            d.rayleigh =
                static_cast<float>(static_cast<double>(d.rayleigh) * sum_w / (4 * Pi * sum_r));
            d.mie = static_cast<float>(static_cast<double>(d.mie) * sum_w / (4 * Pi * sum_m));
        }
    }

    // The four entries about a radius and sun cosine, (r0, s0), (r0, s0 + 1), (r0 + 1, s0) and
    // (r0 + 1, s0 + 1), and the weights between them.
    struct TPlace {
        std::int32_t a, b, c, e;
        float wr, ws;
    };
    static TPlace Place(double r, double mu_s) {
        const double x = std::sqrt(Clamp((r - GroundRadius) / (TopRadius - GroundRadius), 0, 1));
        const double fr = x * (NR - 1), fs = SCoordinate(mu_s);
        const auto r0 = std::min<std::int32_t>(static_cast<std::int32_t>(fr), NR - 2);
        const auto s0 = std::min<std::int32_t>(static_cast<std::int32_t>(fs), NS - 2);
        return {r0 * NS + s0,
                r0 * NS + s0 + 1,
                (r0 + 1) * NS + s0,
                (r0 + 1) * NS + s0 + 1,
                static_cast<float>(fr - r0),
                static_cast<float>(fs - s0)};
    }
    // The geometric-to-linear ratios of the means along the sun cosine at both radii.
    static void Ratios(const std::vector<TSpectrum>& means, const std::vector<TSpectrum>& logs,
                       const TPlace& p, float* lo, float* hi) {
        GeometricRatio(means[p.a].data(), means[p.b].data(), logs[p.a].data(), logs[p.b].data(),
                       p.ws, lo);
        GeometricRatio(means[p.c].data(), means[p.e].data(), logs[p.c].data(), logs[p.e].data(),
                       p.ws, hi);
    }
    // One quantity, linear in both coordinates, its rows along the sun cosine scaled by the
    // ratios (none: linear). The tables of the single orders stay linear: there the geometric
    // step would cost several per cent more time for about a percent in deep twilight.
    static void Interpolate(const std::vector<TSpectrum>& table, std::int32_t stride,
                            std::int32_t offset, const TPlace& p, const float* lo_ratio,
                            const float* hi_ratio, float* out) {
        const TSpectrum& a = table[stride * p.a + offset];
        const TSpectrum& b = table[stride * p.b + offset];
        const TSpectrum& c = table[stride * p.c + offset];
        const TSpectrum& e = table[stride * p.e + offset];
        if (lo_ratio == nullptr) {
            for (std::int32_t l = 0; l < Lambdas; ++l) {
                const float lo = a[l] + (b[l] - a[l]) * p.ws;
                const float hi = c[l] + (e[l] - c[l]) * p.ws;
                out[l] = lo + (hi - lo) * p.wr;
            }
            return;
        }
        for (std::int32_t l = 0; l < Lambdas; ++l) {
            const float lo = (a[l] + (b[l] - a[l]) * p.ws) * lo_ratio[l];
            const float hi = (c[l] + (e[l] - c[l]) * p.ws) * hi_ratio[l];
            out[l] = lo + (hi - lo) * p.wr;
        }
    }

    // The mean radiance of one order at (r, mu_s), and with `irradiance` the irradiance it
    // gives a horizontal surface there.
    TSpectrum Gather(const TCoefficients& k, const TTransmittanceTable& sun_t, const TSpectrum& sun,
                     double albedo, std::int32_t order, const std::vector<TSpectrum>& previous,
                     const std::vector<TSpectrum>& prev_e, double r, double mu_s,
                     TSpectrum* irradiance, TSpectrum* moments) const {
        TSpectrum mean{};
        const double sin_s = std::sqrt(std::max(0.0, 1 - mu_s * mu_s));
        float lookup[Lambdas], source[Lambdas], radiance[Lambdas], trans[Lambdas];
        const std::vector<TDirection>& dirs = order == 1 ? dirs1_ : dirs2_;
        const std::int32_t steps = order == 1 ? Steps1 : Steps2;
        for (const TDirection& d : dirs) {
            const double nu = d.theta_cos;
            const double mu = Clamp(mu_s * nu + sin_s * d.theta_sin * d.phi_cos, -1, 1);
            const bool ground = HitsGround(r, mu);
            const double length = ground ? DistanceToGround(r, mu) : DistanceToTop(r, mu);
            std::fill(radiance, radiance + Lambdas, 0.0f);
            std::fill(trans, trans + Lambdas, 1.0f);
            ForEachPoint(0, length, !ground, steps, [&](double t, double dt) {
                const double ry = std::sqrt(std::max(0.0, r * r + t * t + 2 * r * t * mu));
                const double mus = Clamp((r * mu_s + t * nu) / ry, -1, 1);
                const double h = std::max(0.0, ry - GroundRadius);
                const auto rr = static_cast<float>(RayleighDensity(h));
                const auto rm = static_cast<float>(MieDensity(h));
                const auto ro = static_cast<float>(OzoneDensity(h));
                const auto fdt = static_cast<float>(dt);
                if (order == 1) {
                    sun_t.Lookup(ry, mus, lookup);
                    for (std::int32_t l = 0; l < Lambdas; ++l) {
                        source[l] =
                            sun[l] * lookup[l] *
                            (k.rayleigh[l] * rr * d.rayleigh + k.mie_scattering[l] * rm * d.mie);
                    }
                } else {
                    Interpolate(previous, 1, 0, Place(ry, mus), nullptr, nullptr, lookup);
                    for (std::int32_t l = 0; l < Lambdas; ++l) {
                        source[l] = (k.rayleigh[l] * rr + k.mie_scattering[l] * rm) * lookup[l];
                    }
                }
                for (std::int32_t l = 0; l < Lambdas; ++l) {
                    const float ext =
                        k.rayleigh[l] * rr + k.extinction_mie[l] * rm + k.ozone[l] * ro;
                    const float seg = ExpNeg(-ext * fdt);
                    radiance[l] += trans[l] * source[l] * (1 - seg) / ext;
                    trans[l] *= seg;
                }
            });
            if (ground) {
                const double mus = Clamp((r * mu_s + length * nu) / GroundRadius, -1, 1);
                if (order == 1) {
                    sun_t.Lookup(GroundRadius, mus, lookup);
                    const auto cosine = static_cast<float>(std::max(0.0, mus) * albedo / Pi);
                    for (std::int32_t l = 0; l < Lambdas; ++l) {
                        radiance[l] += trans[l] * sun[l] * lookup[l] * cosine;
                    }
                } else {
                    const double fs = SCoordinate(mus);
                    const auto s0 = std::min<std::int32_t>(static_cast<std::int32_t>(fs), NS - 2);
                    const auto w = static_cast<float>(fs - s0);
                    const auto a = static_cast<float>(albedo / Pi);
                    for (std::int32_t l = 0; l < Lambdas; ++l) {
                        const float e = prev_e[s0][l] + (prev_e[s0 + 1][l] - prev_e[s0][l]) * w;
                        radiance[l] += trans[l] * e * a;
                    }
                }
            }
            const auto w = static_cast<float>(d.weight / (4 * Pi));
            for (std::int32_t l = 0; l < Lambdas; ++l) {
                mean[l] += radiance[l] * w;
            }
            // The direction in the point's frame: the sun is (sin_s, 0, mu_s), and the grid's
            // pole axis turns towards the zenith along (-mu_s, 0, sin_s).
            const double wx = nu * sin_s - d.theta_sin * d.phi_cos * mu_s;
            const double wy = d.theta_sin * d.phi_sin;
            const float products[Moments] = {
                static_cast<float>(wx * wx), static_cast<float>(wy * wy),
                static_cast<float>(mu * mu), static_cast<float>(wx * mu),
                static_cast<float>(wx),      static_cast<float>(mu)};
            for (std::int32_t m = 0; m < Moments; ++m) {
                const float wm = w * products[m];
                for (std::int32_t l = 0; l < Lambdas; ++l) {
                    moments[m][l] += radiance[l] * wm;
                }
            }
            if (irradiance != nullptr && mu > 0) {
                const auto we = static_cast<float>(d.weight * mu);
                for (std::int32_t l = 0; l < Lambdas; ++l) {
                    (*irradiance)[l] += radiance[l] * we;
                }
            }
        }
        return mean;
    }
};

}  // namespace

double Wavelength(std::int32_t i) {
    return FirstWavelength + WavelengthStep * i;
}

TCoefficients Coefficients(const TAir& air) {
    TCoefficients k;
    for (std::int32_t i = 0; i < Lambdas; ++i) {
        const double lambda = Wavelength(i);
        const double um = lambda / 1000;
        k.rayleigh[i] = static_cast<float>(1.24062e-6 / (um * um * um * um));
        k.mie_scattering[i] = static_cast<float>(MieScattering * air.aerosols);
        k.extinction_mie[i] = static_cast<float>(MieExtinction * air.aerosols);
        // The cross-sections are tabled every 10 nm from 360 nm; ours fall on table entries.
        const auto j = static_cast<std::int32_t>((lambda - 360) / 10 + 0.5);
        k.ozone[i] = static_cast<float>(OzoneCrossSection[j] * OzonePeakDensity * air.ozone);
    }
    return k;
}

const TSpectrum& SolarIrradiance() {
    static const TSpectrum spectrum = [] {
        // Planck's law, scaled so that the whole black body gives the solar constant:
        // E(lambda) = S pi B(lambda, T) / (sigma T^4).
        constexpr double h = 6.62607015e-34, c = 2.99792458e8, kb = 1.380649e-23;
        constexpr double sigma = 5.670374419e-8;
        TSpectrum s{};
        for (std::int32_t i = 0; i < Lambdas; ++i) {
            const double l = Wavelength(i) * 1e-9;
            const double b = 2 * h * c * c / (l * l * l * l * l) /
                             (std::exp(h * c / (l * kb * SunTemperature)) - 1);
            const double t4 = SunTemperature * SunTemperature * SunTemperature * SunTemperature;
            s[i] = static_cast<float>(SolarConstant * Pi * b / (sigma * t4) * 1e-9);
        }
        return s;
    }();
    return spectrum;
}

double DistanceToTop(double r, double mu) {
    const double disc = r * r * (mu * mu - 1) + TopRadius * TopRadius;
    return std::max(0.0, -r * mu + std::sqrt(std::max(0.0, disc)));
}

bool HitsGround(double r, double mu) {
    return mu < 0 && r * r * (mu * mu - 1) + GroundRadius * GroundRadius >= 0;
}

double DistanceToGround(double r, double mu) {
    const double disc = r * r * (mu * mu - 1) + GroundRadius * GroundRadius;
    return std::max(0.0, -r * mu - std::sqrt(std::max(0.0, disc)));
}

TColumns Columns(double r, double mu, double length, std::int32_t steps) {
    TColumns c;
    ForEachRayPoint(r, mu, length, steps, [&](double t, double dt) {
        const double h = std::max(0.0, std::sqrt(r * r + t * t + 2 * r * t * mu) - GroundRadius);
        c.rayleigh += RayleighDensity(h) * dt;
        c.mie += MieDensity(h) * dt;
        c.ozone += OzoneDensity(h) * dt;
    });
    return c;
}

TSpectrum Transmittance(const TColumns& columns, const TCoefficients& k) {
    TSpectrum t{};
    for (std::int32_t l = 0; l < Lambdas; ++l) {
        t[l] =
            static_cast<float>(std::exp(-(static_cast<double>(k.rayleigh[l]) * columns.rayleigh +
                                          static_cast<double>(k.extinction_mie[l]) * columns.mie +
                                          static_cast<double>(k.ozone[l]) * columns.ozone)));
    }
    return t;
}

std::array<double, 3> SpectrumToXyz(const TSpectrum& radiance) {
    std::array<double, 3> xyz{};
    for (std::int32_t i = 0; i < Lambdas; ++i) {
        const double w = (i == 0 || i == Lambdas - 1 ? 0.5 : 1.0) * WavelengthStep;
        const std::array<double, 3> cmf = ColourMatching(Wavelength(i));
        for (int c = 0; c < 3; ++c) {
            xyz[c] += LuminousEfficacy * cmf[c] * static_cast<double>(radiance[i]) * w;
        }
    }
    return xyz;
}

std::array<double, 3> SpectrumToRgb(const TSpectrum& radiance) {
    const std::array<double, 3> xyz = SpectrumToXyz(radiance);
    std::array<double, 3> rgb{};
    for (int c = 0; c < 3; ++c) {
        rgb[c] =
            (XyzToRgb[c][0] * xyz[0] + XyzToRgb[c][1] * xyz[1] + XyzToRgb[c][2] * xyz[2]) / 1000;
    }
    return rgb;
}

double RayleighPhase(double nu) {
    return 3 / (16 * Pi) * (1 + nu * nu);
}

double MiePhase(double nu) {
    const double g = MieG;
    const double d = 1 + g * g - 2 * g * nu;
    return 3 / (8 * Pi) * (1 - g * g) * (1 + nu * nu) / ((2 + g * g) * d * std::sqrt(d));
}

// ---- the sky of one observer -------------------------------------------------------------

namespace {
constexpr std::int32_t RowsUp = 96, RowsDown = 32, Columns_ = 64, ViewSteps = 200;

}  // namespace

TSkyModel::TSkyModel(double sun_elevation, double altitude, const TAir& air, double ground_albedo,
                     TThreadPool& pool)
    : observer_r_(GroundRadius + altitude),
      horizon_mu_(-std::sqrt(std::max(0.0, 1 - (GroundRadius / (GroundRadius + altitude)) *
                                                   (GroundRadius / (GroundRadius + altitude))))),
      sun_mu_(std::sin(sun_elevation)),
      air_(air),
      k_(Coefficients(air)),
      cells_((RowsUp + RowsDown) * Columns_) {
    for (std::int32_t i = 0; i < DiscEntries; ++i) {
        const double u = i / double(DiscEntries - 1);
        disc_[i] = DiscRadiance(horizon_mu_ + (1 - horizon_mu_) * u * u);
    }
    const TTransmittanceTable sun_t(k_, pool);
    const TMultipleScattering ms(k_, sun_t, ground_albedo, pool);
    const TSpectrum& sun = SolarIrradiance();
    const double sun_cos = std::cos(sun_elevation);
    const double r0 = observer_r_;
    const TSource phases = TSource::Make();
    RunTasks(pool, RowsUp + RowsDown, [&](std::int32_t row) {
        double mu;
        if (row < RowsUp) {
            const double u = row / double(RowsUp - 1);
            mu = horizon_mu_ + (1 - horizon_mu_) * u * u;
        } else {
            const double u = (row - RowsUp + 0.5) / double(RowsDown - 1);
            mu = Clamp(horizon_mu_ - (1 + horizon_mu_) * u * u, -1, 1);
        }
        const double sin_v = std::sqrt(std::max(0.0, 1 - mu * mu));
        for (std::int32_t col = 0; col < Columns_; ++col) {
            const double cos_phi = 1 - 2.0 * col / (Columns_ - 1);
            const double nu = sin_v * cos_phi * sun_cos + mu * sun_mu_;
            TSpectrum sr{}, sm{}, rest{}, trans;
            trans.fill(1.0f);
            // Where the ray is in the air: from the observer, or from where it enters the top.
            double t0 = 0, t1;
            bool in_air = true;
            if (r0 > TopRadius) {
                const double disc = r0 * r0 * (mu * mu - 1) + TopRadius * TopRadius;
                in_air = mu < 0 && disc > 0;
                t0 = in_air ? -r0 * mu - std::sqrt(disc) : 0;
            }
            const bool ground = HitsGround(r0, mu);
            t1 = ground ? DistanceToGround(r0, mu) : DistanceToTop(r0, mu);
            float lookup[Lambdas], mean[Lambdas], mxx[Lambdas], myy[Lambdas], mzz[Lambdas],
                mxz[Lambdas], fx[Lambdas], fz[Lambdas];
            if (in_air && t1 > t0) {
                auto step = [&](double t, double dt) {
                    const double ry = std::sqrt(std::max(0.0, r0 * r0 + t * t + 2 * r0 * t * mu));
                    const double mus = Clamp((r0 * sun_mu_ + t * nu) / ry, -1, 1);
                    const double h = std::max(0.0, ry - GroundRadius);
                    const auto rr = static_cast<float>(RayleighDensity(h));
                    const auto rm = static_cast<float>(MieDensity(h));
                    const auto ro = static_cast<float>(OzoneDensity(h));
                    sun_t.Lookup(ry, mus, lookup);
                    float* const moments[] = {mxx, myy, mzz, mxz, fx, fz};
                    ms.Field(ry, mus, mean, moments);
                    const TFrame v = FrameAt(r0, mu, nu, t, ry, mus);
                    const auto fdt = static_cast<float>(dt);
                    for (std::int32_t l = 0; l < Lambdas; ++l) {
                        const float ext =
                            k_.rayleigh[l] * rr + k_.extinction_mie[l] * rm + k_.ozone[l] * ro;
                        const float seg = ExpNeg(-ext * fdt);
                        const float w = trans[l] * (1 - seg) / ext;
                        const float lit = sun[l] * lookup[l] * w;
                        sr[l] += lit * k_.rayleigh[l] * rr;
                        sm[l] += lit * k_.mie_scattering[l] * rm;
                        rest[l] += w * phases.InScattered(
                                           k_.rayleigh[l] * rr, k_.mie_scattering[l] * rm, v,
                                           mean[l], mxx[l], myy[l], mzz[l], mxz[l], fx[l], fz[l]);
                        trans[l] *= seg;
                    }
                };
                // Split at the ray's lowest point, where the air is densest.
                const double perigee = -r0 * mu;
                if (perigee > t0 && perigee < t1) {
                    const auto n = static_cast<std::int32_t>(
                        Clamp(ViewSteps * (perigee - t0) / (t1 - t0), 8, ViewSteps - 8));
                    ForEachPoint(t0, perigee, false, n, step);
                    ForEachPoint(perigee, t1, true, ViewSteps - n, step);
                } else {
                    ForEachPoint(t0, t1, perigee <= t0, ViewSteps, step);
                }
            }
            // From the ground itself the ray ends where it starts, with nothing in between.
            if (ground) {
                const double mus = Clamp((r0 * sun_mu_ + t1 * nu) / GroundRadius, -1, 1);
                sun_t.Lookup(GroundRadius, mus, lookup);
                ms.SkyIrradiance(mus, mean);
                const auto direct = static_cast<float>(std::max(0.0, mus));
                const auto a = static_cast<float>(ground_albedo / Pi);
                for (std::int32_t l = 0; l < Lambdas; ++l) {
                    rest[l] += trans[l] * a * (sun[l] * lookup[l] * direct + mean[l]);
                }
            }
            TCell& cell = cells_[row * Columns_ + col];
            const std::array<double, 3> a = SpectrumToRgb(sr), b = SpectrumToRgb(sm),
                                        c = SpectrumToRgb(rest);
            for (int i = 0; i < 3; ++i) {
                cell.rayleigh[i] = static_cast<float>(a[i]);
                cell.mie[i] = static_cast<float>(b[i]);
                cell.rest[i] = static_cast<float>(c[i]);
            }
        }
    });
}

double TSkyModel::RowCoordinate(double mu) const {
    if (mu >= horizon_mu_) {
        return std::sqrt(Clamp((mu - horizon_mu_) / (1 - horizon_mu_), 0, 1)) * (RowsUp - 1);
    }
    const double u = std::sqrt(Clamp((horizon_mu_ - mu) / (1 + horizon_mu_), 0, 1));
    return RowsUp + Clamp(u * (RowsDown - 1) - 0.5, 0, RowsDown - 1);
}

std::array<float, 3> TSkyModel::Sky(double mu, double cos_phi, double nu) const {
    const double fr = RowCoordinate(mu);
    const bool up = mu >= horizon_mu_;
    const std::int32_t first = up ? 0 : RowsUp, last = up ? RowsUp - 1 : RowsUp + RowsDown - 1;
    auto r0 = static_cast<std::int32_t>(fr);
    r0 = std::min(std::max(r0, first), last - 1);
    const auto wr = static_cast<float>(Clamp(fr - r0, 0, 1));
    const double fc = Clamp((1 - cos_phi) / 2, 0, 1) * (Columns_ - 1);
    const auto c0 = std::min<std::int32_t>(static_cast<std::int32_t>(fc), Columns_ - 2);
    const auto wc = static_cast<float>(fc - c0);
    const TCell& a = cells_[r0 * Columns_ + c0];
    const TCell& b = cells_[r0 * Columns_ + c0 + 1];
    const TCell& c = cells_[(r0 + 1) * Columns_ + c0];
    const TCell& d = cells_[(r0 + 1) * Columns_ + c0 + 1];
    const auto pr = static_cast<float>(RayleighPhase(nu));
    const auto pm = static_cast<float>(MiePhase(nu));
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i) {
        const float va = a.rayleigh[i] * pr + a.mie[i] * pm + a.rest[i];
        const float vb = b.rayleigh[i] * pr + b.mie[i] * pm + b.rest[i];
        const float vc = c.rayleigh[i] * pr + c.mie[i] * pm + c.rest[i];
        const float vd = d.rayleigh[i] * pr + d.mie[i] * pm + d.rest[i];
        const float lo = va + (vb - va) * wc;
        const float hi = vc + (vd - vc) * wc;
        out[i] = lo + (hi - lo) * wr;
    }
    return out;
}

std::array<double, 3> TSkyModel::DiscRadiance(double mu) const {
    if (HitsGround(observer_r_, mu)) {
        return {0, 0, 0};
    }
    TSpectrum t;
    t.fill(1.0f);
    double r = observer_r_;
    if (r > TopRadius) {
        // From space the light crosses the air only when the ray dips into it.
        const double disc = r * r * (mu * mu - 1) + TopRadius * TopRadius;
        if (mu < 0 && disc > 0) {
            const double d = -r * mu - std::sqrt(disc);
            const double m = (r * mu + d) / TopRadius;
            t = Transmittance(Columns(TopRadius, m, DistanceToTop(TopRadius, m), 96), k_);
        }
    } else {
        t = Transmittance(Columns(r, mu, DistanceToTop(r, mu), 96), k_);
    }
    const double solid_angle = 2 * Pi * (1 - std::cos(SunAngularDiameter * Pi / 360));
    TSpectrum radiance{};
    for (std::int32_t l = 0; l < Lambdas; ++l) {
        radiance[l] =
            static_cast<float>(static_cast<double>(SolarIrradiance()[l] * t[l]) / solid_angle);
    }
    return SpectrumToRgb(radiance);
}

std::array<double, 3> TSkyModel::SunDisc(double mu) const {
    if (HitsGround(observer_r_, mu)) {
        return {0, 0, 0};
    }
    const double f =
        std::sqrt(Clamp((mu - horizon_mu_) / (1 - horizon_mu_), 0, 1)) * (DiscEntries - 1);
    const auto i = std::min<std::int32_t>(static_cast<std::int32_t>(f), DiscEntries - 2);
    const double w = f - i;
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        out[c] = disc_[i][c] + (disc_[i + 1][c] - disc_[i][c]) * w;
    }
    return out;
}

}  // namespace orvel::atmosphere
