// The terminal host's settings and layout.
#include "hosts/terminal_settings.h"

#include <chafa.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace peldo {

std::optional<TerminalGraphics> parseTerminalGraphics(std::string_view text) {
  if (text == "symbols") return TerminalGraphics::symbols;
  if (text == "sixels") return TerminalGraphics::sixels;
  if (text == "kitty") return TerminalGraphics::kitty;
  if (text == "iterm2") return TerminalGraphics::iterm2;
  return std::nullopt;
}

std::string_view terminalGraphicsName(TerminalGraphics graphics) {
  switch (graphics) {
    case TerminalGraphics::kitty: return "kitty";
    case TerminalGraphics::sixels: return "sixels";
    case TerminalGraphics::iterm2: return "iterm2";
    case TerminalGraphics::symbols: break;
  }
  return "symbols";
}

namespace {

const char* environmentValue(char** environment, std::string_view name) {
  for (char** entry = environment; entry && *entry; ++entry) {
    std::string_view e(*entry);
    if (e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '=') {
      return *entry + name.size() + 1;
    }
  }
  return nullptr;
}

}  // namespace

bool insideMultiplexer(char** environment) {
  return environmentValue(environment, "TMUX") || environmentValue(environment, "STY");
}

TerminalGraphics detectTerminalGraphics(char** environment) {
  if (insideMultiplexer(environment)) return TerminalGraphics::symbols;
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
  TerminalGraphics graphics = TerminalGraphics::symbols;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
    graphics = TerminalGraphics::kitty;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
    graphics = TerminalGraphics::sixels;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
    graphics = TerminalGraphics::iterm2;
  }
  chafa_term_info_unref(info);
  return graphics;
}

std::optional<double> parseTerminalFps(std::string_view text) {
  double fps = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fps);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!(fps > 0) || fps > 1000) return std::nullopt;
  return fps;
}

namespace {

// Cell pixels for images when the terminal does not tell them.
constexpr int DefaultCellWidth = 10;
constexpr int DefaultCellHeight = 20;

// The largest width x height of the 4:3 shape (in units `unitWidth` by `unitHeight` wide and
// tall) within `boxWidth` x `boxHeight` units: one side fills the box, the other is the nearest
// whole number of units to the shape.
void fitFourByThree(int boxWidth, int boxHeight, double unitWidth, double unitHeight, int& width,
                    int& height) {
  if (boxWidth * unitWidth * 3 <= boxHeight * unitHeight * 4) {
    width = boxWidth;
    height = std::clamp(static_cast<int>(std::lround(boxWidth * unitWidth * 3 / (4 * unitHeight))),
                        1, boxHeight);
  } else {
    height = boxHeight;
    width = std::clamp(static_cast<int>(std::lround(boxHeight * unitHeight * 4 / (3 * unitWidth))),
                       1, boxWidth);
  }
}

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

PictureLayout pictureLayout(const TerminalSize& size, TerminalGraphics graphics) {
  const int columns = std::max(size.columns, 1);
  const int allRows = std::max(size.rows, 1);
  PictureLayout layout{};
  layout.cellSizeKnown = size.widthPixels > 0 && size.heightPixels > 0;
  double cellWidth = 1;
  double cellHeight = 2;
  if (layout.cellSizeKnown) {
    cellWidth = static_cast<double>(size.widthPixels) / columns;
    cellHeight = static_cast<double>(size.heightPixels) / allRows;
  }
  if (graphics == TerminalGraphics::symbols) {
    // Quadrants: two across and two down a cell, each of half the cell's width and height.
    fitFourByThree(2 * columns, 2 * allRows, cellWidth, cellHeight, layout.width, layout.height);
    const int x0 = (2 * columns - layout.width) / 2;
    const int y0 = (2 * allRows - layout.height) / 2;
    layout.area.column = x0 / 2;
    layout.area.row = y0 / 2;
    layout.area.columns = ceilDiv(x0 + layout.width, 2) - layout.area.column;
    layout.area.rows = ceilDiv(y0 + layout.height, 2) - layout.area.row;
    layout.x = x0 - 2 * layout.area.column;
    layout.y = y0 - 2 * layout.area.row;
    layout.cellWidth = std::max(1, static_cast<int>(cellWidth));
    layout.cellHeight = std::max(1, static_cast<int>(cellHeight));
    return layout;
  }
  const int rows = allRows > 1 ? allRows - 1 : allRows;
  layout.cellWidth = DefaultCellWidth;
  layout.cellHeight = DefaultCellHeight;
  if (layout.cellSizeKnown) {
    layout.cellWidth = std::max(1, size.widthPixels / columns);
    layout.cellHeight = std::max(1, size.heightPixels / allRows);
  }
  const int boxWidth = columns * layout.cellWidth;
  const int boxHeight = rows * layout.cellHeight;
  fitFourByThree(boxWidth, boxHeight, 1, 1, layout.width, layout.height);
  const int x0 = (boxWidth - layout.width) / 2;
  const int y0 = (boxHeight - layout.height) / 2;
  layout.area.column = x0 / layout.cellWidth;
  layout.area.row = y0 / layout.cellHeight;
  // Only kitty places an image within a cell; the others start it at the cell's corner.
  if (graphics == TerminalGraphics::kitty) {
    layout.x = x0 - layout.area.column * layout.cellWidth;
    layout.y = y0 - layout.area.row * layout.cellHeight;
  }
  layout.area.columns = ceilDiv(layout.x + layout.width, layout.cellWidth);
  layout.area.rows = ceilDiv(layout.y + layout.height, layout.cellHeight);
  return layout;
}

bool PresentationCap::admit(double seconds) {
  if (started_ && seconds < next_) return false;
  // Late by more than a period: the schedule starts again from now rather than catching up.
  if (!started_ || seconds - next_ >= period_) next_ = seconds;
  started_ = true;
  next_ += period_;
  return true;
}

}  // namespace peldo
