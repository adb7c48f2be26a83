// The terminal host's pictures drawn by libchafa: symbols, sixels, kitty and iTerm2 images.
#include "hosts/terminal_encoder.h"

#include <chafa.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/present_convert.h"

namespace peldo {

namespace {

// The pixels of one cell that kitty and iTerm2 images are sent with: they scale the image to
// its cells themselves, so sending about 640 x 400 keeps every VGA pixel and the bytes few.
constexpr int ScaledImageWidth = 640;
constexpr int ScaledImageHeight = 400;
// Cell pixels for sixels when the terminal does not tell them.
constexpr int DefaultCellWidth = 10;
constexpr int DefaultCellHeight = 20;

// The words 0xFFRRGGBB as chafa reads them: bytes blue, green, red, alpha in memory on a
// little-endian machine, alpha, red, green, blue on a big-endian one.
constexpr ChafaPixelType WordPixelType = std::endian::native == std::endian::little
                                             ? CHAFA_PIXEL_BGRA8_UNASSOCIATED
                                             : CHAFA_PIXEL_ARGB8_UNASSOCIATED;

void appendCursorTo(std::string& out, int row, int column) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
  out.append(text, static_cast<std::size_t>(n));
}

}  // namespace

struct PictureEncoder::Impl {
  TerminalGraphics graphics;
  PictureArea area;
  ChafaTermInfo* termInfo = nullptr;
  ChafaCanvas* canvas = nullptr;
  std::vector<std::uint32_t> words = std::vector<std::uint32_t>(VisibleBytes);

  Impl(TerminalGraphics g, const TerminalSize& size, char** environment)
      : graphics(g), area(pictureArea(size, g)) {
    // Chafa splits a canvas among threads; past four the hand-offs cost more than they save
    // on a canvas of a few thousand cells.
    chafa_set_n_threads(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4));
    ChafaTermDb* db = chafa_term_db_get_default();
    termInfo = chafa_term_db_detect(db, environment);
    // The terminal may lack an entry for what was asked for; the fallback has every sequence.
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);
    chafa_term_info_supplement(termInfo, fallback);
    chafa_term_info_unref(fallback);

    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, area.columns, area.rows);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    // The palette's colours are shown as they are: no contrast boost, no dithering.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    ChafaSymbolMap* symbols = nullptr;
    switch (g) {
      case TerminalGraphics::symbols: {
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
        // Half blocks and quadrants: two colours in up to four parts of a cell. The eighth
        // blocks add nothing to 8 x 8 text at this size and cost time.
        symbols = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(
            symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD |
                                                  CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID));
        chafa_canvas_config_set_symbol_map(config, symbols);
        chafa_canvas_config_set_work_factor(config, SymbolsWorkFactor);
        break;
      }
      case TerminalGraphics::sixels: {
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
        int cellWidth = DefaultCellWidth;
        int cellHeight = DefaultCellHeight;
        if (size.widthPixels > 0 && size.heightPixels > 0 && size.columns > 0 && size.rows > 0) {
          cellWidth = std::max(1, size.widthPixels / size.columns);
          cellHeight = std::max(1, size.heightPixels / size.rows);
        }
        chafa_canvas_config_set_cell_geometry(config, cellWidth, cellHeight);
        break;
      }
      case TerminalGraphics::kitty:
      case TerminalGraphics::iterm2:
        chafa_canvas_config_set_pixel_mode(config, g == TerminalGraphics::kitty
                                                       ? CHAFA_PIXEL_MODE_KITTY
                                                       : CHAFA_PIXEL_MODE_ITERM2);
        chafa_canvas_config_set_cell_geometry(
            config,
            std::max(1, static_cast<int>(std::lround(double(ScaledImageWidth) / area.columns))),
            std::max(1, static_cast<int>(std::lround(double(ScaledImageHeight) / area.rows))));
        break;
    }
    canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    if (symbols) chafa_symbol_map_unref(symbols);
  }

  ~Impl() {
    chafa_canvas_unref(canvas);
    chafa_term_info_unref(termInfo);
  }

  // Chafa's effort in choosing each cell's symbol, from 0 to 1. Below 1 some letters of the
  // title card at 120 x 40 lose their shape; at 1 they read, for about twice the time.
  static constexpr float SymbolsWorkFactor = 1.0f;

  void encode(const Picture& picture, std::string& out) {
    convertPicture(picture, words.data());
    chafa_canvas_draw_all_pixels(canvas, WordPixelType,
                                 reinterpret_cast<const guint8*>(words.data()), ScreenWidth,
                                 ScreenHeight, ScreenWidth * 4);
    GString* printed = chafa_canvas_print(canvas, termInfo);
    std::string_view text(printed->str, printed->len);
    if (graphics == TerminalGraphics::symbols) {
      // Chafa ends each row with a line feed; each row goes to its place instead, so that
      // nothing scrolls and the picture can stand anywhere.
      int row = 0;
      while (!text.empty()) {
        std::size_t end = text.find('\n');
        appendCursorTo(out, area.row + row, area.column);
        out.append(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        ++row;
      }
    } else {
      // Kitty keeps every image it was sent; the last picture's goes before the next comes.
      if (graphics == TerminalGraphics::kitty) out.append("\x1b_Ga=d,d=A\x1b\\");
      appendCursorTo(out, area.row, area.column);
      out.append(text);
    }
    g_string_free(printed, TRUE);
  }
};

PictureEncoder::PictureEncoder(TerminalGraphics graphics, const TerminalSize& size,
                               char** environment)
    : impl_(std::make_unique<Impl>(graphics, size, environment)) {}
PictureEncoder::~PictureEncoder() = default;
const PictureArea& PictureEncoder::area() const { return impl_->area; }
TerminalGraphics PictureEncoder::graphics() const { return impl_->graphics; }
void PictureEncoder::encode(const Picture& picture, std::string& out) {
  impl_->encode(picture, out);
}

void PictureEncoder::encodePresentation(const Picture& picture, bool clearFirst, std::string& out) {
  out.append("\x1b[?2026h");
  if (clearFirst) out.append("\x1b[0m\x1b[2J");
  impl_->encode(picture, out);
  out.append("\x1b[?2026l");
}

}  // namespace peldo
