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

TerminalGraphics detectTerminalGraphics(char** environment) {
  if (environmentValue(environment, "TMUX") || environmentValue(environment, "STY")) {
    return TerminalGraphics::symbols;
  }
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

PictureArea pictureArea(const TerminalSize& size, TerminalGraphics graphics) {
  const int columns = std::max(size.columns, 1);
  int rows = std::max(size.rows, 1);
  if (graphics != TerminalGraphics::symbols && rows > 1) --rows;
  double cellWidth = 1;
  double cellHeight = 2;
  if (size.widthPixels > 0 && size.heightPixels > 0) {
    cellWidth = static_cast<double>(size.widthPixels) / columns;
    cellHeight = static_cast<double>(size.heightPixels) / std::max(size.rows, 1);
  }
  PictureArea area{};
  if (columns * cellWidth * 3 <= rows * cellHeight * 4) {
    area.columns = columns;
    area.rows = std::clamp(
        static_cast<int>(std::lround(columns * cellWidth * 3 / (4 * cellHeight))), 1, rows);
  } else {
    area.rows = rows;
    area.columns = std::clamp(
        static_cast<int>(std::lround(rows * cellHeight * 4 / (3 * cellWidth))), 1, columns);
  }
  area.column = (columns - area.columns) / 2;
  area.row = (rows - area.rows) / 2;
  return area;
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
