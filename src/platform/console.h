// The 40 x 25 text console drawn into videoMemory in 8 x 8 character cells.
#pragma once

#include <cstdint>
#include <string_view>

namespace peldo {

inline constexpr std::int16_t ConsoleColumns = 40;
inline constexpr std::int16_t ConsoleLastRow = 25;
inline constexpr std::int16_t WindowTopRow = 1;
inline constexpr std::int16_t WindowBottomRow = 24;

struct TextConsoleState {
  std::int16_t cursorRow;     // 1 to 25
  std::int16_t cursorColumn;  // 1 to 41; 41 stands behind the last cell of a full row
  std::uint8_t foreground;    // the palette index characters are drawn in
};
extern TextConsoleState TextConsole;

void clearScreen();
void setForeground(std::int16_t colour);
void moveCursor(std::int16_t row, std::int16_t column);
void printText(std::string_view text);
void printLine(std::string_view text);

// Puts the cursor at row 1, column 1 with foreground 15 (the mode switch's console reset).
void resetConsoleCursor();
// Back to the state of program start.
void resetConsole();

}  // namespace peldo
