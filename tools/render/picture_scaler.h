// The captures' pictures in 8-bit colours, and their enlargements: sharp area scaling and
// nearest-neighbour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/display.h"
#include "platform/picture.h"

namespace peldo {

// The 256 palette entries as 8-bit red, green, blue.
using RgbPalette = std::array<std::uint8_t, 768>;
RgbPalette expandPalette(const std::uint8_t (*palette)[3]);

// Scales the 320 x 200 picture to width x height RGB with sharp pixels: each output pixel is the
// average of the picture over the area it covers, as if the picture had been enlarged by whole
// numbers with nearest-neighbour and then reduced by area. Sizes that are whole multiples (1600 x
// 1200 is 5 x 6) therefore give plain pixel replication, and others blend only the one row or
// column of output pixels that straddles two source pixels.
class SharpScaler {
 public:
  SharpScaler(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Writes height rows of width RGB triples, `stride` bytes apart.
  void scale(const Picture& picture, std::uint8_t* rgb, std::ptrdiff_t stride);

 private:
  struct Tap {
    int source;
    int weight;
  };
  struct Span {
    int first;  // index into taps_
    int count;
  };
  static void buildSpans(int in, int out, std::vector<Span>& spans, std::vector<Tap>& taps);

  int width_;
  int height_;
  std::vector<Span> columnSpans_, rowSpans_;
  std::vector<Tap> columnTaps_, rowTaps_;
  std::vector<std::uint32_t> rowSums_;   // 200 rows of width x 3 column-weighted sums
  std::vector<std::uint8_t> plainRows_;  // 200 rows of width x 3, for output rows of one source row
};

// Scales the picture's palette indices to width x height by nearest neighbour (each output pixel
// takes the source pixel under its centre), so that every output pixel is a palette index.
void scaleNearest(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                  std::ptrdiff_t stride);

}  // namespace peldo
