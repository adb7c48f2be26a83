// The noise texture, the column slopes and the three wave tables, built once per run.
#include "effects/tables.h"

#include <cstring>

#include "platform/numbers.h"

namespace peldo {

std::int16_t NoiseTexture[NoiseSize][NoiseSize];
float columnSlope[321];
std::int16_t warpWave[257];
std::int16_t rowWave[257];
std::int16_t shadeWave[257];

namespace {
std::uint64_t textureVersion = 0;
}  // namespace

std::uint64_t noiseTextureVersion() { return textureVersion; }

void noiseTextureChanged() { ++textureVersion; }

void smoothNoiseTexture() {
  noiseTextureChanged();  // first, so that a rounding that fails half-way leaves none stale
  // In place: each cell reads the new values of the neighbours visited before it. The neighbours
  // wrap at 128 while the cell's own row and column do not, so the block of rows and columns 0 to
  // 127 never reads row or column 128.
  for (std::int16_t r = 0; r <= 128; ++r) {
    const std::int16_t rPrev = (r - 1) & 127;
    const std::int16_t rNext = (r + 1) & 127;
    for (std::int16_t c = 0; c <= 128; ++c) {
      const std::int16_t cPrev = (c - 1) & 127;
      const std::int16_t cNext = (c + 1) & 127;
      const std::int16_t sum = static_cast<std::int16_t>(
          NoiseTexture[r][c] + NoiseTexture[r][cPrev] + NoiseTexture[r][cNext] +
          NoiseTexture[rPrev][c] + NoiseTexture[rPrev][cPrev] + NoiseTexture[rPrev][cNext] +
          NoiseTexture[rNext][c] + NoiseTexture[rNext][cPrev] + NoiseTexture[rNext][cNext]);
      NoiseTexture[r][c] = roundToInt16(sum / 9.0);
    }
  }
}

void buildTables(std::int16_t smoothingPassCount) {
  noiseTextureChanged();
  for (std::int16_t r = 0; r <= 128; ++r) {
    for (std::int16_t c = 0; c <= 128; ++c) NoiseTexture[r][c] = roundToInt16(nextRandom() * 255.0);
  }
  // The limit is inclusive: a count of 5 smooths six times.
  const std::int16_t lastPass = smoothingPassCount;
  for (std::int16_t p = 0; p <= lastPass; ++p) smoothNoiseTexture();
  for (std::int16_t i = 0; i <= 320; ++i) {
    columnSlope[i] = static_cast<float>(divideReal(static_cast<std::int16_t>(i - 160), 160.0));
  }
  const double circle = WaveCircle;
  for (std::int16_t i = 0; i <= 256; ++i) {
    warpWave[i] = roundToInt16(sine(i * circle / 256.0) * 92.0);
    rowWave[i] = roundToInt16(sine(i * circle / 128.0) * 128.0);
    shadeWave[i] = roundToInt16(sine(i * circle / 64.0) * 64.0);
  }
}

void resetTables() {
  std::memset(NoiseTexture, 0, sizeof NoiseTexture);
  noiseTextureChanged();
  std::memset(columnSlope, 0, sizeof columnSlope);
  std::memset(warpWave, 0, sizeof warpWave);
  std::memset(rowWave, 0, sizeof rowWave);
  std::memset(shadeWave, 0, sizeof shadeWave);
}

}  // namespace peldo
