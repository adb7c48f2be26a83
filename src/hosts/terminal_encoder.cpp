// The terminal host's pictures: block symbols, sixels and kitty images of our own, iTerm2 images
// through libchafa.
#include "hosts/terminal_encoder.h"

#include <chafa.h>

#include <bit>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "hosts/terminal_symbols.h"
#include "platform/display.h"
#include "platform/present_convert.h"

namespace peldo {

namespace {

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

// iTerm2 images through libchafa, which scales the picture to the area's cells.
class ChafaImages {
 public:
  ChafaImages(const PictureLayout& layout, char** environment) {
    ChafaTermDb* db = chafa_term_db_get_default();
    termInfo_ = chafa_term_db_detect(db, environment);
    // The terminal may lack an entry for what was asked for; the fallback has every sequence.
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);
    chafa_term_info_supplement(termInfo_, fallback);
    chafa_term_info_unref(fallback);
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, layout.area.columns, layout.area.rows);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_ITERM2);
    chafa_canvas_config_set_cell_geometry(config, layout.cellWidth, layout.cellHeight);
    canvas_ = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
  }
  ~ChafaImages() {
    chafa_canvas_unref(canvas_);
    chafa_term_info_unref(termInfo_);
  }
  ChafaImages(const ChafaImages&) = delete;
  ChafaImages& operator=(const ChafaImages&) = delete;

  void append(const Picture& picture, std::string& out) {
    convertPicture(picture, words_.data());
    chafa_canvas_draw_all_pixels(canvas_, WordPixelType,
                                 reinterpret_cast<const guint8*>(words_.data()), ScreenWidth,
                                 ScreenHeight, ScreenWidth * 4);
    GString* printed = chafa_canvas_print(canvas_, termInfo_);
    out.append(printed->str, printed->len);
    g_string_free(printed, TRUE);
  }

 private:
  ChafaTermInfo* termInfo_ = nullptr;
  ChafaCanvas* canvas_ = nullptr;
  std::vector<std::uint32_t> words_ = std::vector<std::uint32_t>(VisibleBytes);
};

}  // namespace

struct PictureEncoder::Impl {
  TerminalGraphics graphics;
  PictureLayout layout;
  std::optional<SymbolCells> symbols;
  std::optional<KittyImages> kitty;
  std::optional<ChafaImages> iterm2;

  Impl(TerminalGraphics g, const TerminalSize& size, char** environment, KittyMedium medium)
      : graphics(g), layout(pictureLayout(size, g)) {
    switch (g) {
      case TerminalGraphics::symbols: symbols.emplace(layout); break;
      case TerminalGraphics::kitty:
        // Without the terminal's cell size the image is shown over the area's cells, scaled.
        kitty.emplace(medium, layout.width, layout.height, layout.x, layout.y,
                      layout.cellSizeKnown ? 0 : layout.area.columns,
                      layout.cellSizeKnown ? 0 : layout.area.rows);
        break;
      case TerminalGraphics::iterm2: iterm2.emplace(layout, environment); break;
      case TerminalGraphics::sixels: break;
    }
  }

  // Draws the picture in its place; a kitty image is only put there, as its data has been
  // transmitted before.
  void place(const Picture& picture, std::string& out) {
    if (symbols) {
      symbols->append(picture, out);
      return;
    }
    appendCursorTo(out, layout.area.row, layout.area.column);
    if (kitty) {
      kitty->appendPlacement(out);
    } else if (graphics == TerminalGraphics::sixels) {
      appendSixelImage(picture, layout.width, layout.height, out);
    } else {
      iterm2->append(picture, out);
    }
  }
};

PictureEncoder::PictureEncoder(TerminalGraphics graphics, const TerminalSize& size,
                               char** environment, KittyMedium kittyMedium)
    : impl_(std::make_unique<Impl>(graphics, size, environment, kittyMedium)) {}
PictureEncoder::~PictureEncoder() = default;
const PictureArea& PictureEncoder::area() const { return impl_->layout.area; }
const PictureLayout& PictureEncoder::layout() const { return impl_->layout; }
TerminalGraphics PictureEncoder::graphics() const { return impl_->graphics; }

void PictureEncoder::forget() {
  if (impl_->symbols) impl_->symbols->forget();
}

void PictureEncoder::encode(const Picture& picture, std::string& out) {
  Impl& d = *impl_;
  if (d.kitty) d.kitty->appendTransmission(picture, out);
  d.place(picture, out);
}

void PictureEncoder::encodePresentation(const Picture& picture, bool clearFirst, std::string& out) {
  Impl& d = *impl_;
  if (d.kitty) d.kitty->appendTransmission(picture, out);
  out.append("\x1b[?2026h");
  if (clearFirst) {
    out.append("\x1b[0m\x1b[2J");
    forget();
  }
  d.place(picture, out);
  out.append("\x1b[?2026l");
}

}  // namespace peldo
