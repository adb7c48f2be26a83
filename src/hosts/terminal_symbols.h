// The terminal host's pictures in block symbols: two 24-bit colours over a cell's quadrants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/terminal_settings.h"
#include "platform/picture.h"
#include "platform/sharp_scaling.h"

namespace peldo {

// Draws pictures in the cells of an area with the space, the full block, the half blocks and the
// quadrant blocks: each cell is its four quadrants, each quadrant the mean colour of the picture
// over the part of it that the quadrant covers (black outside the picture), shown in the two
// colours and the symbol that come closest to them (least squares; the two colours are the
// means of the quadrants each covers). Only the cells that differ from what was drawn before
// are written, and a colour only where it changes.
class SymbolCells {
 public:
  explicit SymbolCells(const PictureLayout& layout);

  // Appends the bytes that draw `picture`, placing the cursor itself.
  void append(const Picture& picture, std::string& out);
  // The terminal no longer shows what was drawn (it was cleared): the next picture is drawn whole.
  void forget() { drawn_ = false; }

  // A cell as shown: the quadrants in the foreground colour (bits 1 top left, 2 top right, 4
  // bottom left, 8 bottom right) and the two colours as 0xRRGGBB. The top-left quadrant is
  // always a background one, and a cell of one colour has both colours the same.
  struct Cell {
    std::uint8_t quadrants;
    std::uint32_t foreground;
    std::uint32_t background;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  // The cells of the last picture, row by row.
  const std::vector<Cell>& cells() const { return previous_; }

 private:
  void computeCells(const Picture& picture);

  PictureLayout layout_;
  AxisTaps columnTaps_;  // the picture's pixels under each quadrant column and row
  AxisTaps rowTaps_;
  std::vector<std::int32_t> rowSums_;   // each source row resampled to the quadrant columns
  std::vector<float> quadrantColours_;  // the area's quadrants, red, green and blue
  std::vector<Cell> cells_;             // the picture being drawn
  std::vector<Cell> previous_;          // the picture drawn last
  bool drawn_ = false;
};

}  // namespace peldo
