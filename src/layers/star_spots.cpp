#include "layers/star_spots.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvel {

namespace {

// Latitude bands from pole to pole: 0.7 degrees each, so a band's cell holds about a quarter of
// a star of a 40,000-star sky and a spot of an ordinary output reaches one or two cells.
constexpr std::int32_t BandCount = 256;
constexpr double BandHeight = Pi / BandCount;  // radians

// A spot is cut off at this many standard deviations, where it has fallen to e^-8 of its peak;
// what is cut off is put back by the normalisation, so the flux stays exact.
constexpr double Cutoff = 4.0;
// FWHM = 2 sqrt(2 ln 2) sigma.
constexpr double FwhmPerSigma = 2.3548200450309493;

double Latitude(const TVector3f& v) {
    return std::asin(std::clamp(static_cast<double>(v.y), -1.0, 1.0));
}

// From -pi to pi, 0 straight ahead (-z), increasing to the right (+x).
double Longitude(const TVector3f& v) {
    return std::atan2(static_cast<double>(v.x), -static_cast<double>(v.z));
}

std::int32_t BandOf(double latitude) {
    const auto b = static_cast<std::int32_t>(std::floor((latitude + Pi / 2) / BandHeight));
    return std::clamp(b, 0, BandCount - 1);
}

std::int32_t CellInBand(double longitude, std::int32_t cells) {
    const auto k = static_cast<std::int32_t>(std::floor((longitude + Pi) / (2 * Pi) * cells));
    return ((k % cells) + cells) % cells;
}

}  // namespace

TStarSpots::TStarSpots(std::vector<TStarSpot> stars, double star_size) : star_size_(star_size) {
    if (!(star_size > 0) || !std::isfinite(star_size)) {
        throw std::invalid_argument("star spots need a size above 0");
    }
    // Cells as wide as the bands are high, measured along the band's middle latitude.
    bands_.resize(BandCount);
    std::int32_t total = 0;
    for (std::int32_t b = 0; b < BandCount; ++b) {
        const double south = -Pi / 2 + b * BandHeight;
        const double north = south + BandHeight;
        const double middle = (south + north) / 2;
        TBand& band = bands_[static_cast<std::size_t>(b)];
        band.cells = std::max(1, static_cast<std::int32_t>(2 * BandCount * std::cos(middle)));
        band.first = total;
        band.pole_cosine = std::min(std::cos(south), std::cos(north));
        total += band.cells;
    }
    // Counting sort of the stars by cell keeps each cell's stars together in catalogue order.
    std::vector<std::int32_t> cell(stars.size());
    cell_start_.assign(static_cast<std::size_t>(total) + 1, 0);
    for (std::size_t i = 0; i < stars.size(); ++i) {
        cell[i] = CellOf(stars[i].direction);
        ++cell_start_[static_cast<std::size_t>(cell[i]) + 1];
    }
    for (std::size_t k = 1; k < cell_start_.size(); ++k) {
        cell_start_[k] += cell_start_[k - 1];
    }
    std::vector<std::int32_t> next(cell_start_.begin(), cell_start_.end() - 1);
    stars_.resize(stars.size());
    for (std::size_t i = 0; i < stars.size(); ++i) {
        stars_[static_cast<std::size_t>(next[static_cast<std::size_t>(cell[i])]++)] = stars[i];
    }
}

std::int32_t TStarSpots::CellOf(const TVector3f& direction) const {
    const TBand& band = bands_[static_cast<std::size_t>(BandOf(Latitude(direction)))];
    return band.first + CellInBand(Longitude(direction), band.cells);
}

TSpotColor TStarSpots::ColorAt(const TVector3f& direction, float pixel_angle) const {
    TSpotColor sum;
    if (stars_.empty() || !(pixel_angle > 0)) {
        return sum;
    }
    const double sigma = star_size_ * static_cast<double>(pixel_angle) / FwhmPerSigma;
    const double reach = Cutoff * sigma;  // radians
    // Chord lengths stand in for angles: at a spot's size they differ by a part in 10^6.
    const auto reach2 = static_cast<float>(reach * reach);
    const auto inv_two_sigma2 = static_cast<float>(1 / (2 * sigma * sigma));
    // A Gaussian of unit integral over the plane, less the tail beyond the cutoff.
    const auto norm =
        static_cast<float>(1 / (2 * Pi * sigma * sigma * (1 - std::exp(-Cutoff * Cutoff / 2))));

    const double latitude = Latitude(direction);
    const double longitude = Longitude(direction);
    const std::int32_t b0 = BandOf(latitude - reach);
    const std::int32_t b1 = BandOf(latitude + reach);
    // Along any path that stays within `reach` of the direction, longitude changes at most
    // reach / cos(latitude) at the most poleward latitude the path can reach.
    const double poleward = std::max(std::fabs(latitude - reach), std::fabs(latitude + reach));
    const double pole_cosine = poleward >= Pi / 2 ? 0 : std::cos(poleward);
    const double half_width = pole_cosine > 0 ? reach / pole_cosine * 1.001 : 4 * Pi;

    for (std::int32_t b = b0; b <= b1; ++b) {
        const TBand& band = bands_[static_cast<std::size_t>(b)];
        std::int32_t k0 = 0, k1 = band.cells - 1;
        if (half_width < Pi) {
            const double scale = band.cells / (2 * Pi);
            k0 = static_cast<std::int32_t>(std::floor((longitude - half_width + Pi) * scale));
            k1 = static_cast<std::int32_t>(std::floor((longitude + half_width + Pi) * scale));
            if (k1 - k0 + 1 >= band.cells) {
                k0 = 0;
                k1 = band.cells - 1;
            }
        }
        for (std::int32_t k = k0; k <= k1; ++k) {
            const std::int32_t c = band.first + ((k % band.cells) + band.cells) % band.cells;
            const std::int32_t end = cell_start_[static_cast<std::size_t>(c) + 1];
            for (std::int32_t i = cell_start_[static_cast<std::size_t>(c)]; i < end; ++i) {
                const TStarSpot& star = stars_[static_cast<std::size_t>(i)];
                const float dx = star.direction.x - direction.x;
                const float dy = star.direction.y - direction.y;
                const float dz = star.direction.z - direction.z;
                const float chord2 = dx * dx + dy * dy + dz * dz;
                if (chord2 < reach2) {
                    const float weight = norm * std::exp(-chord2 * inv_two_sigma2);
                    sum.r += star.r * weight;
                    sum.g += star.g * weight;
                    sum.b += star.b * weight;
                }
            }
        }
    }
    return sum;
}

}  // namespace orvel
