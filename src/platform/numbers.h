// The random sequence and the number rules every picture depends on.
#pragma once

#include <cstdint>

namespace peldo {

extern std::uint32_t randomSeed;  // 24 bits
extern float randomResult;
inline constexpr std::uint32_t RandomSeedAtStart = 0x050000;

// The next draw of the one 24-bit linear congruential sequence, k / 2^24 as a single.
const float& nextRandom();

// Rounding to the nearest integer, halves to even; out of range is the fatal error "Overflow".
std::int16_t roundToInt16(double x);
std::int32_t roundToInt32(double x);
// The greatest integer not above x.
double floorReal(double x);
// -1, 0 or 1 for a below, equal to or above b; +0 and -0 are equal.
int compareReal(double a, double b);
// The sine in radians; a magnitude of 2^31 or more is the fatal error "Illegal function call".
double sine(double x);
// a / b; a non-zero value over 0 is the fatal error "Division by zero", 0 / 0 "Overflow".
double divideReal(double a, double b);

// Rounding to nearest, ties to even, for the whole run.
void setFloatingPointEnvironment();
void resetRandom();

}  // namespace peldo
