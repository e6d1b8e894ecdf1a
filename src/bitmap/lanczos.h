// The 6 x 6 Lanczos filter (radius 3) through which every input picture is read at a fractional
// pixel position. The filter itself keeps no state; what lies beyond a picture's border is the
// layer kind's business (WrapBitmapCoordinates), so the same filter serves panoramas and sprites.
#pragma once

namespace orvel {

// sin(pi x) / (pi x) with pi rounded to float, so a whole non-zero x gives a tiny non-zero value
// (about -2.8e-8 at 1), not 0; exactly 1 at 0.
float SinC(float Value);

// The Lanczos kernel of radius 3: SinC(|x|) * SinC(|x| / 3) below 3 pixels, exactly 0 from there.
float LanczosWeight(float Value);

}  // namespace orvel
