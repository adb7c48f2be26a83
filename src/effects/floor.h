// The floor scene: the noise texture in perspective, mirrored about the horizon, over 501 frames.
#pragma once

#include <cstdint>

namespace peldo {

extern std::int16_t floorPhase;

void runFloorScene();
void setFloorPalette();
void drawFloor();

// One frame of floor pixels for the given phase into `out` (64,000 bytes): the plain loop, which
// every faster form must match byte for byte.
void drawFloorPixels(std::uint8_t* out, std::int16_t phase);

void resetFloor();

}  // namespace peldo
