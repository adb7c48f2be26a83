// The sharp-scaling rule that shows the 320 x 200 picture at any size, and its plain forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/picture.h"

namespace peldo {

// The rule: each output pixel is the average of the picture over the area it covers. It is what
// an enlargement by whole numbers with sharp pixel edges followed by a smooth reduction gives,
// computed in one step: at whole multiples every output pixel is its source pixel, elsewhere only
// the one output row or column that straddles two source pixels blends them, and an output
// smaller than the picture averages the source pixels under each output pixel.
//
// Along one axis of `in` source pixels scaled to `out`, output pixel i covers [i * in, i * in +
// in) and source pixel s covers [s * out, s * out + out), in units of which a source pixel has
// `out`. The overlaps are the taps' weights: whole numbers that add up to `in` for every output
// pixel. A picture's output pixel is the sum over its row taps and column taps of the two weights
// times the colour, over in_x * in_y.
//
// Two forms compute it, each with its own rounding:
// - 8-bit RGB (the captures): the exact weights, and each component rounded once, to nearest
//   (halves up), from the exact sum.
// - 32-bit pixels of four 8-bit channels in any order (the window): the weights in 256ths, each
//   channel mixed along the row first, (sum of weight * channel + 128) / 256, and then down the
//   column the same way.

// One source pixel's share of an output pixel along one axis.
struct ScaleTap {
  int source;
  int weight;
};

// The taps of every output pixel along one axis.
struct AxisTaps {
  int total = 0;               // what the weights of each output pixel add up to
  std::vector<ScaleTap> taps;  // every output pixel's, in source order, one after another
  std::vector<std::size_t> starts{
      0};  // output pixel i's are taps[starts[i]] to taps[starts[i + 1]]

  int size() const { return static_cast<int>(starts.size()) - 1; }
  std::span<const ScaleTap> operator[](int i) const {
    const auto at = static_cast<std::size_t>(i);
    return std::span<const ScaleTap>(taps).subspan(starts[at], starts[at + 1] - starts[at]);
  }
};

// The exact taps of an output of `out` pixels from `in` source pixels (both at least 1).
AxisTaps exactTaps(int in, int out);

// The taps in 256ths: the boundary between two taps (the running sum of the exact weights) taken
// to the nearest 256th of the output pixel, halves up, so that the weights still add up to 256;
// a tap whose weight comes to 0 is left out. For 320 and 200 source pixels no boundary falls on
// a half.
AxisTaps tapsIn256ths(int in, int out);

// The plain forms, every output pixel on its own straight from the taps: the references that
// the fast forms (platform/sharp_scaling_fast.h) equal byte for byte.
//
// Writes `height` rows of `width` RGB triples, `stride` bytes apart.
void sharpScaleRgbPlain(const Picture& picture, int width, int height, std::uint8_t* rgb,
                        std::ptrdiff_t stride);
// Writes `height` rows of `width` pixels, `pitch` pixels apart, from the 64,000 palette indices in
// `pixels` and the 256 colours they index.
void sharpScale32Plain(const std::uint8_t* pixels, const std::uint32_t* colours, int width,
                       int height, std::uint32_t* out, std::ptrdiff_t pitch);

}  // namespace peldo
