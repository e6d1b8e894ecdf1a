// The console front end's run: usage text, one project, and the error report that turns any
// error into a short message and exit code 1.
#pragma once

#include <iosfwd>

namespace orvel {

// Runs `orvelgen [options] <file name>...` with everything written to `out`; returns the exit
// code.
int RunOrvelgen(int argc, const char* const* argv, std::ostream& out);

}  // namespace orvel
