// The fast forms of the sharp-scaling rule, byte for byte the same as its plain forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture.h"
#include "platform/sharp_scaling.h"

namespace peldo {

// The rule in 8-bit RGB for one output size, as sharpScaleRgbPlain computes it. Each source row
// is summed along its columns once, and an output row that lies inside one source row is that
// row's sums divided once.
class SharpScaler {
 public:
  SharpScaler(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Writes height rows of width RGB triples, `stride` bytes apart.
  void scale(const Picture& picture, std::uint8_t* rgb, std::ptrdiff_t stride);

 private:
  int width_;
  int height_;
  AxisTaps columns_, rows_;
  std::vector<std::uint32_t> rowSums_;   // 200 rows of width x 3 column-weighted sums
  std::vector<std::uint8_t> plainRows_;  // 200 rows of width x 3, for output rows of one source row
};

// The rule in 32-bit pixels, as sharpScale32Plain computes it, for an output size that may
// change from one picture to the next. Each source row that an output row reads is mixed along
// its columns once; where no output pixel has more than two taps (outputs at least as large as
// the picture) a mix is one blendPixels.
class SharpScaler32 {
 public:
  // Prepares the scaler for an output of width x height pixels (each at least 1).
  void resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // Writes `height` rows of `width` pixels to `out`, rows `pitch` pixels apart, from the 64,000
  // palette indices in `pixels` and the 256 colours they index.
  void scale(const std::uint8_t* pixels, const std::uint32_t* colours, std::uint32_t* out,
             std::ptrdiff_t pitch);

 private:
  // An output pixel of one or two taps: the first tap's source and the second tap's weight (0
  // where there is none).
  struct Pair {
    std::uint16_t source;
    std::uint16_t weight;
  };
  // The pairs of an axis, or none when some output pixel has more than two taps.
  static std::vector<Pair> pairsOf(const AxisTaps& axis);

  int width_ = 0;
  int height_ = 0;
  AxisTaps columns_, rows_;
  std::vector<Pair> columnPairs_, rowPairs_;
  std::vector<std::uint32_t> scaledRows_;  // each source row mixed to the output's width
  std::vector<bool> rowUsed_;
};

// The mix of two 32-bit pixels, channel by channel: (a * (256 - w) + b * w + 128) / 256.
constexpr std::uint32_t blendPixels(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t v = 256 - w;
  const std::uint32_t low =
      (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
  const std::uint32_t high =
      (((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u) & 0xFF00FF00u;
  return low | high;
}

}  // namespace peldo
