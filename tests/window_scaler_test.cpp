// Tests of the window's picture scaler against plain per-pixel formulas.
#include "hosts/window_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace peldo {
namespace {

// Channel k is byte k counted from the low end, so k = 0 is bits 0 to 7 and k = 3 is bits 24 to
// 31.
std::uint32_t channel(std::uint32_t pixel, int k) { return (pixel >> (8 * k)) & 0xFF; }

// The blend one channel at a time, as the formula says.
std::uint32_t blendReference(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  // w runs from 0, all a, to 256, all b, and adding 128 before the division rounds to nearest. For
  // channels 0 and 255 with w = 128 this gives (32640 + 128) / 256 = 128. The largest sum, 255 *
  // 256 + 128, still divides to 255, so no channel carries into the next.
  std::uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    out |= ((channel(a, k) * (256 - w) + channel(b, k) * w + 128) / 256) << (8 * k);
  }
  return out;
}

TEST(WindowScaler, BlendMixesEachChannelAlone) {
  // The fixed seed repeats the same samples on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::vector<std::uint32_t> samples = {0x00000000u, 0xFFFFFFFFu, 0xFF00FF00u,
                                        0x00FF00FFu, 0x80808080u, 0x7F7F7F7Fu};
  for (int i = 0; i < 200; ++i) samples.push_back(random());
  // 256 is included because that weight must give b exactly.
  for (std::uint32_t w = 0; w <= 256; ++w) {
    for (std::uint32_t a : samples) {
      for (std::uint32_t b : samples) {
        ASSERT_EQ(blendPixels(a, b, w), blendReference(a, b, w)) << a << " " << b << " " << w;
      }
    }
  }
}

TEST(WindowScaler, TapsFollowTheCoveredArea) {
  for (const int out : {320, 333, 640, 960, 1000, 1080, 1280, 1440, 2160}) {
    for (const int in : {320, 200}) {
      // When enlarging, an output pixel is at most one source pixel wide and so touches at most
      // two, which is what one source and one weight can describe.
      if (out < in) continue;
      const std::vector<SharpScaler32::Tap> taps = SharpScaler32::taps(in, out);
      ASSERT_EQ(taps.size(), static_cast<std::size_t>(out));
      for (int x = 0; x < out; ++x) {
        // Output pixel x covers source [x * in / out, (x + 1) * in / out).
        const double left = static_cast<double>(x) * in / out;
        const double right = static_cast<double>(x + 1) * in / out;
        const int first = static_cast<int>(std::floor(left));
        const double beyond = std::max(0.0, right - (first + 1));
        // The weight is the share of the output pixel lying in the next source pixel, in 256ths.
        // From 200 to 960, pixel 4 covers 0.833 to 1.042: a fifth lies beyond 1, so want is 51.2
        // and the tap must hold 51.
        const double want = 256.0 * beyond / (right - left);
        const SharpScaler32::Tap tap = taps[static_cast<std::size_t>(x)];
        SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out) + " at " +
                     std::to_string(x));
        EXPECT_EQ(tap.source, first);
        EXPECT_LE(std::abs(tap.weight - want), 0.5 + 1e-9);
        // A weight other than 0 makes the next source pixel count, so that pixel must exist.
        if (tap.weight != 0) {
          EXPECT_LT(tap.source + 1, in);
        }
      }
    }
  }
}

TEST(WindowScaler, WholeMultiplesReplicatePixels) {
  for (const int factor : {1, 2, 4, 5}) {
    const std::vector<SharpScaler32::Tap> taps = SharpScaler32::taps(200, 200 * factor);
    for (std::size_t y = 0; y < taps.size(); ++y) {
      EXPECT_EQ(taps[y].source, y / static_cast<std::size_t>(factor));
      EXPECT_EQ(taps[y].weight, 0);
    }
  }
}

// Holds a random 320 x 200 picture of palette indices and a reference scaler built on the taps. As
// the reference takes its taps from SharpScaler32 itself, comparing with it checks how they are
// applied, not their values.
class WindowScalerPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(11);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
    for (auto& c : colours) c = random();
  }

  // The plain path: every output pixel from its column and row taps.
  std::uint32_t reference(const std::vector<SharpScaler32::Tap>& columns,
                          const std::vector<SharpScaler32::Tap>& rows, int x, int y) const {
    const SharpScaler32::Tap col = columns[static_cast<std::size_t>(x)];
    const SharpScaler32::Tap row = rows[static_cast<std::size_t>(y)];
    const auto along = [&](int sourceRow) {
      const std::uint8_t* line = pixels.data() + sourceRow * 320;
      const std::uint32_t left = colours[line[col.source]];
      // With weight 0 the neighbour is not read: at column 319 it would belong to the next row or,
      // on the last row, lie past the end of the picture.
      return col.weight == 0 ? left
                             : blendReference(left, colours[line[col.source + 1]], col.weight);
    };
    const std::uint32_t upper = along(row.source);
    // Columns are blended before rows. Each blend rounds, so the other order could differ by a
    // step and break an exact comparison.
    return row.weight == 0 ? upper : blendReference(upper, along(row.source + 1), row.weight);
  }

  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64000);
  std::vector<std::uint32_t> colours = std::vector<std::uint32_t>(256);
};

TEST_F(WindowScalerPicture, EqualsThePlainPathPixelForPixel) {
  SharpScaler32 scaler;
  // One scaler goes through all the sizes, smaller than the picture too, and returns to 1280 x 960
  // at the end, so anything left over from an earlier size would show.
  const struct {
    int width, height;
  } sizes[] = {{1280, 960}, {1440, 1080}, {333, 217}, {320, 200}, {640, 400},
               {100, 70},   {1920, 1200}, {968, 726}, {1280, 960}};
  for (const auto& s : sizes) {
    scaler.resize(s.width, s.height);
    // The pitch counts pixels, not bytes; the 13 extra ones per row keep their fill value unless
    // the scaler writes too far.
    const std::ptrdiff_t pitch = s.width + 13;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(pitch) * s.height, 0xDEADBEEFu);
    scaler.scale(pixels.data(), colours.data(), out.data(), pitch);
    const auto columns = SharpScaler32::taps(320, s.width);
    const auto rows = SharpScaler32::taps(200, s.height);
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        ASSERT_EQ(out[static_cast<std::size_t>(y * pitch + x)], reference(columns, rows, x, y))
            << x << "," << y;
      }
      // Nothing is written between the rows.
      for (std::ptrdiff_t x = s.width; x < pitch; ++x) {
        ASSERT_EQ(out[static_cast<std::size_t>(y * pitch + x)], 0xDEADBEEFu);
      }
    }
  }
}

// At 1280 wide each column is an exact copy, so only the row blend loses precision: under 0.5 from
// rounding the weight and up to 0.5 from rounding the result, hence the limit of one.
TEST_F(WindowScalerPicture, ComesWithinOneOfTheAreaAverage) {
  SharpScaler32 scaler;
  const int width = 1280, height = 960;
  scaler.resize(width, height);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  scaler.scale(pixels.data(), colours.data(), out.data(), width);
  for (int y = 0; y < height; y += 3) {
    for (int x = 0; x < width; x += 5) {
      for (int k = 0; k < 4; ++k) {
        // The picture's average over the output pixel's area, in doubles.
        double sum = 0;
        const double x0 = x * 320.0 / width, x1 = (x + 1) * 320.0 / width;
        const double y0 = y * 200.0 / height, y1 = (y + 1) * 200.0 / height;
        // Output row 9 covers 1.875 to 2.083, so source rows 1 and 2 count with shares 0.6 and
        // 0.4.
        for (int sy = static_cast<int>(y0); sy < y1; ++sy) {
          for (int sx = static_cast<int>(x0); sx < x1; ++sx) {
            const double w = (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0)) *
                             (std::min<double>(sy + 1, y1) - std::max<double>(sy, y0));
            sum += w * channel(colours[pixels[static_cast<std::size_t>(sy * 320 + sx)]], k);
          }
        }
        const double average = sum / ((x1 - x0) * (y1 - y0));
        ASSERT_LE(std::abs(channel(out[static_cast<std::size_t>(y * width + x)], k) - average),
                  1.0 + 1e-9)
            << x << "," << y << " channel " << k;
      }
    }
  }
}

}  // namespace
}  // namespace peldo
