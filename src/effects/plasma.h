// The plasma scene: soft bands summed from the wave tables, faded in and out over 801 frames.
#pragma once

#include <cstdint>

namespace peldo {

extern std::int16_t plasmaPhaseA;
extern std::int16_t plasmaPhaseB;
extern std::int16_t peakRed, peakGreen, peakBlue;

void runPlasmaScene();
void setPlasmaPalette();
void drawPlasma();

// One frame of plasma pixels for the given phases into `out` (64,000 bytes): the plain per-pixel
// loop, which every faster form must match byte for byte.
void drawPlasmaPixels(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB);

void resetPlasma();

}  // namespace peldo
