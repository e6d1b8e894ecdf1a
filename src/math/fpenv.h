// Floating-point faults: invalid operations, division by zero and overflow must end the run (or
// paint a pixel magenta in debug mode) instead of leaking NaN or infinity into the pictures.
// The hardware flags are sticky and per thread, so the code clears them before a guarded step and
// tests them at a checkpoint after it; the checkpoint's source location names the fault.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace orvel {

// A fault that the code detected itself; carries where it was detected.
struct EOrvelFault : std::runtime_error {
    EOrvelFault(std::string type_name, const std::string& message,
                std::source_location where = std::source_location::current())
        : std::runtime_error(message), type(std::move(type_name)), location(where) {}
    std::string type;  // printed in the error report, e.g. "EZeroDivide"
    std::source_location location;
};

// Clears the three fault flags of the calling thread.
void FpClear();

// Throws EOrvelFault naming the first raised flag (invalid, then division by zero, then
// overflow) and clears the flags; returns when none is raised.
void FpCheck(std::source_location where = std::source_location::current());

// True when one of the three flags is raised (the flags stay as they are).
bool FpFaulted();

// Keeps the calling thread's fault flags as they were across a scope whose arithmetic is not
// the user's (number parsing, codecs): what happens inside does not count as a fault.
class TFpQuiet {
public:
    TFpQuiet();
    ~TFpQuiet();
    TFpQuiet(const TFpQuiet&) = delete;
    TFpQuiet& operator=(const TFpQuiet&) = delete;

private:
    int saved_;
};

}  // namespace orvel
