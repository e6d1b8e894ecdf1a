// The command line: definition files and options, in any order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/batch.h"

namespace orvel {

struct TCommandLine {
    enum class TResult : std::uint8_t { Run, Help, Version, Refused };
    std::vector<std::string> files;
    TRunOptions options;
    bool watch = false;
};

// Reads argv[1..argc-1]. An argument is an option only when it starts with "-" and no file of
// that name exists, so a definition named like an option still renders. Refused: an unknown
// option or a malformed override, whose line is already written to `out`.
TCommandLine::TResult ParseCommandLine(int argc, const char* const* argv, TCommandLine& command,
                                       std::ostream& out);

}  // namespace orvel
