// The random sequence and the rounding, floor, compare and sine rules.
#include <cmath>
#include <vector>

#include "platform/numbers.h"
#include "platform/run_state.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

// Fatal errors here report without the prompt: standard output is not the console.
class NumbersTest : public RunStateTest {
 protected:
  // The base set-up goes first, so that nothing it puts into runState can undo the flag set after
  // it.
  void SetUp() override {
    RunStateTest::SetUp();
    runState.stdoutIsConsole = false;
  }
};

// A draw is the new 24-bit seed divided by 2^24: 0xB49EC3 is 11,837,123, and over 16,777,216 that
// gives 0.70555. The draw and the seed are checked together, since later draws depend on the seed
// alone.
TEST_F(NumbersTest, FirstDrawsAndSeeds) {
  const struct {
    double draw;
    std::uint32_t seed;
  } expected[] = {{0.7055475115776062, 0xB49EC3},
                  {0.5334240198135376, 0x888E7A},
                  {0.5795186161994934, 0x945B55},
                  {0.289562463760376, 0x4A20C4}};
  for (const auto& e : expected) {
    const float draw = nextRandom();
    EXPECT_EQ(draw, static_cast<float>(e.draw));
    EXPECT_EQ(randomResult, draw);  // the latest draw stays in the sequence's state
    EXPECT_EQ(randomSeed, e.seed);
  }
}

TEST_F(NumbersTest, DrawsAroundTheTables) {
  drawRandom(180000);
  EXPECT_EQ(randomSeed, 0xDBD020u);
  EXPECT_EQ(nextRandom(), 0.09641093015670776f);
  // The nextRandom() above was draw 180,001. Skipping 16,639 more makes the next one draw number
  // 196,641.
  drawRandom(196641 - 180001 - 1);
  EXPECT_EQ(nextRandom(), 0.27275675535202026f);
}

// The seed must pass through all 2^24 values of its 24 bits before the first one returns. The
// bound in the loop stops a sequence that never gets back to its start, which then fails the count
// with 2^24 + 1.
TEST_F(NumbersTest, FullPeriodStartsOver) {
  const std::uint32_t start = randomSeed;
  std::uint32_t period = 0;
  do {
    nextRandom();
    ++period;
  } while (randomSeed != start && period <= (1u << 24));
  EXPECT_EQ(period, 1u << 24);
}

TEST_F(NumbersTest, RoundingIsToNearestWithHalvesToEven) {
  const struct {
    double x;
    int expected;
  } cases[] = {{0.5, 0},   {1.5, 2},     {2.5, 2},           {-0.5, 0},
               {-1.5, -2}, {127.5, 128}, {48.5, 48},         {73.5, 74},
               {98.5, 98}, {123.5, 124}, {-32768.5, -32768}, {32767.4, 32767}};
  for (const auto& c : cases) {
    EXPECT_EQ(roundToInt16(c.x), c.expected) << c.x;
    EXPECT_EQ(roundToInt32(c.x), c.expected) << c.x;
  }
  EXPECT_EQ(roundToInt32(2147483647.4), 2147483647);
  // This half goes to the even neighbour, which is the lowest 32-bit value and still in range. The
  // value is written as a subtraction because 2147483648 does not fit an int before the minus sign
  // is applied.
  EXPECT_EQ(roundToInt32(-2147483648.5), -2147483647 - 1);
}

TEST_F(NumbersTest, RoundingMatchesTheLibraryEverywhere) {
  // Every quarter from -40,000 to 40,000, the neighbours of each half, and a spread of large
  // values, against nearbyint under the same rounding mode.
  std::vector<double> xs;
  for (int q = -160000; q <= 160000; ++q) {
    const double x = q / 4.0;
    // The nearest doubles on either side catch a rounding that adds 0.5 and takes the floor: just
    // below 0.5 the sum itself rounds up to 1.
    xs.insert(xs.end(), {x, std::nextafter(x, -1e9), std::nextafter(x, 1e9)});
  }
  for (double x = 1.0; x < 2e9; x *= 1.37) xs.insert(xs.end(), {x + 0.5, -x - 0.5, x * 1.0001});
  for (const double x : xs) {
    const double expected = std::nearbyint(x);
    // The range is tested on the rounded value, as 32767.4 is valid and 32767.5 is not. Values
    // outside it would end in the fatal error that the next test covers.
    if (expected >= -32768 && expected <= 32767) {
      ASSERT_EQ(roundToInt16(x), expected) << x;
    }
    if (expected >= -2147483648.0 && expected <= 2147483647.0) {
      ASSERT_EQ(roundToInt32(x), expected) << x;
    }
  }
}

TEST_F(NumbersTest, RoundingOutOfRangeIsOverflow) {
  // 32767.5 is the smallest value that fails at the top, since its half goes to the even 32768. At
  // the bottom -32768.5 still fits, so the case there is -32769. NaN is reported as overflow as
  // well.
  for (const double x : {32767.5, -32769.0, 1e300, double(NAN)}) {
    host.stdoutBytes.clear();
    EXPECT_EQ(exitCodeOf([x] { roundToInt16(x); }), FatalExitCode) << x;
    EXPECT_NE(host.stdoutBytes.find("Overflow in module PELDO"), std::string::npos);
  }
  EXPECT_EQ(exitCodeOf([] { roundToInt32(2147483647.5); }), FatalExitCode);
}

TEST_F(NumbersTest, FloorCompareAndSine) {
  EXPECT_EQ(floorReal(3.999999), 3.0);
  EXPECT_EQ(floorReal(-0.5), -1.0);
  EXPECT_EQ(floorReal(0.0), 0.0);
  EXPECT_EQ(compareReal(-0.0, 0.0), 0);
  // Widened to double, 0.1f is about 0.1000000015, which is greater than the double 0.1.
  EXPECT_EQ(compareReal(0.1f, 0.1), 1);  // a single compares as its own exact value
  EXPECT_EQ(compareReal(-1.0, 0.0), -1);
  EXPECT_EQ(sine(0.0), 0.0);
  // This is the largest single-precision value below 2^31. The argument 2^31 itself is refused as
  // an illegal function call.
  EXPECT_TRUE(std::isfinite(sine(2147483520.0)));
  EXPECT_EQ(exitCodeOf([] { sine(2147483648.0); }), FatalExitCode);
  EXPECT_NE(host.stdoutBytes.find("Illegal function call"), std::string::npos);
}

TEST_F(NumbersTest, DivisionByZeroAndZeroOverZero) {
  EXPECT_EQ(divideReal(1.0, 4.0), 0.25);
  EXPECT_EQ(exitCodeOf([] { divideReal(20.0, 0.0); }), FatalExitCode);
  EXPECT_NE(host.stdoutBytes.find("Division by zero"), std::string::npos);
  // The output is cleared so that the search below sees only the second message. Zero over zero is
  // reported as overflow, not as division by zero.
  host.stdoutBytes.clear();
  EXPECT_EQ(exitCodeOf([] { divideReal(0.0, 0.0); }), FatalExitCode);
  EXPECT_NE(host.stdoutBytes.find("Overflow"), std::string::npos);
}

}  // namespace
}  // namespace peldo::testing
