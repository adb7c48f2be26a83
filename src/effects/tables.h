// The lookup tables of the two pixel effects: the noise texture, the column slopes and the waves.
#pragma once

#include <cstdint>

namespace peldo {

inline constexpr int NoiseSize = 129;
extern std::int16_t NoiseTexture[NoiseSize][NoiseSize];  // row first
extern float columnSlope[321];
extern std::int16_t warpWave[257];
extern std::int16_t rowWave[257];
extern std::int16_t shadeWave[257];

// The single-precision constant standing in for 2 pi in the wave tables.
inline constexpr float WaveCircle = 6.283f;

void buildTables(std::int16_t smoothingPassCount);
void smoothNoiseTexture();

void resetTables();

// Moves on at every change of the noise texture: buildTables, smoothNoiseTexture and resetTables
// move it, and code that writes cells of the texture itself calls noiseTextureChanged after.
// What a fast form keeps from the texture between frames is keyed by it (comparing the 33 KB
// texture at every frame would take as long as the frame).
std::uint64_t noiseTextureVersion();
void noiseTextureChanged();

}  // namespace peldo
