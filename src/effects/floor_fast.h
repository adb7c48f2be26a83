// The fast forms of the floor frame, byte for byte the same as drawFloorPixels.
#pragma once

#include <cstdint>

#include "platform/simd_level.h"

namespace peldo {

// One frame of floor pixels for the given phase into `out` (64,000 bytes), in the form of
// `level` (capped at the best level of the processor), or of the level in use.
void drawFloorPixelsAt(SimdLevel level, std::uint8_t* out, std::int16_t phase);
void drawFloorPixelsFast(std::uint8_t* out, std::int16_t phase);

}  // namespace peldo
