// The sharp-scaling rule's taps and its plain forms.
#include "platform/sharp_scaling.h"

#include <algorithm>

#include "platform/present_convert.h"

namespace peldo {

// Walks the output pixels in order and collects the source pixels under each, from the one that
// holds its near edge up to the last that begins before its far edge. For 320 to 480, output pixel
// 1 covers 320 to 640 and takes 160 from source 0 and 160 from source 1.
AxisTaps exactTaps(int in, int out) {
  AxisTaps axis;
  axis.total = in;
  for (int i = 0; i < out; ++i) {
    // Formed in 64 bits because a position times a size can pass the range of int.
    const long long begin = static_cast<long long>(i) * in;
    const long long end = begin + in;
    for (long long s = begin / out; s < in && s * out < end; ++s) {
      const long long overlap = std::min(end, (s + 1) * out) - std::max(begin, s * out);
      if (overlap > 0) axis.taps.push_back({static_cast<int>(s), static_cast<int>(overlap)});
    }
    // The end of this pixel's taps is also the start of the next one's, so operator[] can read
    // starts[i + 1] for the last pixel too.
    axis.starts.push_back(axis.taps.size());
  }
  return axis;
}

AxisTaps tapsIn256ths(int in, int out) {
  const AxisTaps exact = exactTaps(in, out);
  AxisTaps axis;
  axis.total = 256;
  for (int i = 0; i < out; ++i) {
    long long covered = 0;  // of `in`
    int boundary = 0;       // of 256
    for (const ScaleTap& tap : exact[i]) {
      covered += tap.weight;
      // 256 * covered / in to the nearest, halves up.
      const int next = static_cast<int>((512 * covered + in) / (2LL * in));
      // At width 1 each of the 320 exact weights is 1: the sums 2 and 3 both round to 2, so the
      // third tap gets nothing.
      if (next > boundary) axis.taps.push_back({tap.source, next - boundary});
      boundary = next;
    }
    axis.starts.push_back(axis.taps.size());
  }
  return axis;
}

void sharpScaleRgbPlain(const Picture& picture, int width, int height, std::uint8_t* rgb,
                        std::ptrdiff_t stride) {
  const RgbPalette colours = expandPalette(picture.palette);
  const AxisTaps columns = exactTaps(ScreenWidth, width);
  const AxisTaps rows = exactTaps(ScreenHeight, height);
  const std::uint64_t area =
      static_cast<std::uint64_t>(columns.total) * static_cast<std::uint64_t>(rows.total);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* line = rgb + y * stride;
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        std::uint64_t sum = 0;
        for (const ScaleTap& row : rows[y]) {
          for (const ScaleTap& column : columns[x]) {
            const std::uint8_t index = picture.pixels[row.source * ScreenWidth + column.source];
            sum += static_cast<std::uint64_t>(row.weight) *
                   static_cast<std::uint64_t>(column.weight) *
                   colours[3 * index + static_cast<std::size_t>(k)];
          }
        }
        // The only rounding: with an area of 64,000, a sum of 31,999 gives 0 and 32,000 gives 1.
        line[3 * x + k] = static_cast<std::uint8_t>((sum + area / 2) / area);
      }
    }
  }
}

void sharpScale32Plain(const std::uint8_t* pixels, const std::uint32_t* colours, int width,
                       int height, std::uint32_t* out, std::ptrdiff_t pitch) {
  const AxisTaps columns = tapsIn256ths(ScreenWidth, width);
  const AxisTaps rows = tapsIn256ths(ScreenHeight, height);
  const auto channel = [](std::uint32_t pixel, int k) { return (pixel >> (8 * k)) & 0xFF; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = 0;
      for (int k = 0; k < 4; ++k) {
        std::uint32_t down = 128;
        for (const ScaleTap& row : rows[y]) {
          std::uint32_t along = 128;
          for (const ScaleTap& column : columns[x]) {
            const std::uint8_t index = pixels[row.source * ScreenWidth + column.source];
            along += static_cast<std::uint32_t>(column.weight) * channel(colours[index], k);
          }
          // The row's mix drops to 8 bits before it is weighted; keeping the fraction would change
          // some results, and the fast form rounds here too.
          down += static_cast<std::uint32_t>(row.weight) * (along / 256);
        }
        pixel |= (down / 256) << (8 * k);
      }
      out[y * pitch + x] = pixel;
    }
  }
}

}  // namespace peldo
