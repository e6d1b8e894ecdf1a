// A colour of four 32-bit floats, the unit in which layers composite and pictures are read.
#pragma once

namespace orvel {

// Storage order is B, G, R, A: Channel(0) is blue, not red. Nothing clamps the channels while
// layers are composited.
struct TColorFPRec {
    float B = 0, G = 0, R = 0, A = 0;
    constexpr float& Channel(int i) { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
    constexpr float Channel(int i) const { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
};

}  // namespace orvel
