// Tests of the sharp-scaling rule: taps, plain forms against the area average, fast = plain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/present_convert.h"
#include "platform/sharp_scaling.h"
#include "platform/sharp_scaling_fast.h"

namespace peldo {
namespace {

// A count or index as a size.
constexpr std::size_t at(int v) { return static_cast<std::size_t>(v); }

// Output lengths along one axis: smaller than either axis, the sizes themselves, just off them,
// whole multiples, and the usual window and video sizes.
constexpr int AxisLengths[] = {1,   7,   64,  100, 150, 199, 200,  201,  240,  319,  320,
                               321, 333, 400, 640, 726, 960, 1000, 1080, 1200, 1280, 2160};

// Output pixel i of `out` covers [i * in / out, (i + 1) * in / out) of the source; its overlap
// with source pixel s, in units of 1 / out of a source pixel.
double overlapInUnits(int in, int out, int i, int s) {
  const double left = static_cast<double>(i) * in / out;
  const double right = static_cast<double>(i + 1) * in / out;
  return std::max(0.0, std::min<double>(right, s + 1) - std::max<double>(left, s)) * out;
}

TEST(SharpScalingRule, ExactTapsAreTheCoveredAreas) {
  for (const int in : {ScreenWidth, ScreenHeight}) {
    for (const int out : AxisLengths) {
      SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out));
      const AxisTaps axis = exactTaps(in, out);
      ASSERT_EQ(axis.size(), out);
      EXPECT_EQ(axis.total, in);
      // Every source pixel is shared out whole: out units of it in all.
      std::vector<long long> sharedOut(static_cast<std::size_t>(in), 0);
      for (int i = 0; i < out; ++i) {
        int sum = 0;
        int next = -1;
        for (const ScaleTap& tap : axis[i]) {
          if (next >= 0) {
            EXPECT_EQ(tap.source, next) << "at " << i << ": a gap";
          }
          next = tap.source + 1;
          EXPECT_GT(tap.weight, 0);
          EXPECT_NEAR(tap.weight, overlapInUnits(in, out, i, tap.source), 1e-6) << "at " << i;
          sum += tap.weight;
          sharedOut[static_cast<std::size_t>(tap.source)] += tap.weight;
        }
        EXPECT_EQ(sum, in) << "at " << i;
      }
      for (const long long units : sharedOut) ASSERT_EQ(units, out);
    }
  }
}

TEST(SharpScalingRule, TapsIn256thsRoundEachBoundaryToTheNearest) {
  for (const int in : {ScreenWidth, ScreenHeight}) {
    for (const int out : AxisLengths) {
      SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out));
      const AxisTaps exact = exactTaps(in, out);
      const AxisTaps axis = tapsIn256ths(in, out);
      ASSERT_EQ(axis.size(), out);
      EXPECT_EQ(axis.total, 256);
      for (int i = 0; i < out; ++i) {
        // The running sum of the weights after each source pixel, exact and in 256ths.
        double exactCovered = 0;
        int covered = 0;
        auto tap = axis[i].begin();
        for (const ScaleTap& e : exact[i]) {
          exactCovered += 256.0 * e.weight / in;
          if (tap != axis[i].end() && tap->source == e.source) covered += (tap++)->weight;
          EXPECT_LT(std::abs(covered - exactCovered), 0.5) << "at " << i << " source " << e.source;
        }
        EXPECT_EQ(tap, axis[i].end()) << "at " << i << ": a tap beyond the covered area";
        EXPECT_EQ(covered, 256) << "at " << i;
        for (const ScaleTap& t : axis[i]) EXPECT_GT(t.weight, 0) << "at " << i;
        // Outputs at least as large as the source blend two source pixels at the most.
        if (out >= in) {
          EXPECT_LE(axis[i].size(), 2u) << "at " << i;
        }
      }
    }
  }
}

TEST(SharpScalingRule, WholeMultiplesTakeOneSourcePixel) {
  for (const int factor : {1, 2, 4, 5, 6}) {
    for (const AxisTaps& axis : {exactTaps(ScreenHeight, ScreenHeight * factor),
                                 tapsIn256ths(ScreenHeight, ScreenHeight * factor)}) {
      for (int i = 0; i < axis.size(); ++i) {
        ASSERT_EQ(axis[i].size(), 1u) << factor << " at " << i;
        EXPECT_EQ(axis[i][0].source, i / factor);
        EXPECT_EQ(axis[i][0].weight, axis.total);
      }
    }
  }
}

// Output sizes of pictures: larger, smaller and the same, whole multiples and not, wider than
// tall and taller than wide.
struct PictureSize {
  int width, height;
};
constexpr PictureSize PictureSizes[] = {
    {1280, 960}, {1600, 1200}, {1440, 1080}, {320, 200}, {640, 400}, {968, 726}, {333, 217},
    {321, 201},  {319, 199},   {160, 100},   {100, 70},  {1, 1},     {7, 900},   {1000, 50}};

// A picture of random indices and 6-bit colours, and its colours as random 32-bit pixels.
class SharpScalingPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(11);
    for (auto& p : stored.pixels) p = static_cast<std::uint8_t>(random());
    for (auto& entry : stored.palette) {
      for (auto& c : entry) c = static_cast<std::uint8_t>(random() % 64);
    }
    for (auto& c : colours) c = static_cast<std::uint32_t>(random());
  }

  static std::uint32_t channel(std::uint32_t pixel, int k) { return (pixel >> (8 * k)) & 0xFF; }

  // The picture's average over output pixel (x, y)'s area of `value(index)`, in doubles.
  template <typename Value>
  double areaAverage(int width, int height, int x, int y, Value value) const {
    const double x0 = x * double(ScreenWidth) / width, x1 = (x + 1) * double(ScreenWidth) / width;
    const double y0 = y * double(ScreenHeight) / height;
    const double y1 = (y + 1) * double(ScreenHeight) / height;
    double sum = 0;
    for (int sy = static_cast<int>(y0); sy < y1 && sy < ScreenHeight; ++sy) {
      for (int sx = static_cast<int>(x0); sx < x1 && sx < ScreenWidth; ++sx) {
        const double w = (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0)) *
                         (std::min<double>(sy + 1, y1) - std::max<double>(sy, y0));
        sum += w * value(stored.pixels[static_cast<std::size_t>(sy * ScreenWidth + sx)]);
      }
    }
    return sum / ((x1 - x0) * (y1 - y0));
  }

  StoredPicture stored;
  std::vector<std::uint32_t> colours = std::vector<std::uint32_t>(256);
};

TEST_F(SharpScalingPicture, RgbPlainFormIsTheAreaAverageRounded) {
  const RgbPalette rgb = expandPalette(stored.palette);
  for (const PictureSize& s : PictureSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    std::vector<std::uint8_t> out(at(s.width) * at(s.height) * 3);
    sharpScaleRgbPlain(stored.view(), s.width, s.height, out.data(), s.width * 3);
    for (int y = 0; y < s.height; y += 7) {
      for (int x = 0; x < s.width; x += 5) {
        for (int k = 0; k < 3; ++k) {
          const double average = areaAverage(s.width, s.height, x, y, [&](std::uint8_t index) {
            return double(rgb[3u * index + static_cast<unsigned>(k)]);
          });
          ASSERT_LE(std::abs(out[(at(y) * at(s.width) + at(x)) * 3 + at(k)] - average), 0.5 + 1e-9)
              << x << "," << y << " component " << k;
        }
      }
    }
  }
}

TEST_F(SharpScalingPicture, Pixels32PlainFormComesNearTheAreaAverage) {
  for (const PictureSize& s : PictureSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    std::vector<std::uint32_t> out(at(s.width) * at(s.height));
    sharpScale32Plain(stored.pixels.data(), colours.data(), s.width, s.height, out.data(), s.width);
    // Each of the two mixes rounds by half at most, and each boundary between two of its taps is
    // off by less than half a 256th, which moves it by less than half: within 2 of the average
    // where no more than two source pixels share an output pixel in either direction.
    std::size_t tapsX = 0, tapsY = 0;
    const AxisTaps columns = tapsIn256ths(ScreenWidth, s.width);
    const AxisTaps rows = tapsIn256ths(ScreenHeight, s.height);
    for (int x = 0; x < s.width; ++x) tapsX = std::max(tapsX, columns[x].size());
    for (int y = 0; y < s.height; ++y) tapsY = std::max(tapsY, rows[y].size());
    const double allowed = 1.0 + 0.5 * static_cast<double>(tapsX - 1 + tapsY - 1);
    for (int y = 0; y < s.height; y += 3) {
      for (int x = 0; x < s.width; x += 5) {
        for (int k = 0; k < 4; ++k) {
          const double average = areaAverage(s.width, s.height, x, y, [&](std::uint8_t index) {
            return double(channel(colours[index], k));
          });
          const double got = channel(out[at(y) * at(s.width) + at(x)], k);
          ASSERT_LE(std::abs(got - average), allowed + 1e-9) << x << "," << y << " channel " << k;
        }
      }
    }
  }
}

TEST_F(SharpScalingPicture, RgbFastFormEqualsThePlainForm) {
  for (const PictureSize& s : PictureSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    // Rows further apart than the pixels, with bytes between them that stay as they were.
    const std::ptrdiff_t stride = s.width * 3 + 5;
    const std::size_t bytes = static_cast<std::size_t>(stride) * at(s.height);
    std::vector<std::uint8_t> fast(bytes, 0xA5), plain(bytes, 0xA5);
    SharpScaler scaler(s.width, s.height);
    scaler.scale(stored.view(), fast.data(), stride);
    sharpScaleRgbPlain(stored.view(), s.width, s.height, plain.data(), stride);
    ASSERT_EQ(fast, plain);
  }
}

TEST_F(SharpScalingPicture, Pixels32FastFormEqualsThePlainForm) {
  // One scaler through every size, as a window resized again and again.
  SharpScaler32 scaler;
  for (const PictureSize& s : PictureSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const std::ptrdiff_t pitch = s.width + 13;
    const std::size_t words = static_cast<std::size_t>(pitch) * at(s.height);
    std::vector<std::uint32_t> fast(words, 0xDEADBEEFu), plain(words, 0xDEADBEEFu);
    scaler.resize(s.width, s.height);
    scaler.scale(stored.pixels.data(), colours.data(), fast.data(), pitch);
    sharpScale32Plain(stored.pixels.data(), colours.data(), s.width, s.height, plain.data(), pitch);
    ASSERT_EQ(fast, plain);
  }
}

// The blend one channel at a time, as the formula says.
std::uint32_t blendReference(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  std::uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t ca = (a >> (8 * k)) & 0xFF, cb = (b >> (8 * k)) & 0xFF;
    out |= ((ca * (256 - w) + cb * w + 128) / 256) << (8 * k);
  }
  return out;
}

TEST(SharpScalingFast, BlendMixesEachChannelAlone) {
  std::mt19937 random(7);
  std::vector<std::uint32_t> samples = {0x00000000u, 0xFFFFFFFFu, 0xFF00FF00u,
                                        0x00FF00FFu, 0x80808080u, 0x7F7F7F7Fu};
  for (int i = 0; i < 200; ++i) samples.push_back(static_cast<std::uint32_t>(random()));
  for (std::uint32_t w = 0; w <= 256; ++w) {
    for (std::uint32_t a : samples) {
      for (std::uint32_t b : samples) {
        ASSERT_EQ(blendPixels(a, b, w), blendReference(a, b, w)) << a << " " << b << " " << w;
      }
    }
  }
}

}  // namespace
}  // namespace peldo
