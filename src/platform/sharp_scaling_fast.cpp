// The fast forms of the sharp-scaling rule.
#include "platform/sharp_scaling_fast.h"

#include <algorithm>
#include <cstring>

#include "platform/display.h"
#include "platform/present_convert.h"

namespace peldo {

namespace {

// The mix of any number of 32-bit pixels whose weights add up to 256, channel by channel: two
// channels a word, each sum at most 255 * 256 + 128, so no channel reaches into the next.
// `pixel(source)` gives the pixel of a tap's source.
template <typename PixelOf>
std::uint32_t mixPixels(std::span<const ScaleTap> taps, PixelOf pixel) {
  // Each word starts with 128 in both of its 16-bit halves, the rounding term for the division by
  // 256 that the shifts and masks below perform.
  std::uint32_t low = 0x00800080u;
  std::uint32_t high = 0x00800080u;
  for (const ScaleTap& tap : taps) {
    const std::uint32_t p = pixel(tap.source);
    const auto w = static_cast<std::uint32_t>(tap.weight);
    low += (p & 0x00FF00FFu) * w;
    high += ((p >> 8) & 0x00FF00FFu) * w;
  }
  // Each result is the upper byte of its 16-bit half. Those of low move down to channels 0 and 2,
  // while those of high already stand at channels 1 and 3.
  return ((low >> 8) & 0x00FF00FFu) | (high & 0xFF00FF00u);
}

}  // namespace

// Both sizes must be at least 1, as exactTaps requires. The two buffers hold one value per
// component for all 200 source rows at the output width, 384,000 values at width 640.
SharpScaler::SharpScaler(int width, int height)
    : width_(width),
      height_(height),
      columns_(exactTaps(ScreenWidth, width)),
      rows_(exactTaps(ScreenHeight, height)) {
  rowSums_.resize(static_cast<std::size_t>(ScreenHeight) * static_cast<std::size_t>(width) * 3);
  plainRows_.resize(rowSums_.size());
}

// Scales across first, once for each source row, then mixes those rows down, so output rows that
// share a source row do not repeat the work across. No fraction is lost between the passes, which
// keeps the result equal to sharpScaleRgbPlain.
void SharpScaler::scale(const Picture& picture, std::uint8_t* rgb, std::ptrdiff_t stride) {
  const RgbPalette colours = expandPalette(picture.palette);
  const std::size_t rowValues = static_cast<std::size_t>(width_) * 3;
  // The sums stay exact integers: at most 255 x 320 x 200 before the one division.
  const auto across = static_cast<std::uint32_t>(columns_.total);
  // The largest sum, 16,320,000, plus half the area still fits in 32 bits.
  const std::uint32_t area = across * static_cast<std::uint32_t>(rows_.total);
  for (int sy = 0; sy < ScreenHeight; ++sy) {
    const std::uint8_t* source = picture.pixels + sy * ScreenWidth;
    std::uint32_t* sums = rowSums_.data() + static_cast<std::size_t>(sy) * rowValues;
    std::uint8_t* plain = plainRows_.data() + static_cast<std::size_t>(sy) * rowValues;
    for (int x = 0; x < width_; ++x) {
      std::uint32_t r = 0, g = 0, b = 0;
      for (const ScaleTap& tap : columns_[x]) {
        const std::uint8_t* c = &colours[3 * source[tap.source]];
        const auto w = static_cast<std::uint32_t>(tap.weight);
        r += c[0] * w;
        g += c[1] * w;
        b += c[2] * w;
      }
      sums[3 * x] = r;
      sums[3 * x + 1] = g;
      sums[3 * x + 2] = b;
      // An output row inside one source row has the whole row weight on it alone: the same
      // rounding as the general case below, (v * 200 + 32,000) / 64,000.
      plain[3 * x] = static_cast<std::uint8_t>((r + across / 2) / across);
      plain[3 * x + 1] = static_cast<std::uint8_t>((g + across / 2) / across);
      plain[3 * x + 2] = static_cast<std::uint8_t>((b + across / 2) / across);
    }
  }
  for (int y = 0; y < height_; ++y) {
    const std::span<const ScaleTap> taps = rows_[y];
    std::uint8_t* out = rgb + y * stride;
    // At height 300, output rows 0 and 2 each lie inside one source row and are copied, while row
    // 1 takes 100 from each of source rows 0 and 1 and goes through the sums.
    if (taps.size() == 1) {
      const auto source = static_cast<std::size_t>(taps[0].source);
      std::memcpy(out, plainRows_.data() + source * rowValues, rowValues);
      continue;
    }
    for (std::size_t v = 0; v < rowValues; ++v) {
      std::uint32_t sum = 0;
      for (const ScaleTap& tap : taps) {
        sum += rowSums_[static_cast<std::size_t>(tap.source) * rowValues + v] *
               static_cast<std::uint32_t>(tap.weight);
      }
      out[v] = static_cast<std::uint8_t>((sum + area / 2) / area);
    }
  }
}

// Reduces each output pixel to its first source and the weight of the neighbour after it; the
// first one's weight is the rest of 256. An empty result tells scale to use the general mix for
// the whole axis. Width 240 fits in pairs, but at width 200 output pixel 1 has three taps,
// weighing 64, 160 and 32.
std::vector<SharpScaler32::Pair> SharpScaler32::pairsOf(const AxisTaps& axis) {
  std::vector<Pair> pairs;
  for (int i = 0; i < axis.size(); ++i) {
    const std::span<const ScaleTap> taps = axis[i];
    if (taps.size() > 2) return {};
    // Two taps are neighbours: an output pixel covers one stretch of the source.
    const int weight = taps.size() == 2 ? taps[1].weight : 0;
    pairs.push_back(
        {static_cast<std::uint16_t>(taps[0].source), static_cast<std::uint16_t>(weight)});
  }
  return pairs;
}

void SharpScaler32::resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The tables depend on the size alone, so a repeated call with the same size costs nothing.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  columns_ = tapsIn256ths(ScreenWidth, width);
  rows_ = tapsIn256ths(ScreenHeight, height);
  columnPairs_ = pairsOf(columns_);
  rowPairs_ = pairsOf(rows_);
  scaledRows_.assign(static_cast<std::size_t>(width) * ScreenHeight, 0);
  rowUsed_.assign(ScreenHeight, false);
  // Marks what the pass down will read; scale neither fills nor reads a row left unmarked.
  for (const ScaleTap& tap : rows_.taps) rowUsed_[static_cast<std::size_t>(tap.source)] = true;
}

// Uses the tables of the last resize. Mixes across into scaledRows_, rounding to 8 bits a channel,
// and then down into the output, the order and rounding of sharpScale32Plain. Each axis chooses
// between pairs and the general mix on its own.
void SharpScaler32::scale(const std::uint8_t* pixels, const std::uint32_t* colours,
                          std::uint32_t* out, std::ptrdiff_t pitch) {
  const auto width = static_cast<std::size_t>(width_);
  for (int y = 0; y < ScreenHeight; ++y) {
    if (!rowUsed_[static_cast<std::size_t>(y)]) continue;
    const std::uint8_t* source = pixels + y * ScreenWidth;
    std::uint32_t* scaled = scaledRows_.data() + static_cast<std::size_t>(y) * width;
    if (columnPairs_.empty()) {
      const auto colourAt = [&](int x) { return colours[source[x]]; };
      for (std::size_t x = 0; x < width; ++x) {
        scaled[x] = mixPixels(columns_[static_cast<int>(x)], colourAt);
      }
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const Pair pair = columnPairs_[x];
      const std::uint32_t left = colours[source[pair.source]];
      // A weight of 0 must not touch the neighbour: at width 640 the last output pixel has source
      // 319, and there is no pixel 320 in the row.
      scaled[x] = pair.weight == 0
                      ? left
                      : blendPixels(left, colours[source[pair.source + 1]], pair.weight);
    }
  }
  for (int y = 0; y < height_; ++y) {
    std::uint32_t* line = out + y * pitch;
    if (rowPairs_.empty()) {
      const std::span<const ScaleTap> taps = rows_[y];
      for (std::size_t x = 0; x < width; ++x) {
        const auto scaledAt = [&](int row) {
          return scaledRows_[static_cast<std::size_t>(row) * width + x];
        };
        line[x] = mixPixels(taps, scaledAt);
      }
      continue;
    }
    const Pair pair = rowPairs_[static_cast<std::size_t>(y)];
    const std::uint32_t* upper = scaledRows_.data() + pair.source * width;
    // Here too the next row is left alone, since source row 199 has none below it. At whole
    // multiples of the height every output row takes this copy.
    if (pair.weight == 0) {
      std::memcpy(line, upper, width * sizeof(std::uint32_t));
      continue;
    }
    const std::uint32_t* lower = upper + width;
    // At height 300, output row 1 blends rows 0 and 1 with a weight of 128 for the lower.
    for (std::size_t x = 0; x < width; ++x) line[x] = blendPixels(upper[x], lower[x], pair.weight);
  }
}

}  // namespace peldo
