// The floor: a magenta ramp palette and the noise texture in perspective, drawn for the top half
// and repeated turned by 180 degrees for the bottom half.
#include "effects/floor.h"

#include <cmath>

#include "effects/tables.h"
#include "platform/display.h"
#include "platform/numbers.h"

namespace peldo {

std::int16_t floorPhase;

namespace {
// The single-precision constants; their exact values matter (0.9f, not 0.9, picks the rows).
constexpr float DepthZero = 0.01f;
constexpr float AlongFactor = 0.9f;
}  // namespace

void writeFloorPalette(float fade) {
  writePort(DacIndexPort, 0);
  // Left to right from the stored fade: only the division by 255 rounds.
  for (std::int16_t i = 0; i <= 255; ++i) {
    writePort(DacDataPort,
              static_cast<std::uint8_t>(roundToInt16(i * double(fade) * 63.0 / 255.0)));
    writePort(DacDataPort,
              static_cast<std::uint8_t>(roundToInt16(i * double(fade) * 20.0 / 255.0)));
    writePort(DacDataPort,
              static_cast<std::uint8_t>(roundToInt16(i * double(fade) * 63.0 / 255.0)));
  }
}

FloorRow floorRow(std::int16_t y, std::int16_t phase) {
  FloorRow row;
  row.rowDepth = static_cast<float>(divideReal(static_cast<std::int16_t>(y - 100), 100.0));
  if (compareReal(row.rowDepth, 0.0) == 0) row.rowDepth = DepthZero;
  row.rowDistance = static_cast<float>(std::fabs(divideReal(20.0, row.rowDepth)));
  row.rowBrightness = static_cast<float>((200.0 - row.rowDistance) / 200.0);
  if (compareReal(row.rowBrightness, 0.0) < 0) row.rowBrightness = 0.0f;
  row.textureRow = floorTextureRow(row.rowDistance, phase);
  return row;
}

std::int16_t floorTextureRow(float rowDistance, std::int16_t phase) {
  return static_cast<std::int16_t>(roundToInt32(double(rowDistance) * AlongFactor + phase) & 127);
}

std::int16_t floorTextureColumn(std::int16_t x, float rowDistance) {
  // The exact product is rounded, never first stored as a single.
  return static_cast<std::int16_t>(roundToInt32(double(columnSlope[x]) * rowDistance) & 127);
}

void drawFloorPixels(std::uint8_t* out, std::int16_t phase) {
  for (std::int16_t y = 1; y <= 100; ++y) {
    const FloorRow row = floorRow(y, phase);
    for (std::int16_t x = 1; x <= 319; x += 2) {
      const std::int16_t textureColumn = floorTextureColumn(x, row.rowDistance);
      const std::int16_t floorValue =
          roundToInt16(NoiseTexture[row.textureRow][textureColumn] * double(row.rowBrightness));
      const std::int32_t o = 320 * (y - 1) + (x - 1);
      const auto value = static_cast<std::uint8_t>(floorValue);
      out[o] = value;
      out[o + 1] = value;
      out[63999 - o] = value;
      out[63998 - o] = value;
    }
  }
}

void resetFloor() { floorPhase = 0; }

}  // namespace peldo
