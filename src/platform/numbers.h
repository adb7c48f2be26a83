// The random sequence and the number rules every picture depends on.
#pragma once

#include <cstdint>

namespace peldo {

extern std::uint32_t randomSeed;  // 24 bits
extern float randomResult;        // the latest draw
inline constexpr std::uint32_t RandomSeedAtStart = 0x050000;

// The next draw of the one 24-bit linear congruential sequence, k / 2^24 as a single.
float nextRandom();

// The nearest integer to x, halves to even, for |x| below 2^51: adding 1.5 x 2^52 leaves no
// bits for a fraction, so the sum itself rounds (to nearest, ties to even, the run's mode), and
// taking the constant away again is exact.
inline double roundHalfEven(double x) {
  constexpr double shift = 6755399441055744.0;
  return (x + shift) - shift;
}

// The fatal error of a rounding out of range: "Overflow".
[[noreturn]] void roundingOverflow();

// Rounding to the nearest integer, halves to even; out of range is the fatal error "Overflow".
inline std::int16_t roundToInt16(double x) {
  if (!(x > -2251799813685248.0 && x < 2251799813685248.0)) roundingOverflow();
  const double r = roundHalfEven(x);
  if (r < -32768.0 || r > 32767.0) roundingOverflow();
  return static_cast<std::int16_t>(r);
}
inline std::int32_t roundToInt32(double x) {
  if (!(x > -2251799813685248.0 && x < 2251799813685248.0)) roundingOverflow();
  const double r = roundHalfEven(x);
  if (r < -2147483648.0 || r > 2147483647.0) roundingOverflow();
  return static_cast<std::int32_t>(r);
}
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
