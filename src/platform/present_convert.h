// A presented picture as 32-bit colour: the one conversion every host that shows pixels uses.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "platform/simd_level.h"

namespace peldo {

// A 6-bit palette component (0 to 63) as an 8-bit intensity, to the nearest: 63 gives 255.
constexpr std::uint8_t sixToEightBits(std::uint8_t component) {
  return static_cast<std::uint8_t>((component * 255 + 31) / 63);
}

// The 320 x 200 picture as XRGB8888 words (0x00RRGGBB), row after row, into `out` (64,000
// words), in the form of `level` (capped at the best level of the processor), or of the level in
// use. Palette components above 63 count only their low 6 bits, as the palette hardware does.
void convertPictureAt(SimdLevel level, const Picture& picture, std::uint32_t* out);
void convertPicture(const Picture& picture, std::uint32_t* out);

}  // namespace peldo
