// The screen: videoMemory, the PaletteDac and its ports, the DefaultPalette and the mode switch.
#pragma once

#include <cstdint>

namespace peldo {

inline constexpr int ScreenWidth = 320;
inline constexpr int ScreenHeight = 200;
inline constexpr int VisibleBytes = ScreenWidth * ScreenHeight;  // 64,000
inline constexpr int VideoWindowBytes = 65536;

// The 64 KiB video window: byte 320 * y + x is the palette index of pixel (x, y). Bytes 0 to
// 63,999 are shown; the rest exist and are never shown. Stores are plain byte stores.
alignas(64) extern std::uint8_t videoMemory[VideoWindowBytes];

inline constexpr std::uint16_t DacIndexPort = 0x3C8;
inline constexpr std::uint16_t DacDataPort = 0x3C9;

// The palette hardware: 256 entries of red, green and blue, 6 bits each, written through the
// index port (selects an entry, starting at its red component) and the data port (sets the next
// component; after blue the entry advances, 255 wrapping to 0).
struct PaletteDacState {
  std::uint8_t entries[256][3];
  std::uint8_t writeIndex;
  std::uint8_t writeComponent;
};
extern PaletteDacState PaletteDac;

// An OUT to one of the two palette ports. A few operations; never presents anything.
inline void writePort(std::uint16_t port, std::uint8_t value) {
  if (port == DacIndexPort) {
    PaletteDac.writeIndex = value;
    PaletteDac.writeComponent = 0;
  } else if (port == DacDataPort) {
    PaletteDac.entries[PaletteDac.writeIndex][PaletteDac.writeComponent] = value & 63;
    if (++PaletteDac.writeComponent == 3) {
      PaletteDac.writeComponent = 0;
      ++PaletteDac.writeIndex;
    }
  }
}

// The standard VGA palette of the 256-colour mode, which the mode switch loads.
extern const std::uint8_t (&DefaultPalette)[256][3];

// Switches to 320 x 200 with 256 colours and resets the console; a host that cannot show the
// mode is the fatal error "Illegal function call". A second call changes nothing.
void setGraphicsMode();
// Puts the display back into the start-up mode; nothing visible happens when it is there already.
void restoreStartupMode();

// Back to the state of program start: video window and palette zero.
void resetDisplay();

}  // namespace peldo
