// Colour expansion and the two scalers of the captures.
#include "render/picture_scaler.h"

#include <algorithm>
#include <cstring>

#include "platform/present_convert.h"

namespace peldo {

RgbPalette expandPalette(const std::uint8_t (*palette)[3]) {
  RgbPalette rgb{};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = sixToEightBits(palette[i][c] & 63);
  }
  return rgb;
}

// Output pixel i covers [i * in, (i + 1) * in) and source pixel s covers [s * out, (s + 1) * out),
// both in units of 1 / out source pixels, so every overlap is a whole number and the weights of
// one output pixel add up to `in`.
void SharpScaler::buildSpans(int in, int out, std::vector<Span>& spans, std::vector<Tap>& taps) {
  spans.clear();
  taps.clear();
  for (int i = 0; i < out; ++i) {
    const long begin = static_cast<long>(i) * in;
    const long end = begin + in;
    Span span{static_cast<int>(taps.size()), 0};
    for (long s = begin / out; s < in && s * out < end; ++s) {
      const long overlap = std::min(end, (s + 1) * out) - std::max(begin, s * out);
      if (overlap <= 0) continue;
      taps.push_back(Tap{static_cast<int>(s), static_cast<int>(overlap)});
      ++span.count;
    }
    spans.push_back(span);
  }
}

SharpScaler::SharpScaler(int width, int height) : width_(width), height_(height) {
  buildSpans(ScreenWidth, width, columnSpans_, columnTaps_);
  buildSpans(ScreenHeight, height, rowSpans_, rowTaps_);
  rowSums_.resize(static_cast<std::size_t>(ScreenHeight) * width * 3);
  plainRows_.resize(static_cast<std::size_t>(ScreenHeight) * width * 3);
}

void SharpScaler::scale(const Picture& picture, std::uint8_t* rgb, std::ptrdiff_t stride) {
  const RgbPalette colours = expandPalette(picture.palette);
  const std::size_t rowValues = static_cast<std::size_t>(width_) * 3;
  // The sums stay exact integers: at most 255 x 320 x 200 before the one division.
  constexpr std::uint32_t Area = static_cast<std::uint32_t>(ScreenWidth) * ScreenHeight;
  for (int sy = 0; sy < ScreenHeight; ++sy) {
    const std::uint8_t* source = picture.pixels + sy * ScreenWidth;
    std::uint32_t* sums = rowSums_.data() + sy * rowValues;
    std::uint8_t* plain = plainRows_.data() + sy * rowValues;
    for (int x = 0; x < width_; ++x) {
      const Span span = columnSpans_[x];
      std::uint32_t r = 0, g = 0, b = 0;
      for (int t = 0; t < span.count; ++t) {
        const Tap tap = columnTaps_[span.first + t];
        const std::uint8_t* c = &colours[3 * source[tap.source]];
        r += c[0] * static_cast<std::uint32_t>(tap.weight);
        g += c[1] * static_cast<std::uint32_t>(tap.weight);
        b += c[2] * static_cast<std::uint32_t>(tap.weight);
      }
      sums[3 * x] = r;
      sums[3 * x + 1] = g;
      sums[3 * x + 2] = b;
      // An output row inside one source row has the weight 200 on it alone: the same rounding
      // as the general case below, (v * 200 + 32,000) / 64,000.
      plain[3 * x] = static_cast<std::uint8_t>((r + ScreenWidth / 2) / ScreenWidth);
      plain[3 * x + 1] = static_cast<std::uint8_t>((g + ScreenWidth / 2) / ScreenWidth);
      plain[3 * x + 2] = static_cast<std::uint8_t>((b + ScreenWidth / 2) / ScreenWidth);
    }
  }
  for (int y = 0; y < height_; ++y) {
    const Span span = rowSpans_[y];
    std::uint8_t* out = rgb + y * stride;
    if (span.count == 1) {
      std::memcpy(out, plainRows_.data() + rowTaps_[span.first].source * rowValues, rowValues);
      continue;
    }
    for (std::size_t v = 0; v < rowValues; ++v) {
      std::uint32_t sum = 0;
      for (int t = 0; t < span.count; ++t) {
        const Tap tap = rowTaps_[span.first + t];
        sum += rowSums_[tap.source * rowValues + v] * static_cast<std::uint32_t>(tap.weight);
      }
      out[v] = static_cast<std::uint8_t>((sum + Area / 2) / Area);
    }
  }
}

void scaleNearest(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                  std::ptrdiff_t stride) {
  std::vector<int> columns(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) columns[x] = (2 * x + 1) * ScreenWidth / (2 * width);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = pixels + (2 * y + 1) * ScreenHeight / (2 * height) * ScreenWidth;
    std::uint8_t* row = out + y * stride;
    for (int x = 0; x < width; ++x) row[x] = source[columns[x]];
  }
}

}  // namespace peldo
