// The plasma: a palette of mirrored ramps and a frame summed from the three wave tables.
#include "effects/plasma.h"

#include "effects/tables.h"
#include "platform/display.h"
#include "platform/numbers.h"

namespace peldo {

std::int16_t plasmaPhaseA;
std::int16_t plasmaPhaseB;
std::int16_t peakRed, peakGreen, peakBlue;

void writePlasmaPalette(float fade) {
  peakRed = roundToInt16(fade * 40.0);
  peakGreen = roundToInt16(fade * 40.0);
  peakBlue = roundToInt16(fade * 63.0);
  // Entries 0 to 127 rise from black to the peak, 128 to 255 fall back, so that a value c and
  // its negative -c, stored as 256 - c, show the same colour.
  writePort(DacIndexPort, 0);
  for (std::int16_t i = 0; i <= 127; ++i) {
    writePort(DacDataPort, static_cast<std::uint8_t>(roundToInt16(i * peakRed / 128.0)));
    writePort(DacDataPort, static_cast<std::uint8_t>(roundToInt16(i * peakGreen / 128.0)));
    writePort(DacDataPort, static_cast<std::uint8_t>(roundToInt16(i * peakBlue / 128.0)));
  }
  for (std::int16_t i = 0; i <= 127; ++i) {
    writePort(DacDataPort, static_cast<std::uint8_t>(roundToInt16(peakRed - i * peakRed / 128.0)));
    writePort(DacDataPort,
              static_cast<std::uint8_t>(roundToInt16(peakGreen - i * peakGreen / 128.0)));
    writePort(DacDataPort,
              static_cast<std::uint8_t>(roundToInt16(peakBlue - i * peakBlue / 128.0)));
  }
}

void drawPlasmaPixels(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  for (std::int16_t y = 1; y <= 200; ++y) {
    for (std::int16_t x = 1; x <= 320; ++x) {
      const std::int16_t u = (x - phaseB) & 255;
      const std::int16_t s = (warpWave[u] + y + x + phaseA) & 255;
      const std::int16_t t = (rowWave[y] + x + phaseB) & 255;
      const std::int16_t plasmaValue = static_cast<std::int16_t>(shadeWave[s] + shadeWave[t]);
      out[320 * (y - 1) + (x - 1)] = static_cast<std::uint8_t>(plasmaValue);
    }
  }
}

void resetPlasma() {
  plasmaPhaseA = plasmaPhaseB = 0;
  peakRed = peakGreen = peakBlue = 0;
}

}  // namespace peldo
