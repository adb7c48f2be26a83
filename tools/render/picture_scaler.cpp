// The captures' nearest-neighbour enlargement.
#include "render/picture_scaler.h"

#include <vector>

#include "platform/display.h"

namespace peldo {

// Finds the source column for every output column once, then copies palette indices row by row, so
// no colours are mixed.
void scaleNearest(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                  std::ptrdiff_t stride) {
  std::vector<int> columns;
  for (int x = 0; x < width; ++x) columns.push_back((2 * x + 1) * ScreenWidth / (2 * width));
  for (int y = 0; y < height; ++y) {
    // The division truncates to a whole source row before the multiplication turns it into an
    // offset.
    const std::uint8_t* source = pixels + (2 * y + 1) * ScreenHeight / (2 * height) * ScreenWidth;
    std::uint8_t* row = out + y * stride;
    for (int x = 0; x < width; ++x) row[x] = source[columns[static_cast<std::size_t>(x)]];
  }
}

}  // namespace peldo
