// The text console: the mode switch, drawing, the fit rule, new lines, scrolling, the palette
// ports and text sent to standard output.
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/display.h"
#include "platform/font.h"
#include "platform/run_state.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

// Each test starts from the base fixture's run state and then enters graphics mode, so it begins
// with a black screen and the cursor at (1, 1). Rows and columns count from 1; a cell is 8 by 8
// pixels on a screen 320 pixels wide, giving 40 columns and 25 rows.
class ConsoleTest : public RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    setGraphicsMode();
  }

  // Whether the cell at (row, column) shows glyph `code` in `colour` on black.
  static bool cellShows(int row, int column, std::uint8_t code, std::uint8_t colour) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Bit 7 of a glyph byte is the leftmost pixel. With colour 0 every expected pixel is 0, so
        // such a call tests for an all-black cell whatever the glyph.
        const std::uint8_t expected = (Font8x8[code][y] & (0x80 >> x)) ? colour : 0;
        // Cell (2, 3) starts at 320 * 8 + 16 = 2576.
        if (videoMemory[320 * (8 * (row - 1) + y) + 8 * (column - 1) + x] != expected) return false;
      }
    }
    return true;
  }
  static bool pixelRowsBlack(int firstRow, int lastRow) {
    // Both bounds are pixel rows and lastRow is included; 192 to 199 is text row 25.
    for (int i = 320 * firstRow; i < 320 * (lastRow + 1); ++i) {
      if (videoMemory[i] != 0) return false;
    }
    return true;
  }
  static void expectCursor(int row, int column) {
    EXPECT_EQ(TextConsole.cursorRow, row);
    EXPECT_EQ(TextConsole.cursorColumn, column);
  }
  // A code for the n-th character (from 1) whose glyph differs from its neighbours'.
  static std::uint8_t codeOf(int n) { return static_cast<std::uint8_t>(65 + n % 26); }
};

TEST_F(ConsoleTest, ModeSwitchClearsAndLoadsTheDefaultPalette) {
  EXPECT_TRUE(pixelRowsBlack(0, 199));
  EXPECT_EQ(std::memcmp(PaletteDac.entries, DefaultPalette, 768), 0);
  expectCursor(1, 1);
  EXPECT_EQ(TextConsole.foreground, 15);
  // Already in the mode: a second call changes nothing.
  setForeground(3);
  moveCursor(7, 9);
  videoMemory[100] = 9;
  PaletteDac.entries[5][0] = 1;
  setGraphicsMode();
  expectCursor(7, 9);
  EXPECT_EQ(TextConsole.foreground, 3);
  EXPECT_EQ(videoMemory[100], 9);
  EXPECT_EQ(PaletteDac.entries[5][0], 1);
}

TEST_F(ConsoleTest, FullRowWaitsForTheNextCharacterToScroll) {
  moveCursor(24, 1);
  setForeground(10);
  printText(std::string(40, 'x'));
  // Column 41 means the row is full and the move to a new row is still pending. Only printing
  // leaves the cursor there; moveCursor rejects 41.
  expectCursor(24, 41);
  EXPECT_TRUE(cellShows(24, 40, 'x', 10));
  EXPECT_TRUE(cellShows(23, 1, ' ', 0));  // nothing scrolled yet
  printText("y");
  expectCursor(24, 2);
  EXPECT_TRUE(cellShows(23, 1, 'x', 10));
  EXPECT_TRUE(cellShows(24, 1, 'y', 10));
  EXPECT_TRUE(pixelRowsBlack(192, 199));
}

TEST_F(ConsoleTest, SingleCharactersFillTheWindowThenScroll) {
  clearScreen();
  setForeground(2);
  // 24 rows of 40 cells take 960 characters. Codes repeat every 26, and 40 is no multiple of 26,
  // so a row shifted by one shows different glyphs.
  for (int n = 1; n <= 960; ++n) printText(std::string(1, static_cast<char>(codeOf(n))));
  EXPECT_TRUE(cellShows(1, 1, codeOf(1), 2));
  EXPECT_TRUE(cellShows(24, 40, codeOf(960), 2));
  expectCursor(24, 41);
  printText(std::string(1, static_cast<char>(codeOf(961))));
  for (int row = 1; row <= 23; ++row) {
    for (int column = 1; column <= 40; ++column) {
      // Before the scroll this cell held character 40 * (row - 1) + column. Cell (1, 1) now shows
      // character 41, 'P', where character 1, 'B', stood.
      ASSERT_TRUE(cellShows(row, column, codeOf(40 * row + column), 2)) << row << "," << column;
    }
  }
  EXPECT_TRUE(cellShows(24, 1, codeOf(961), 2));
  for (int column = 2; column <= 40; ++column) EXPECT_TRUE(cellShows(24, column, ' ', 0));
  EXPECT_TRUE(pixelRowsBlack(192, 199));
}

TEST_F(ConsoleTest, LineEnds) {
  moveCursor(23, 1);
  printLine("Jeejeejee");
  expectCursor(24, 1);
  EXPECT_TRUE(cellShows(23, 1, 'J', 15));
  // The line end itself scrolls here, because row 24 is the last row of the scrolling window.
  printLine("fits in row 24");
  expectCursor(24, 1);
  EXPECT_TRUE(cellShows(22, 1, 'J', 15));  // scrolled once
  EXPECT_TRUE(cellShows(23, 1, 'f', 15));
  // A line that ended in the last cell moves to the next row only once.
  moveCursor(3, 1);
  // The text leaves the cursor at (3, 41), and the line end then gives (4, 1), not (5, 1).
  printLine(std::string(40, 'z'));
  expectCursor(4, 1);
}

TEST_F(ConsoleTest, FitRule) {
  // The text has 11 characters. From column 35 it would end in column 45, so it starts again on
  // row 6; from column 30 it ends exactly in column 40 and stays.
  const struct {
    int column;
    int row;
    int columnAfter;
  } cases[] = {{35, 6, 12}, {30, 5, 41}, {1, 5, 12}};
  for (const auto& c : cases) {
    moveCursor(5, static_cast<std::int16_t>(c.column));
    printText("eleven char");
    expectCursor(c.row, c.columnAfter);
  }
  // Longer than a row from column 1: not moved, runs on into the next row.
  moveCursor(10, 1);
  // Forty characters fill row 10 and five go to row 11, leaving column 6.
  printText(std::string(45, 'q'));
  expectCursor(11, 6);
  printText("");
  expectCursor(11, 6);
}

TEST_F(ConsoleTest, RowTwentyFiveScrollsTheWindowAboveIt) {
  moveCursor(1, 1);
  printText("top");
  moveCursor(25, 1);
  // The first 40 fill row 25. The last one scrolls rows 1 to 24 and lands in row 24, while row 25
  // keeps its text.
  printText(std::string(41, 'r'));
  EXPECT_TRUE(cellShows(25, 40, 'r', 15));
  EXPECT_TRUE(cellShows(24, 1, 'r', 15));
  EXPECT_TRUE(cellShows(1, 1, ' ', 0));  // "top" scrolled away
  expectCursor(24, 2);
}

TEST_F(ConsoleTest, CharacterCellIsWrittenWhole) {
  // A non-zero fill shows up any background pixel that printing leaves unpainted.
  std::memset(videoMemory, 77, VisibleBytes);
  moveCursor(2, 3);
  setForeground(0);
  printText("A");
  EXPECT_TRUE(cellShows(2, 3, 'A', 0));
  setForeground(9);
  printText("B");
  EXPECT_TRUE(cellShows(2, 4, 'B', 9));
  // Pixel column 39 belongs to cell (2, 5); the two printed cells cover 16 to 31.
  EXPECT_EQ(videoMemory[320 * 8 + 39], 77);  // beside the cells
}

TEST_F(ConsoleTest, ClearScreenKeepsPaletteAndColour) {
  PaletteDac.entries[0][0] = 30;
  setForeground(12);
  moveCursor(7, 7);
  printText("text");
  clearScreen();
  EXPECT_TRUE(pixelRowsBlack(0, 199));
  expectCursor(1, 1);
  // Unlike the mode switch, clearing does not reload the default palette.
  EXPECT_EQ(PaletteDac.entries[0][0], 30);
  EXPECT_EQ(TextConsole.foreground, 12);
}

TEST_F(ConsoleTest, OutOfRangeArgumentsAreFatal) {
  runState.stdoutIsConsole = false;
  // Each pair is one step outside rows 1 to 25 or columns 1 to 40.
  const struct { std::int16_t row, column; } badCursor[] = {{0, 1}, {26, 1}, {1, 0}, {1, 41}};
  for (const auto& c : badCursor) {
    // Output accumulates, so without this the prefix check would read the first case's message
    // again.
    host.stdoutBytes.clear();
    EXPECT_EQ(exitCodeOf([&] { moveCursor(c.row, c.column); }), FatalExitCode);
    EXPECT_EQ(host.stdoutBytes.substr(0, 25), "\r\nIllegal function call i");
  }
  // Both values fit in 16 bits, so they arrive unchanged instead of wrapping into 0 to 255.
  for (const int colour : {256, -1}) {
    EXPECT_EQ(exitCodeOf([&] { setForeground(static_cast<std::int16_t>(colour)); }), FatalExitCode);
  }
  // The largest accepted values return normally, which exitCodeOf reports as -1.
  EXPECT_EQ(exitCodeOf([] { moveCursor(25, 40); }), -1);
  EXPECT_EQ(exitCodeOf([] { setForeground(255); }), -1);
}

TEST_F(ConsoleTest, PalettePorts) {
  writePort(DacIndexPort, 1);
  for (const std::uint8_t v : std::initializer_list<std::uint8_t>{63, 63, 0})
    writePort(DacDataPort, v);
  EXPECT_EQ(PaletteDac.entries[1][0], 63);
  EXPECT_EQ(PaletteDac.entries[1][1], 63);
  EXPECT_EQ(PaletteDac.entries[1][2], 0);
  // Three data writes complete an entry, so the fourth goes to the next one without a new index
  // write.
  writePort(DacDataPort, 5);
  EXPECT_EQ(PaletteDac.entries[2][0], 5);
  // After entry 255 comes entry 0.
  writePort(DacIndexPort, 255);
  for (const std::uint8_t v : std::initializer_list<std::uint8_t>{1, 2, 3, 4})
    writePort(DacDataPort, v);
  EXPECT_EQ(PaletteDac.entries[255][2], 3);
  EXPECT_EQ(PaletteDac.entries[0][0], 4);
}

TEST_F(ConsoleTest, RedirectedOutputCountsItsOwnColumn) {
  runState.stdoutIsConsole = false;
  // The break comes before characters 41 and 81, not after 40 and 80, so the third line holds one
  // 'c' and "title" follows it.
  for (int n = 0; n < 81; ++n) printText("c");
  printLine("title");
  // Text longer than a row is not split here. It leaves the column past 40, so the following "x"
  // gets a line break first.
  printText(std::string(45, 'L'));
  printText("x");
  EXPECT_EQ(host.stdoutBytes, std::string(40, 'c') + "\r\n" + std::string(40, 'c') +
                                  "\r\nctitle\r\n" + std::string(45, 'L') + "\r\nx");
  EXPECT_TRUE(pixelRowsBlack(0, 199));
  // The screen's cursor is untouched by what went to standard output.
  expectCursor(1, 1);
}

}  // namespace
}  // namespace peldo::testing
