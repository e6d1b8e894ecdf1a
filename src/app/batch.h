// One definition from the command line to its files: read once, the overrides set, then one
// render, or one per frame of a sequence.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "app/orvel.h"
#include "app/overrides.h"

namespace orvel {

struct TRunOptions {
    std::vector<TOverride> overrides;
    bool quiet = false;
};

// Renders the definition `file`; true when every output was written. Definition and file
// errors propagate as exceptions, for the caller's report. `record` receives the pictures the
// run started to read and the files it wrote, also when it fails on the way.
bool RenderDefinition(const std::string& file, const TRunOptions& options, std::ostream& out,
                      TRunRecord& record);

}  // namespace orvel
