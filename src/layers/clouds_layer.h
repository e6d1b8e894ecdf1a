// A deck of clouds seen from the ground. Each viewing ray meets a shell `cloud_height` above a
// spherical Earth, so clouds shrink and crowd towards the horizon as real ones do; the point met
// looks up fractal noise over the deck's plane (metres, feature size `cloud_scale`), optionally
// eroded into rounded puffs by cellular noise, which the coverage turns into a density. The deck is
// lit as a homogeneous slab of that density: sunlight single-scattered towards the viewer
// (Henyey-Greenstein phase, Beer-Lambert attenuation along the sun's path and the view's, in closed
// form), a few weaker, wider octaves of the same for multiple scattering, a powder term, and
// ambient skylight. Alpha is the slab's opacity, faded into the horizon haze with distance, so the
// layer lies over any sky with mode=normal.
#pragma once

#include <string>
#include <vector>

#include "layers/abstract_layer.h"
#include "layers/perlin_noise.h"

namespace orvel {

// The Henyey-Greenstein phase function at the cosine of the scattering angle, times 4 pi (1 for
// every angle when g = 0).
double HenyeyGreenstein4Pi(double cos_angle, double g);

// Light single-scattered out of the bottom of a homogeneous slab towards a viewer below it, per
// unit of incident light and phase: `view_depth` is the slab's optical depth along the view,
// `light_depth` along the light; `from_above` says the light enters through the top (else the
// bottom). With no attenuation along the light it equals the slab's opacity 1 - e^-view_depth.
double SlabScattering(double view_depth, double light_depth, bool from_above);

class TCloudsLayer final : public TAbstractLayer {
public:
    TCloudsLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

    // The unit vector towards the sun.
    const double* Sun() const { return sun_; }
    // The fractal value at or above which the cloud is more than half opaque where it matters
    // least (its edge); found from the coverage when the layer is built.
    double Threshold() const { return threshold_; }

private:
    // Where a ray meets the deck and how the deck looks from there.
    struct THit {
        double distance = 0;         // m from the viewer
        double x = 0, y = 0, z = 0;  // the point met, m, the Earth's centre R below the viewer
        double mu_view = 1;          // cosine between the ray and the deck's local vertical
    };
    bool Hit(double dx, double dy, double dz, THit& hit) const;
    // The fractal value (0 .. 1) at a deck point, its octaves faded where they would be finer
    // than about a pixel of a large output; `windless` leaves the wind's shift out.
    double Pattern(const THit& hit, bool windless) const;
    // The path through the deck along a direction whose cosine with the vertical is mu, m.
    double PathLength(double mu) const;
    // The factor that fades alpha into the horizon haze at a distance.
    double HazeFade(double distance) const;
    void FindThreshold(double coverage);
    TColorFPRec OwnColor(const TVector3f& vector) const;

    TPerlinNoise noise_;
    TFractalParams fractal_;
    double height_ = 1500;     // m above the ground
    double scale_ = 3000;      // m, the pattern's feature size
    double thickness_ = 600;   // m
    double erosion_ = 0;       // 0 .. 1: how far cellular puffs reshape the edges
    double wind_[2] = {0, 0};  // m: right (+X) and straight ahead (-Z)
    bool haze_ = true;
    double threshold_ = 0.5;
    double sun_[3] = {0, 0, -1};
    TColorFPRec sun_color_;
    TColorFPRec ambient_color_;
};

}  // namespace orvel
