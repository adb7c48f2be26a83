// The fast forms of the plasma frame, byte for byte the same as drawPlasmaPixels.
#pragma once

#include <cstdint>

#include "platform/simd_level.h"

namespace peldo {

// One frame of plasma pixels for the given phases into `out` (64,000 bytes), in the form of
// `level` (capped at the best level of the processor), or of the level in use.
void drawPlasmaPixelsAt(SimdLevel level, std::uint8_t* out, std::int16_t phaseA,
                        std::int16_t phaseB);
void drawPlasmaPixelsFast(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB);

}  // namespace peldo
