// The captures' nearest-neighbour enlargement of palette indices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peldo {

// Scales the picture's palette indices to width x height by nearest neighbour (each output pixel
// takes the source pixel under its centre), so that every output pixel is a palette index. The
// sharp scaling of colours is the platform's (platform/sharp_scaling.h).
void scaleNearest(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                  std::ptrdiff_t stride);

}  // namespace peldo
