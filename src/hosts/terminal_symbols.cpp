// Block symbols for the picture: each cell's quadrants, the best two colours and symbol for them.
#include "hosts/terminal_symbols.h"

#include <array>
#include <cstdio>

#include "platform/display.h"
#include "platform/present_convert.h"

namespace peldo {

namespace {

// The symbol whose foreground covers the quadrants of each mask, in UTF-8.
constexpr const char* QuadrantSymbols[16] = {
    " ",       // none
    "\u2598",  // top left
    "\u259D",  // top right
    "\u2580",  // upper half
    "\u2596",  // bottom left
    "\u258C",  // left half
    "\u259E",  // top right and bottom left
    "\u259B",  // all but bottom right
    "\u2597",  // bottom right
    "\u259A",  // top left and bottom right
    "\u2590",  // right half
    "\u259C",  // all but bottom left
    "\u2584",  // lower half
    "\u2599",  // all but top right
    "\u259F",  // all but top left
    "\u2588",  // full block
};

// The numbers 0 to 255 in decimal, for the colours.
struct Decimal {
  char text[3];
  std::uint8_t size;
};
constexpr std::array<Decimal, 256> Decimals = [] {
  std::array<Decimal, 256> d{};
  for (int v = 0; v < 256; ++v) {
    Decimal& e = d[static_cast<std::size_t>(v)];
    if (v >= 100) e.text[e.size++] = static_cast<char>('0' + v / 100);
    if (v >= 10) e.text[e.size++] = static_cast<char>('0' + v / 10 % 10);
    e.text[e.size++] = static_cast<char>('0' + v % 10);
  }
  return d;
}();

void appendColour(std::string& out, std::uint32_t colour) {
  for (int shift : {16, 8, 0}) {
    const Decimal& d = Decimals[colour >> shift & 0xFF];
    out.push_back(';');
    out.append(d.text, d.size);
  }
}

void appendDecimal(std::string& out, int value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", value);
  out.append(text, static_cast<std::size_t>(n));
}

constexpr std::uint32_t Unknown = 0xFFFFFFFF;  // no colour: the terminal's is not known

std::uint32_t packColour(const float* sum, float count) {
  std::uint32_t c = 0;
  for (int k = 0; k < 3; ++k) {
    const int v = static_cast<int>(sum[k] / count + 0.5f);
    c = c << 8 | static_cast<std::uint32_t>(std::min(std::max(v, 0), 255));
  }
  return c;
}

}  // namespace

SymbolCells::SymbolCells(const PictureLayout& layout)
    : layout_(layout),
      columnTaps_(exactTaps(ScreenWidth, layout.width)),
      rowTaps_(exactTaps(ScreenHeight, layout.height)),
      rowSums_(static_cast<std::size_t>(ScreenHeight * layout.width * 3)),
      quadrantColours_(static_cast<std::size_t>(4 * layout.area.columns * layout.area.rows * 3)),
      cells_(static_cast<std::size_t>(layout.area.columns * layout.area.rows)),
      previous_(cells_.size()) {}

void SymbolCells::computeCells(const Picture& picture) {
  const RgbPalette rgb = expandPalette(picture.palette);
  const int width = layout_.width;
  // Across: each source row's sums over each quadrant column's taps.
  for (int r = 0; r < ScreenHeight; ++r) {
    const std::uint8_t* row = picture.pixels + r * ScreenWidth;
    std::int32_t* sums = &rowSums_[static_cast<std::size_t>(r * width * 3)];
    for (int q = 0; q < width; ++q) {
      std::int32_t red = 0, green = 0, blue = 0;
      for (const ScaleTap& tap : columnTaps_[q]) {
        const std::uint8_t* c = &rgb[3u * row[tap.source]];
        red += tap.weight * c[0];
        green += tap.weight * c[1];
        blue += tap.weight * c[2];
      }
      sums[3 * q] = red;
      sums[3 * q + 1] = green;
      sums[3 * q + 2] = blue;
    }
  }
  // Down: the quadrants' means, black where the picture does not reach.
  const int areaWidth = 2 * layout_.area.columns;
  std::fill(quadrantColours_.begin(), quadrantColours_.end(), 0.0f);
  const float scale = 1.0f / static_cast<float>(columnTaps_.total * rowTaps_.total);
  std::vector<std::int32_t> column(static_cast<std::size_t>(width * 3));
  for (int q = 0; q < layout_.height; ++q) {
    std::fill(column.begin(), column.end(), 0);
    for (const ScaleTap& tap : rowTaps_[q]) {
      const std::int32_t* sums = &rowSums_[static_cast<std::size_t>(tap.source * width * 3)];
      for (int k = 0; k < width * 3; ++k)
        column[static_cast<std::size_t>(k)] += tap.weight * sums[k];
    }
    float* out =
        &quadrantColours_[static_cast<std::size_t>(((layout_.y + q) * areaWidth + layout_.x) * 3)];
    for (int k = 0; k < width * 3; ++k)
      out[k] = static_cast<float>(column[static_cast<std::size_t>(k)]) * scale;
  }
  // Each cell: the split of its four quadrants into two groups that leaves the least squared
  // error, which is the one with the largest sum of |group sum|^2 / group size.
  for (int r = 0; r < layout_.area.rows; ++r) {
    for (int c = 0; c < layout_.area.columns; ++c) {
      const float* top =
          &quadrantColours_[static_cast<std::size_t>((2 * r * areaWidth + 2 * c) * 3)];
      const float* quadrant[4] = {top, top + 3, top + areaWidth * 3, top + areaWidth * 3 + 3};
      float all[3] = {0, 0, 0};
      for (const float* q : quadrant) {
        for (int k = 0; k < 3; ++k) all[k] += q[k];
      }
      int best = 0;
      float bestScore = (all[0] * all[0] + all[1] * all[1] + all[2] * all[2]) / 4;
      float bestIn[3] = {0, 0, 0};
      // A cell at the picture's edge keeps the quadrants beyond it black: they are one group.
      int outside = 0;
      for (int i = 0; i < 4; ++i) {
        const int qx = 2 * c + (i & 1);
        const int qy = 2 * r + (i >> 1);
        if (qx < layout_.x || qx >= layout_.x + width || qy < layout_.y ||
            qy >= layout_.y + layout_.height) {
          outside |= 1 << i;
        }
      }
      const int edgeGroup = (outside & 1) ? outside : 15 - outside;  // with the top-left one
      if (outside != 0) bestScore = -1;
      // Splits by the group that holds the top-left quadrant: masks 1, 3, 5, 7, 9, 11, 13.
      for (int mask = 1; mask < 15; mask += 2) {
        if (outside != 0 && mask != edgeGroup) continue;
        float in[3] = {0, 0, 0};
        int count = 0;
        for (int i = 0; i < 4; ++i) {
          if ((mask >> i & 1) == 0) continue;
          ++count;
          for (int k = 0; k < 3; ++k) in[k] += quadrant[i][k];
        }
        const float out[3] = {all[0] - in[0], all[1] - in[1], all[2] - in[2]};
        const float score =
            (in[0] * in[0] + in[1] * in[1] + in[2] * in[2]) / static_cast<float>(count) +
            (out[0] * out[0] + out[1] * out[1] + out[2] * out[2]) / static_cast<float>(4 - count);
        if (score > bestScore) {
          bestScore = score;
          best = mask;
          for (int k = 0; k < 3; ++k) bestIn[k] = in[k];
        }
      }
      Cell cell{};
      if (best == 0) {
        cell.background = cell.foreground = packColour(all, 4);
      } else {
        const int count = __builtin_popcount(static_cast<unsigned>(best));
        const float rest[3] = {all[0] - bestIn[0], all[1] - bestIn[1], all[2] - bestIn[2]};
        cell.background = packColour(bestIn, static_cast<float>(count));
        cell.foreground = packColour(rest, static_cast<float>(4 - count));
        cell.quadrants = static_cast<std::uint8_t>(15 - best);
        if (cell.foreground == cell.background) cell.quadrants = 0;
      }
      cells_[static_cast<std::size_t>(r * layout_.area.columns + c)] = cell;
    }
  }
}

void SymbolCells::append(const Picture& picture, std::string& out) {
  computeCells(picture);
  int cursorRow = -1;
  int cursorColumn = -1;
  std::uint32_t foreground = Unknown;
  std::uint32_t background = Unknown;
  for (int r = 0; r < layout_.area.rows; ++r) {
    for (int c = 0; c < layout_.area.columns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * layout_.area.columns + c);
      const Cell& cell = cells_[i];
      if (drawn_ && previous_[i] == cell) continue;
      const int row = layout_.area.row + r;
      const int column = layout_.area.column + c;
      if (row != cursorRow) {
        out.append("\x1b[");
        appendDecimal(out, row + 1);
        out.push_back(';');
        appendDecimal(out, column + 1);
        out.push_back('H');
      } else if (column != cursorColumn) {
        out.append("\x1b[");
        appendDecimal(out, column - cursorColumn);
        out.push_back('C');
      }
      cursorRow = row;
      cursorColumn = column + 1;
      // The symbol as it is, or its inverse with the colours swapped: whichever changes fewer
      // colours.
      std::uint8_t quadrants = cell.quadrants;
      std::uint32_t fg = cell.foreground;
      std::uint32_t bg = cell.background;
      const int asIs = (quadrants != 0 && fg != foreground) + (bg != background);
      const int swapped = (bg != foreground) + (quadrants != 0 && fg != background);
      if (swapped < asIs) {
        quadrants = static_cast<std::uint8_t>(15 - quadrants);
        std::swap(fg, bg);
      }
      const bool newForeground = quadrants != 0 && fg != foreground;
      const bool newBackground = quadrants != 15 && bg != background;
      if (newForeground || newBackground) {
        out.append("\x1b[");
        if (newForeground) {
          out.append("38;2");
          appendColour(out, fg);
          foreground = fg;
        }
        if (newBackground) {
          out.append(newForeground ? ";48;2" : "48;2");
          appendColour(out, bg);
          background = bg;
        }
        out.push_back('m');
      }
      out.append(QuadrantSymbols[quadrants]);
    }
  }
  previous_.swap(cells_);
  drawn_ = true;
}

}  // namespace peldo
