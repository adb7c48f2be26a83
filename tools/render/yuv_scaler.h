// Pictures to the Y, Cb and Cr planes of an H.264 frame: the palette converted once, then the
// sharp-scaling rule on the converted values, with 4:2:0 or 4:4:4 chroma.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture.h"
#include "platform/sharp_scaling.h"

namespace peldo {

// The rule. Each palette entry's colour (its 6-bit components expanded to 8 bits as everywhere)
// is taken to BT.709 in limited range, Y = 16 + 219 * Y' / 255 and Cb, Cr = 128 + 224 * (B - Y')
// / 1.8556 / 255 and 128 + 224 * (R - Y') / 1.5748 / 255 with Y' = 0.2126 R + 0.7152 G + 0.0722
// B, and kept in 4096ths, rounded to nearest (halves to even). An output pixel's value is then the
// sharp-scaling rule's average of the area it covers (platform/sharp_scaling.h, the exact
// weights) of those values, and a 4:2:0 chroma sample the average of the four output pixels it
// stands for; each rounded once to a whole number, to nearest with halves to even.

// A palette's colours in 4096ths of the three components (Y, Cb, Cr).
struct YuvPalette {
  std::array<std::array<std::int32_t, 256>, 3> values;
};
YuvPalette yuvPaletteOf(const Picture& picture);

// The three planes of one output frame.
struct YuvPlanes {
  std::uint8_t* data[3];
  std::ptrdiff_t stride[3];
};

// The plain form: every output value straight from the rule. The chroma planes are (width + 1) / 2
// by (height + 1) / 2 when `subsampled` (even sizes only), else full size.
void yuvScalePlain(const Picture& picture, int width, int height, bool subsampled,
                   const YuvPlanes& out);

// The fast form for one output size, byte for byte the plain form: an output value inside one
// source pixel (almost all of them at the usual sizes) is that palette entry's value, looked up
// and replicated; only the rows and columns that straddle source pixels are averaged.
class YuvScaler {
 public:
  YuvScaler(int width, int height, bool subsampled);
  void scale(const Picture& picture, const YuvPlanes& out);

 private:
  // One component's sums over the column taps of every output column for one source row, made
  // only for the source rows that a blended output value reads, and the rule's sum at (x, y).
  void fillColumnSums(const Picture& picture, int component, int sourceRow);
  // Adds the rule's sums of output row y (before the division) to `sums`.
  void addRowSums(int y, std::int64_t* sums);
  void scalePlane(const Picture& picture, int component, std::uint8_t* out, std::ptrdiff_t stride);
  void scaleSubsampledPlane(const Picture& picture, int component, std::uint8_t* out,
                            std::ptrdiff_t stride);

  int width_;
  int height_;
  bool subsampled_;
  AxisTaps columns_, rows_;
  std::vector<int> singleColumn_;  // the one source column of each output column, or -1
  std::vector<int> singleRow_;     // the one source row of each output row, or -1
  // Whether output column x lies inside the same one source column as the one before (for chroma
  // column x: its two output columns and the two before), so that a blended row's value there is
  // the one before it.
  std::vector<std::uint8_t> sameAsLeft_, chromaSameAsLeft_;
  bool wholeColumns_ = true;        // every output column lies inside one source column
  bool wholeChromaColumns_ = true;  // every pair of output columns lies inside one
  double denominator_ = 0;          // the taps' totals times 4096
  YuvPalette palette_{};
  std::array<std::array<std::uint8_t, 256>, 3> rounded_{};  // each entry's value, rounded
  std::vector<std::int32_t> columnSums_;                    // 200 rows of width sums
  std::vector<int> columnSumsFor_;     // which (component, frame) each row's sums hold
  std::vector<std::int64_t> rowSums_;  // one or two output rows' sums
  int frame_ = 0;
};

}  // namespace peldo
