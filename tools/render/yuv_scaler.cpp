// Pictures to H.264's Y, Cb and Cr planes: the plain rule and the fast form that replicates.
#include "render/yuv_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/display.h"
#include "platform/numbers.h"
#include "platform/present_convert.h"

namespace peldo {

namespace {

// A sum of weighted values over its denominator, rounded to nearest with halves to even. Both
// are whole numbers below 2^53, so the quotient in double is within far less than the smallest
// distance a non-tie can have from a half: rounding it in double (halves to even) rounds it exactly
// as the rational would be.
std::uint8_t roundedQuotient(std::int64_t sum, double denominator) {
  // An average of palette values stays between 16 and 240, so the cast cannot wrap. Ties go to the
  // even number: 100.5 gives 100 and 101.5 gives 102.
  return static_cast<std::uint8_t>(roundHalfEven(static_cast<double>(sum) / denominator));
}

}  // namespace

YuvPalette yuvPaletteOf(const Picture& picture) {
  const RgbPalette rgb = expandPalette(picture.palette);
  YuvPalette palette;
  for (std::size_t i = 0; i < 256; ++i) {
    const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // White (255, 255, 255) has luma 255 and gives Y = 235, stored as 962560, with both chroma
    // values at 128. Pure blue has luma 18.411, so Cb = 128 + 224 * 0.5 = 240, the top of the
    // range.
    const double values[3] = {16 + 219 * luma / 255, 128 + 224 * (b - luma) / 1.8556 / 255,
                              128 + 224 * (r - luma) / 1.5748 / 255};
    for (std::size_t c = 0; c < 3; ++c) {
      palette.values[c][i] = static_cast<std::int32_t>(std::nearbyint(values[c] * 4096));
    }
  }
  return palette;
}

void yuvScalePlain(const Picture& picture, int width, int height, bool subsampled,
                   const YuvPlanes& out) {
  const YuvPalette palette = yuvPaletteOf(picture);
  const AxisTaps columns = exactTaps(ScreenWidth, width);
  const AxisTaps rows = exactTaps(ScreenHeight, height);
  // Both totals and the 4096 of the palette values are divided out in one step. The cast comes
  // first so that the product is formed in double, not in int.
  const double denominator = static_cast<double>(columns.total) * rows.total * 4096;
  // The rule's sum for output pixel (x, y) of one component.
  auto sum = [&](int component, int y, int x) {
    std::int64_t total = 0;
    for (const ScaleTap row : rows[y]) {
      for (const ScaleTap column : columns[x]) {
        const std::uint8_t index = picture.pixels[row.source * ScreenWidth + column.source];
        total += std::int64_t{row.weight} * column.weight *
                 palette.values[static_cast<std::size_t>(component)][index];
      }
    }
    return total;
  };
  for (int component = 0; component < 3; ++component) {
    const bool half = subsampled && component > 0;
    const int planeWidth = half ? (width + 1) / 2 : width;
    const int planeHeight = half ? (height + 1) / 2 : height;
    for (int y = 0; y < planeHeight; ++y) {
      std::uint8_t* row = out.data[component] + y * out.stride[component];
      for (int x = 0; x < planeWidth; ++x) {
        if (!half) {
          row[x] = roundedQuotient(sum(component, y, x), denominator);
          continue;
        }
        // The four sums are added before any rounding. Pixels of 10.4, 10.4, 10.4 and 11.4 average
        // 10.65 and give 11; rounding each first would give 10, 10, 10 and 11, whose average
        // rounds to 10.
        const std::int64_t four = sum(component, 2 * y, 2 * x) + sum(component, 2 * y, 2 * x + 1) +
                                  sum(component, 2 * y + 1, 2 * x) +
                                  sum(component, 2 * y + 1, 2 * x + 1);
        row[x] = roundedQuotient(four, 4 * denominator);
      }
    }
  }
}

// Everything that depends only on the size is worked out once here, and scale() then reuses it for
// each picture. The columnSumsFor_ entries start at -1, a stamp no frame produces, so no row of
// sums counts as filled at first.
YuvScaler::YuvScaler(int width, int height, bool subsampled)
    : width_(width),
      height_(height),
      subsampled_(subsampled),
      columns_(exactTaps(ScreenWidth, width)),
      rows_(exactTaps(ScreenHeight, height)),
      singleColumn_(static_cast<std::size_t>(width), -1),
      singleRow_(static_cast<std::size_t>(height), -1),
      sameAsLeft_(static_cast<std::size_t>(width), 0),
      chromaSameAsLeft_(static_cast<std::size_t>(width / 2), 0),
      denominator_(static_cast<double>(columns_.total) * rows_.total * 4096),
      columnSums_(static_cast<std::size_t>(ScreenHeight) * static_cast<std::size_t>(width)),
      columnSumsFor_(ScreenHeight, -1),
      rowSums_(static_cast<std::size_t>(width)) {
  for (int x = 0; x < width; ++x) {
    if (columns_[x].size() == 1) {
      singleColumn_[static_cast<std::size_t>(x)] = columns_[x][0].source;
    } else {
      wholeColumns_ = false;
    }
  }
  for (int y = 0; y < height; ++y) {
    if (rows_[y].size() == 1) singleRow_[static_cast<std::size_t>(y)] = rows_[y][0].source;
  }
  auto single = [&](int x) { return singleColumn_[static_cast<std::size_t>(x)]; };
  for (int x = 1; x < width; ++x) {
    // Two straddling columns both hold -1 yet may differ in value, so equality alone is not
    // enough. At double width the sources run 0, 0, 1, 1 and the flags 0, 1, 0, 1. Column 0 keeps
    // 0, so no row reads a pixel to the left of its start.
    sameAsLeft_[static_cast<std::size_t>(x)] = single(x) >= 0 && single(x) == single(x - 1);
  }
  // Whether each chroma sample's two output columns lie inside one source column.
  for (int x = 0; x + 1 < width; x += 2) {
    // At three times the width the sources run 0, 0, 0, 1, 1, 1: the second pair spans sources 0
    // and 1, which clears wholeChromaColumns_ although wholeColumns_ stays true.
    const int left = single(x);
    if (left < 0 || left != single(x + 1)) {
      wholeChromaColumns_ = false;
    } else if (x > 0) {
      chromaSameAsLeft_[static_cast<std::size_t>(x / 2)] =
          left == single(x - 1) && left == single(x - 2);
    }
  }
}

void YuvScaler::fillColumnSums(const Picture& picture, int component, int sourceRow) {
  // All three components share one store of sums, so the stamp names both frame and component:
  // frame 1 uses 3, 4 and 5, frame 2 uses 6, 7 and 8. A row already filled for this pair is not
  // computed again.
  const int stamp = frame_ * 3 + component;
  int& made = columnSumsFor_[static_cast<std::size_t>(sourceRow)];
  if (made == stamp) return;
  made = stamp;
  const std::uint8_t* pixels = picture.pixels + sourceRow * ScreenWidth;
  const auto& values = palette_.values[static_cast<std::size_t>(component)];
  std::int32_t* sums =
      &columnSums_[static_cast<std::size_t>(sourceRow) * static_cast<std::size_t>(width_)];
  if (wholeColumns_) {
    for (int x = 0; x < width_; ++x) {
      // Multiplying by the total puts a single-source column on the same scale as a blended one,
      // so the same denominator serves both. The sums are 32-bit: with values up to 240 * 4096 =
      // 983040, the total may not exceed 2184.
      sums[x] = columns_.total * values[pixels[singleColumn_[static_cast<std::size_t>(x)]]];
    }
    return;
  }
  for (int x = 0; x < width_; ++x) {
    std::int32_t total = 0;
    for (const ScaleTap column : columns_[x])
      total += column.weight * values[pixels[column.source]];
    sums[x] = total;
  }
}

// The caller must first run fillColumnSums for the same component on each source row that y taps.
// Sums are added to what is there, so two output rows can accumulate in one buffer.
void YuvScaler::addRowSums(int y, std::int64_t* sums) {
  for (const ScaleTap row : rows_[y]) {
    const std::int32_t* source =
        &columnSums_[static_cast<std::size_t>(row.source) * static_cast<std::size_t>(width_)];
    for (int x = 0; x < width_; ++x) sums[x] += std::int64_t{row.weight} * source[x];
  }
}

void YuvScaler::scalePlane(const Picture& picture, int component, std::uint8_t* out,
                           std::ptrdiff_t stride) {
  const auto& rounded = rounded_[static_cast<std::size_t>(component)];
  int previousSource = -1;
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = out + y * stride;
    const int source = singleRow_[static_cast<std::size_t>(y)];
    // With row sources 0, 0, -1, 1, 1 the second and fifth rows are copies. The start value of -1
    // keeps row 0 from copying out of memory before the plane, and a blended row is never copied.
    if (source >= 0 && source == previousSource) {
      std::memcpy(row, row - stride, static_cast<std::size_t>(width_));
      continue;
    }
    previousSource = source;
    // With one source pixel the weights cancel against the totals, so the table entry equals what
    // the full division would give. Both directions must be whole: one straddling column sends
    // each uncopied row through the sums below.
    if (source >= 0 && wholeColumns_) {
      const std::uint8_t* pixels = picture.pixels + source * ScreenWidth;
      for (int x = 0; x < width_; ++x) {
        row[x] = rounded[pixels[singleColumn_[static_cast<std::size_t>(x)]]];
      }
      continue;
    }
    // A row that straddles source rows: each value is averaged once and replicated across
    // the output columns inside the same source column.
    for (const ScaleTap tap : rows_[y]) fillColumnSums(picture, component, tap.source);
    // The row taps are the same across the whole row, so columns inside one source column get
    // equal values even when rows are blended.
    for (int x = 0; x < width_; ++x) {
      if (sameAsLeft_[static_cast<std::size_t>(x)] != 0) {
        row[x] = row[x - 1];
        continue;
      }
      std::int64_t sum = 0;
      for (const ScaleTap tap : rows_[y]) {
        sum += std::int64_t{tap.weight} *
               columnSums_[static_cast<std::size_t>(tap.source) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(x)];
      }
      row[x] = roundedQuotient(sum, denominator_);
    }
  }
}

void YuvScaler::scaleSubsampledPlane(const Picture& picture, int component, std::uint8_t* out,
                                     std::ptrdiff_t stride) {
  const auto& rounded = rounded_[static_cast<std::size_t>(component)];
  const int planeWidth = width_ / 2, planeHeight = height_ / 2;
  for (int y = 0; y < planeHeight; ++y) {
    std::uint8_t* row = out + y * stride;
    // A chroma row stands for output rows 2y and 2y + 1. Row sources 0, 0, 0, 1 make the first
    // pair a plain lookup, while the second pair has to be averaged.
    const int top = singleRow_[static_cast<std::size_t>(2 * y)];
    const bool oneRow = top >= 0 && top == singleRow_[static_cast<std::size_t>(2 * y + 1)];
    if (oneRow && wholeChromaColumns_) {
      const std::uint8_t* pixels = picture.pixels + top * ScreenWidth;
      for (int x = 0; x < planeWidth; ++x) {
        row[x] = rounded[pixels[singleColumn_[static_cast<std::size_t>(2 * x)]]];
      }
      continue;
    }
    // The two output rows' sums, added, then each pair of columns.
    for (const ScaleTap tap : rows_[2 * y]) fillColumnSums(picture, component, tap.source);
    // The two rows may tap the same source row; the stamp makes the second fill return at once.
    for (const ScaleTap tap : rows_[2 * y + 1]) fillColumnSums(picture, component, tap.source);
    // addRowSums only adds, so the sums of the previous chroma row must be cleared first.
    std::fill(rowSums_.begin(), rowSums_.end(), 0);
    addRowSums(2 * y, rowSums_.data());
    addRowSums(2 * y + 1, rowSums_.data());
    for (int x = 0; x < planeWidth; ++x) {
      if (chromaSameAsLeft_[static_cast<std::size_t>(x)] != 0) {
        row[x] = row[x - 1];
        continue;
      }
      // The two rows are already added together, so these two entries hold all four pixels, hence
      // the division by four times the denominator, as in the plain form.
      row[x] = roundedQuotient(
          rowSums_[static_cast<std::size_t>(2 * x)] + rowSums_[static_cast<std::size_t>(2 * x + 1)],
          4 * denominator_);
    }
  }
}

// Calls change the stored sums, palette and tables, so one scaler cannot serve two threads at
// once. Advancing frame_ first makes the last picture's sums stale; without it, fillColumnSums
// would reuse them for the new picture.
void YuvScaler::scale(const Picture& picture, const YuvPlanes& out) {
  ++frame_;
  palette_ = yuvPaletteOf(picture);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < 256; ++i) {
      // Rounding once per entry here lets the whole-pixel paths do a lookup per pixel; 524288
      // becomes 128.
      rounded_[c][i] = roundedQuotient(palette_.values[c][i], 4096);
    }
  }
  for (int component = 0; component < 3; ++component) {
    if (subsampled_ && component > 0) {
      scaleSubsampledPlane(picture, component, out.data[component], out.stride[component]);
    } else {
      scalePlane(picture, component, out.data[component], out.stride[component]);
    }
  }
}

}  // namespace peldo
