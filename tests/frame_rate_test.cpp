// The video's frame rates: how they are read, and where the output frames fall in content time.
#include <gtest/gtest.h>

#include <optional>

#include "render/frame_rate.h"

namespace peldo::testing {
namespace {

TEST(FrameRateTest, ParsesWholeDecimalAndFraction) {
  const struct {
    const char* text;
    std::optional<FrameRate> rate;
  } cases[] = {
      {"60", FrameRate{60, 1}},
      {"70.086", ContentRate},
      {"29.97", FrameRate{2997, 100}},
      {"30000/1001", FrameRate{30000, 1001}},
      {"50/2", FrameRate{25, 1}},
      {"1", FrameRate{1, 1}},
      {"1000", FrameRate{1000, 1}},
      {"0.999999", std::nullopt},  // below one a second
      {"1000.000001", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"60fps", std::nullopt},
      {"", std::nullopt},
      {"1/0", std::nullopt},
      {"/2", std::nullopt},
      {"5000", std::nullopt},
      {".5", std::nullopt},
      {"60.", std::nullopt},
      {"1.-5", std::nullopt},
      {"1.0000001", std::nullopt},  // more than six decimals
  };
  for (const auto& c : cases) EXPECT_EQ(parseFrameRate(c.text), c.rate) << c.text;
}

TEST(FrameRateTest, OutputFramesFallOnTheRateWithoutDrift) {
  const struct {
    ClockTime start;
    FrameRate rate;
    std::uint64_t k;
    ClockTime time;
  } times[] = {
      // At the content rate every output frame lands on a refresh.
      {0, ContentRate, 0, 0},
      {0, ContentRate, 1, RefreshUnits},
      {0, ContentRate, 3000, 3000 * RefreshUnits},
      {5 * RefreshUnits, ContentRate, 70, 75 * RefreshUnits},
      // 60 frames a second: frame 60 is exactly one second on, frame 6,000 a hundred.
      {0, FrameRate{60, 1}, 60, UnitsPerSecond},
      {0, FrameRate{60, 1}, 6000, 100 * UnitsPerSecond},
      // 30000/1001: 30,000 frames take 1,001 seconds exactly, from any start.
      {7, FrameRate{30000, 1001}, 30000, 7 + 1001 * UnitsPerSecond},
  };
  for (const auto& c : times) {
    EXPECT_EQ(outputFrameTime(c.start, c.rate, c.k), c.time) << c.k << " at " << c.rate.num;
  }
  const struct {
    ClockTime start, end;
    FrameRate rate;
    std::uint64_t count;
  } counts[] = {
      {0, UnitsPerSecond, FrameRate{60, 1}, 60},
      {0, UnitsPerSecond + 1, FrameRate{60, 1}, 61},
      {0, 10 * RefreshUnits, ContentRate, 10},
      {0, 10 * RefreshUnits + 1, ContentRate, 11},
      {0, UnitsPerSecond, ContentRate, 71},
      {UnitsPerSecond, UnitsPerSecond, ContentRate, 0},
      {UnitsPerSecond, 0, ContentRate, 0},
      {3 * UnitsPerSecond, 45 * UnitsPerSecond, FrameRate{30000, 1001}, 1259},
  };
  for (const auto& c : counts) {
    EXPECT_EQ(outputFrameCount(c.start, c.end, c.rate), c.count) << c.end << " " << c.rate.num;
  }
}

}  // namespace
}  // namespace peldo::testing
