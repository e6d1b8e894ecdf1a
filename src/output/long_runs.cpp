/*
 * Stops a run before rendering when a section's estimated texel-sample work exceeds the long-run
 * bound and the project has not allowed long runs.
 */
#include "output/long_runs.h"

#include "app/orvel.h"
#include "text/number_format.h"

namespace orvel {

void RefuseLongRun(const TOrvel& orvel, const std::string& section, const std::string& what,
                   double work, const std::string& keys) {
    // Work exactly at the bound still passes.
    if (work <= MaxWorkWithoutLongRuns || orvel.allow_long_runs) {
        return;
    }
    // The message's "10^12" text is fixed, so it must be edited by hand if MaxWorkWithoutLongRuns
    // changes.
    orvel.Die("[" + section + "]:" + what + " would take about " + FormatGeneral(work, 3) +
              " texel samples (texels x samples), more than 10^12, which runs for hours! Lower " +
              keys + ", or set [project] allow_long_runs=1.");
}

}  // namespace orvel
