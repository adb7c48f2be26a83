// The window's own picture scaler: 320 x 200 palette indices to 32-bit pixels of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace peldo {

// Scales the picture with sharp pixel edges and even rows: each output pixel is the average of the
// picture over the area it covers, so a pixel that lies inside one source pixel takes its colour
// and only the one output row or column that straddles two source pixels blends them. This is
// what an enlargement by whole numbers followed by a smooth reduction gives, computed in one step.
// Outputs smaller than the picture take the source pixel under each output pixel's centre.
//
// Colours are 32-bit pixels of four 8-bit channels in any order (the output's own format); a
// blend mixes each channel alone, rounding to nearest, first along the row and then down the
// column.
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

  // One output pixel or row, from source pixel (or row) `source` and, with `weight` out of 256,
  // the one after it.
  struct Tap {
    std::uint16_t source;
    std::uint16_t weight;
  };
  // The taps of an output of `out` pixels from `in` source pixels.
  static std::vector<Tap> taps(int in, int out);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  std::vector<std::uint32_t> scaledRows_;  // each source row scaled to the output's width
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
