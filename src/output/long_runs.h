// The bound on work a definition may ask for without saying it means it: beyond it a run takes
// hours, so it is refused before anything renders unless [project] allow_long_runs=1.
#pragma once

#include <string>

namespace orvel {

class TOrvel;

// Texel samples (texels x samples per texel) above which a run is refused.
inline constexpr double MaxWorkWithoutLongRuns = 1e12;

// Dies, naming `what` (the section's work), the estimate and `keys` (what lowers it), when
// `work` exceeds the bound and the project does not allow long runs.
void RefuseLongRun(const TOrvel& orvel, const std::string& section, const std::string& what,
                   double work, const std::string& keys);

}  // namespace orvel
