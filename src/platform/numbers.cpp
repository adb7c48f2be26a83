// The random sequence and the number rules: rounding, floor, compare, sine and division.
#include "platform/numbers.h"

#include <cfenv>
#include <cmath>

#include "platform/program.h"

namespace peldo {

std::uint32_t randomSeed = RandomSeedAtStart;
float randomResult = 0.0f;

// Where the fatal errors of the number rules report themselves.
constexpr std::uint32_t RoundAddress = 0x1C2A0114;
constexpr std::uint32_t SineAddress = 0x1C2A0162;
constexpr std::uint32_t DivideAddress = 0x1C2A01A8;

float nextRandom() {
  randomSeed = (randomSeed * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
  // Exact: every 24-bit integer is a single, and the division only changes the exponent.
  randomResult = static_cast<float>(randomSeed) / 16777216.0f;
  return randomResult;
}

void roundingOverflow() { fatalError(OverflowError, RoundAddress); }

double floorReal(double x) { return std::floor(x); }

int compareReal(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

double sine(double x) {
  if (!(std::fabs(x) < 2147483648.0)) fatalError(IllegalFunctionCall, SineAddress);
  return std::sin(x);
}

double divideReal(double a, double b) {
  if (b == 0.0)
    fatalError(a == 0.0 || std::isnan(a) ? OverflowError : DivisionByZero, DivideAddress);
  const double q = a / b;
  if (!std::isfinite(q)) fatalError(OverflowError, DivideAddress);
  return q;
}

void setFloatingPointEnvironment() { std::fesetround(FE_TONEAREST); }

void resetRandom() {
  randomSeed = RandomSeedAtStart;
  randomResult = 0.0f;
}

}  // namespace peldo
