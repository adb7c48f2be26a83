// A presented picture's colours in 8 bits: the palette as RGB, the picture as 32-bit words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/display.h"
#include "platform/picture.h"
#include "platform/simd_level.h"

namespace peldo {

// A 6-bit palette component (0 to 63) as an 8-bit intensity, to the nearest: 63 gives 255.
constexpr std::uint8_t sixToEightBits(std::uint8_t component) {
  return static_cast<std::uint8_t>((component * 255 + 31) / 63);
}

// The 256 palette entries as 8-bit red, green and blue, three bytes an entry. Components above 63
// count only their low 6 bits, as the palette hardware does.
using RgbPalette = std::array<std::uint8_t, 768>;
RgbPalette expandPalette(const std::uint8_t (*palette)[3]);

// The 320 x 200 picture as 32-bit words 0xFFRRGGBB (XRGB8888 with the X byte set, so ARGB8888
// too), row y starting at out + y * rowPitch (in words), in the form of `level` (capped at the
// best level of the processor) or of the level in use. Palette components above 63 count only
// their low 6 bits, as the palette hardware does.
void convertPictureAt(SimdLevel level, const Picture& picture, std::uint32_t* out,
                      std::ptrdiff_t rowPitch = ScreenWidth);
void convertPicture(const Picture& picture, std::uint32_t* out,
                    std::ptrdiff_t rowPitch = ScreenWidth);

}  // namespace peldo
