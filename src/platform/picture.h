// A picture as a presentation shows it, and the copy of one that hosts and captures keep.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/display.h"

namespace peldo {

// What a presentation shows: the 64,000 visible bytes of videoMemory, the 256 palette entries of
// 6-bit components (red, green, blue), and the content time of the refresh being shown.
struct Picture {
  const std::uint8_t* pixels;
  const std::uint8_t (*palette)[3];
  ClockTime time;
};

// A copy of a presented picture, kept after the run has drawn over videoMemory and the palette:
// the picture a host is still to show or shows now, a picture a capture writes later.
struct StoredPicture {
  std::array<std::uint8_t, VisibleBytes> pixels{};
  std::uint8_t palette[256][3] = {};
  ClockTime time = 0;

  void store(const Picture& picture) {
    std::memcpy(pixels.data(), picture.pixels, VisibleBytes);
    std::memcpy(palette, picture.palette, sizeof palette);
    time = picture.time;
  }
  Picture view() const { return Picture{pixels.data(), palette, time}; }

  // Whether it shows what `other` shows: the same pixels in the same colours, whenever each was
  // presented.
  bool showsSameAs(const Picture& other) const {
    return std::memcmp(pixels.data(), other.pixels, VisibleBytes) == 0 &&
           std::memcmp(palette, other.palette, sizeof palette) == 0;
  }
  bool showsSameAs(const StoredPicture& other) const { return showsSameAs(other.view()); }
};

}  // namespace peldo
