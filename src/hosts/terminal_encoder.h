// The terminal host's pictures as the bytes that draw them: symbols, sixels, kitty and iTerm2.
#pragma once

#include <memory>
#include <string>

#include "hosts/terminal_images.h"
#include "hosts/terminal_settings.h"
#include "platform/picture.h"

namespace peldo {

// Turns pictures into the bytes that draw them, in the picture's place on a terminal of a given
// size: block symbols and sixels and kitty images drawn here, iTerm2 images through libchafa.
class PictureEncoder {
 public:
  // `kittyMedium` is how kitty images are handed over (kitty graphics only).
  PictureEncoder(TerminalGraphics graphics, const TerminalSize& size, char** environment,
                 KittyMedium kittyMedium = KittyMedium::direct);
  ~PictureEncoder();
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  const PictureArea& area() const;
  const PictureLayout& layout() const;
  TerminalGraphics graphics() const;

  // Appends to `out` the bytes that draw `picture` into the area, placing the cursor at the
  // area's cells itself, so that the output does not depend on where the cursor was. Nothing
  // is cleared. Symbols are written only in the cells that differ from the picture drawn
  // before, unless `forget` was called since.
  void encode(const Picture& picture, std::string& out);
  // One presentation as the terminal host writes it, in synchronised output (ESC [ ? 2026 h ...
  // l) so that the terminal shows it whole, after a clear of the screen when `clearFirst` (the
  // area moved). A kitty image's data goes before the synchronised update, which then only puts
  // it in place: the update stays short enough for the terminal to hold.
  void encodePresentation(const Picture& picture, bool clearFirst, std::string& out);
  // The terminal no longer shows the picture drawn last (its screen was cleared or given back).
  void forget();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peldo
