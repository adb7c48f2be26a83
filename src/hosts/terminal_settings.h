// The terminal host's settings and layout: graphics, pictures a second, the picture's area.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace peldo {

// The ways a terminal can show a picture, in the order detection prefers them.
enum class TerminalGraphics : std::uint8_t { kitty, sixels, iterm2, symbols };

// Reads a PELDO_TERMINAL value: symbols, sixels, kitty or iterm2.
std::optional<TerminalGraphics> parseTerminalGraphics(std::string_view text);
std::string_view terminalGraphicsName(TerminalGraphics graphics);

// The best graphics that the terminal described by `environment` (NAME=value strings, ended by a
// null pointer) offers, from chafa's terminal database. Inside tmux or screen it is symbols,
// since they do not pass pictures through to the terminal around them.
TerminalGraphics detectTerminalGraphics(char** environment);
// Whether the environment says the terminal is tmux or screen.
bool insideMultiplexer(char** environment);

// Reads a PELDO_TERMINAL_FPS value: a positive number of pictures a second, at most 1000.
std::optional<double> parseTerminalFps(std::string_view text);
inline constexpr double DefaultTerminalFps = 30;

// The terminal's size in cells, and in pixels where the terminal tells it (else 0).
struct TerminalSize {
  int columns;
  int rows;
  int widthPixels;
  int heightPixels;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// Where the picture goes: its top-left cell (counted from 0) and its size in cells.
struct PictureArea {
  int column;
  int row;
  int columns;
  int rows;
  friend bool operator==(const PictureArea&, const PictureArea&) = default;
};

// The picture's place on the terminal. Images are drawn in pixels; symbols in quadrants, the
// halves of a cell across and down, which is the finest the block symbols draw.
struct PictureLayout {
  PictureArea area;  // the cells the picture is drawn in
  int width;         // the picture's size, in pixels for images, in quadrants for symbols
  int height;
  int x;  // where the picture starts in the area's top-left cell, in the same units
  int y;
  int cellWidth;  // a cell in pixels: as the terminal tells it, or taken to be 10 x 20
  int cellHeight;
  bool cellSizeKnown;  // told by the terminal
};

// The largest picture of the 4:3 shape of the VGA screen that fits the terminal, centred, its
// width within half a unit of 4/3 of its height. The cell shape comes from the pixel size where
// the terminal tells it, else a cell is taken to be twice as tall as wide. Pictures drawn as
// images leave the bottom row free, so that the cursor left below an image never scrolls the
// screen; a sixel image starts at a cell's corner, a kitty image anywhere within its first cell.
PictureLayout pictureLayout(const TerminalSize& size, TerminalGraphics graphics);
inline PictureArea pictureArea(const TerminalSize& size, TerminalGraphics graphics) {
  return pictureLayout(size, graphics).area;
}

// Decides which pictures a presentation capped at `fps` pictures a second shows: the first one
// at or after each due time. Due times follow each other by one period, so that pictures coming
// at 70 a second give 30 a second on average; after a gap they start afresh.
class PresentationCap {
 public:
  explicit PresentationCap(double fps) : period_(1.0 / fps) {}
  bool admit(double seconds);
  // When the next picture may be shown, in seconds.
  double nextDue() const { return next_; }

 private:
  double period_;
  double next_ = 0;
  bool started_ = false;
};

}  // namespace peldo
