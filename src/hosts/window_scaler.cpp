// The window's own picture scaler.
#include "hosts/window_scaler.h"

#include <algorithm>
#include <cstring>

#include "platform/display.h"

namespace peldo {

// Scales in two passes driven by tables that name, for each output column and row, a source
// position and the weight of its neighbour. resize() must come before scale(), as it builds these
// tables and sizes the buffer between the passes. scale() first widens the needed source rows into
// scaledRows_, looking up colours on the way, then copies or blends those rows into the output.
std::vector<SharpScaler32::Tap> SharpScaler32::taps(int in, int out) {
  std::vector<Tap> result(static_cast<std::size_t>(out));
  for (int x = 0; x < out; ++x) {
    Tap& tap = result[static_cast<std::size_t>(x)];
    if (out < in) {
      // Takes the source pixel under the centre: from 320 to 160, x = 1 gives 3 * 320 / 320 = 3.
      tap = {static_cast<std::uint16_t>((2LL * x + 1) * in / (2LL * out)), 0};
      continue;
    }
    // Measured in units of which a source pixel has `out` and an output pixel `in`, output
    // pixel x covers [x * in, x * in + in): all of it inside source pixel `first`, or the part
    // beyond the end of `first` inside the next one.
    const long long left = static_cast<long long>(x) * in;
    const int first = static_cast<int>(left / out);
    const long long beyond = left + in - static_cast<long long>(first + 1) * out;
    // From 320 to 800, x = 2 has left = 640, first = 0 and beyond = 160, so the weight is 128,
    // about half. The last output pixel ends exactly at the source's edge and gets weight 0.
    int weight = beyond <= 0 ? 0 : static_cast<int>((beyond * 256 + in / 2) / in);
    weight = std::min(weight, 255);
    tap = {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(weight)};
  }
  return result;
}

void SharpScaler32::resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  columns_ = taps(ScreenWidth, width);
  rows_ = taps(ScreenHeight, height);
  scaledRows_.assign(static_cast<std::size_t>(width) * ScreenHeight, 0);
  rowUsed_.assign(ScreenHeight, false);
  for (const Tap& row : rows_) {
    rowUsed_[row.source] = true;
    // Cannot pass the last row, whose weight is 0.
    if (row.weight != 0) rowUsed_[row.source + 1u] = true;
  }
}

void SharpScaler32::scale(const std::uint8_t* pixels, const std::uint32_t* colours,
                          std::uint32_t* out, std::ptrdiff_t pitch) {
  const std::size_t width = static_cast<std::size_t>(width_);
  for (int y = 0; y < ScreenHeight; ++y) {
    // Rows are skipped only when the output is lower than the picture.
    if (!rowUsed_[static_cast<std::size_t>(y)]) continue;
    const std::uint8_t* source = pixels + y * ScreenWidth;
    std::uint32_t* scaled = scaledRows_.data() + static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < width; ++x) {
      const Tap tap = columns_[x];
      const std::uint32_t left = colours[source[tap.source]];
      // Weight 0 also keeps the read of the next pixel inside the row.
      scaled[x] =
          tap.weight == 0 ? left : blendPixels(left, colours[source[tap.source + 1]], tap.weight);
    }
  }
  for (int y = 0; y < height_; ++y) {
    const Tap tap = rows_[static_cast<std::size_t>(y)];
    const std::uint32_t* upper = scaledRows_.data() + tap.source * width;
    std::uint32_t* line = out + y * pitch;
    if (tap.weight == 0) {
      std::memcpy(line, upper, width * sizeof(std::uint32_t));
      continue;
    }
    const std::uint32_t* lower = upper + width;
    for (std::size_t x = 0; x < width; ++x) line[x] = blendPixels(upper[x], lower[x], tap.weight);
  }
}

}  // namespace peldo
