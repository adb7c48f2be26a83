// The screen: the video window, the palette hardware, the default palette and the mode switch.
#include "platform/display.h"

#include <cstring>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/run_state.h"

namespace peldo {

alignas(64) std::uint8_t videoMemory[VideoWindowBytes];
PaletteDacState PaletteDac;

namespace {

constexpr std::uint32_t SetModeAddress = 0x1000'0037;

// A C array wrapped so that it can be built at compile time.
struct PaletteTable {
  std::uint8_t e[256][3];
};

constexpr void setEntry(PaletteTable& p, int i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  p.e[i][0] = r;
  p.e[i][1] = g;
  p.e[i][2] = b;
}

// The VGA's 256-colour default palette: the sixteen classic colours, sixteen greys, nine rings of
// 24 hues at three intensities and three saturations, and eight blacks.
constexpr PaletteTable makeDefaultPalette() {
  PaletteTable p{};
  constexpr std::uint8_t classic[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                           {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                           {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                           {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 16; ++i) setEntry(p, i, classic[i][0], classic[i][1], classic[i][2]);
  constexpr std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) setEntry(p, 16 + i, greys[i], greys[i], greys[i]);
  constexpr std::uint8_t levels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  for (int ring = 0; ring < 9; ++ring) {
    const auto& L = levels[ring];
    for (int s = 0; s < 6; ++s) {
      for (int j = 0; j < 4; ++j) {
        const int i = 32 + 24 * ring + 4 * s + j;
        switch (s) {
          case 0: setEntry(p, i, L[j], L[0], L[4]); break;       // blue towards magenta
          case 1: setEntry(p, i, L[4], L[0], L[4 - j]); break;   // towards red
          case 2: setEntry(p, i, L[4], L[j], L[0]); break;       // towards yellow
          case 3: setEntry(p, i, L[4 - j], L[4], L[0]); break;   // towards green
          case 4: setEntry(p, i, L[0], L[4], L[j]); break;       // towards cyan
          default: setEntry(p, i, L[0], L[4 - j], L[4]); break;  // back towards blue
        }
      }
    }
  }
  return p;  // 248 to 255 stay black
}

constexpr PaletteTable DefaultPaletteTable = makeDefaultPalette();

}  // namespace

const std::uint8_t (&DefaultPalette)[256][3] = DefaultPaletteTable.e;

void setGraphicsMode() {
  if (runState.graphicsModeActive) return;
  if (!host().openDisplay()) fatalError(IllegalFunctionCall, SetModeAddress);
  runState.graphicsModeActive = true;
  std::memset(videoMemory, 0, sizeof videoMemory);
  std::memcpy(PaletteDac.entries, DefaultPalette, sizeof PaletteDac.entries);
  PaletteDac.writeIndex = 0;
  PaletteDac.writeComponent = 0;
  resetConsoleCursor();
}

void restoreStartupMode() {
  runState.graphicsModeActive = false;
  host().restoreStartupMode();
}

void resetDisplay() {
  std::memset(videoMemory, 0, sizeof videoMemory);
  std::memset(&PaletteDac, 0, sizeof PaletteDac);
}

}  // namespace peldo
