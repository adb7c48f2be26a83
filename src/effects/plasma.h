// The plasma: soft bands summed from the wave tables, and their palette of mirrored ramps.
#pragma once

#include <cstdint>

namespace peldo {

extern std::int16_t plasmaPhaseA;
extern std::int16_t plasmaPhaseB;
extern std::int16_t peakRed, peakGreen, peakBlue;

// The palette for a fade of 0 to 1 (setPlasmaPalette clamps it first): the peaks from the fade,
// then all 256 entries through the DAC's ports.
void writePlasmaPalette(float fade);

// One frame of plasma pixels for the given phases into `out` (64,000 bytes): the plain per-pixel
// loop, which every faster form must match byte for byte.
void drawPlasmaPixels(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB);

void resetPlasma();

}  // namespace peldo
