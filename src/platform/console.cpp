// The text console: characters drawn from the 8 x 8 font into videoMemory, the cursor, the fit
// rule, new lines and scrolling, and text sent to standard output when it is not the console.
#include "platform/console.h"

#include <array>
#include <cstring>

#include "platform/display.h"
#include "platform/font.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/run_state.h"

namespace peldo {

TextConsoleState TextConsole;

namespace {

constexpr std::uint32_t SetForegroundAddress = 0x1000'00A3;
constexpr std::uint32_t MoveCursorAddress = 0x1000'00C1;
constexpr int CellPixels = 8;

// Each glyph row expanded to eight bytes, 0xFF where the pixel is set, in memory order, so that a
// character row is one AND with the colour and one 8-byte store.
std::array<std::uint64_t, 256> makeRowMasks() {
  std::array<std::uint64_t, 256> masks{};
  for (int bits = 0; bits < 256; ++bits) {
    std::uint8_t bytes[8];
    for (int x = 0; x < 8; ++x) bytes[x] = (bits & (0x80 >> x)) ? 0xFF : 0x00;
    std::memcpy(&masks[static_cast<std::size_t>(bits)], bytes, 8);
  }
  return masks;
}
const std::array<std::uint64_t, 256> RowMasks = makeRowMasks();

void drawCharacter(std::uint8_t code) {
  const std::uint64_t colour = 0x0101010101010101ULL * TextConsole.foreground;
  std::uint8_t* cell = videoMemory + ScreenWidth * CellPixels * (TextConsole.cursorRow - 1) +
                       CellPixels * (TextConsole.cursorColumn - 1);
  for (int row = 0; row < CellPixels; ++row) {
    const std::uint64_t pixels = RowMasks[Font8x8[code][row]] & colour;
    std::memcpy(cell + ScreenWidth * row, &pixels, 8);
  }
}

// Rows 1 to 24 move up by one; row 25 lies below the text window and never moves.
void scrollWindow() {
  constexpr int rowBytes = ScreenWidth * CellPixels;
  std::memmove(videoMemory, videoMemory + rowBytes, rowBytes * (WindowBottomRow - 1));
  std::memset(videoMemory + rowBytes * (WindowBottomRow - 1), 0, rowBytes);
}

void newLine() {
  if (!runState.stdoutIsConsole) {
    host().writeStdout("\r\n");
    runState.outputColumn = 1;
    return;
  }
  TextConsole.cursorColumn = 1;
  if (TextConsole.cursorRow >= WindowBottomRow) {
    scrollWindow();
    TextConsole.cursorRow = WindowBottomRow;
  } else {
    ++TextConsole.cursorRow;
  }
}

}  // namespace

void clearScreen() {
  std::memset(videoMemory, 0, VisibleBytes);
  TextConsole.cursorRow = WindowTopRow;
  TextConsole.cursorColumn = 1;
}

void setForeground(std::int16_t colour) {
  if (colour < 0 || colour > 255) fatalError(IllegalFunctionCall, SetForegroundAddress);
  TextConsole.foreground = static_cast<std::uint8_t>(colour);
}

void moveCursor(std::int16_t row, std::int16_t column) {
  if (row < 1 || row > ConsoleLastRow || column < 1 || column > ConsoleColumns) {
    fatalError(IllegalFunctionCall, MoveCursorAddress);
  }
  TextConsole.cursorRow = row;
  TextConsole.cursorColumn = column;
}

void printText(std::string_view text) {
  const auto n = static_cast<std::int32_t>(text.size());
  if (!runState.stdoutIsConsole) {
    // Only the fit rule and printLine end a line here, so a long text stays on one line.
    std::int16_t& column = runState.outputColumn;
    if (n > ConsoleColumns + 1 - column && column != 1) newLine();
    host().writeStdout(text);
    column = static_cast<std::int16_t>(column + n);
    return;
  }
  if (n > ConsoleColumns + 1 - TextConsole.cursorColumn && TextConsole.cursorColumn != 1) newLine();
  for (const char c : text) {
    if (TextConsole.cursorColumn == ConsoleColumns + 1) newLine();
    drawCharacter(static_cast<std::uint8_t>(c));
    ++TextConsole.cursorColumn;
  }
}

void printLine(std::string_view text) {
  printText(text);
  newLine();
}

void resetConsoleCursor() {
  TextConsole.cursorRow = 1;
  TextConsole.cursorColumn = 1;
  TextConsole.foreground = 15;
}

void resetConsole() {
  TextConsole = TextConsoleState{};
  resetConsoleCursor();
}

}  // namespace peldo
