#include "math/fpenv.h"

#include <cfenv>

namespace orvel {

namespace {
constexpr int FaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
}

// Called before every rendered pixel: testing the flags is cheap, clearing them rewrites the
// whole environment, so clear only what is raised.
void FpClear() {
    if (std::fetestexcept(FaultFlags) != 0) {
        std::feclearexcept(FaultFlags);
    }
}

bool FpFaulted() {
    return std::fetestexcept(FaultFlags) != 0;
}

void FpCheck(std::source_location where) {
    const int raised = std::fetestexcept(FaultFlags);
    if (raised == 0) {
        return;
    }
    std::feclearexcept(FaultFlags);
    if (raised & FE_INVALID) {
        throw EOrvelFault("EInvalidOp", "Invalid floating point operation", where);
    }
    if (raised & FE_DIVBYZERO) {
        throw EOrvelFault("EZeroDivide", "Floating point division by zero", where);
    }
    throw EOrvelFault("EOverflow", "Floating point overflow", where);
}

TFpQuiet::TFpQuiet() : saved_(std::fetestexcept(FaultFlags)) {}

TFpQuiet::~TFpQuiet() {
    std::feclearexcept(FaultFlags);
    if (saved_ != 0) {
        std::feraiseexcept(saved_);
    }
}

}  // namespace orvel
