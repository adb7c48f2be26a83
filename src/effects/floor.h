// The floor: the noise texture in perspective, mirrored about the horizon, and its magenta ramp.
#pragma once

#include <cstdint>

namespace peldo {

extern std::int16_t floorPhase;

// The palette for a fade of 0 to 1 (setFloorPalette clamps it first): all 256 entries through
// the DAC's ports.
void writeFloorPalette(float fade);

// What one screen row y (1 to 100) of the top half shows at the given phase: its depth ratio,
// distance, brightness and the texture row it reads.
struct FloorRow {
  float rowDepth;
  float rowDistance;
  float rowBrightness;
  std::int16_t textureRow;
};
FloorRow floorRow(std::int16_t y, std::int16_t phase);
// The texture row shown at the given distance and phase, 0 to 127.
std::int16_t floorTextureRow(float rowDistance, std::int16_t phase);
// The texture column of the pixel pair whose first pixel is the 1-based column x, on a row at
// the given distance.
std::int16_t floorTextureColumn(std::int16_t x, float rowDistance);

// One frame of floor pixels for the given phase into `out` (64,000 bytes): the plain loop, which
// every faster form must match byte for byte.
void drawFloorPixels(std::uint8_t* out, std::int16_t phase);

void resetFloor();

}  // namespace peldo
