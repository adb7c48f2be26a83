// The 8 x 8 font in the layout of code page 437: 256 glyphs, top row first, leftmost pixel in
// the most significant bit.
#pragma once

#include <cstdint>

namespace peldo {

extern const std::uint8_t Font8x8[256][8];

}  // namespace peldo
