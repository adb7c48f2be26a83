// The terminal host's pictures as the bytes that draw them, through libchafa.
#pragma once

#include <memory>
#include <string>

#include "hosts/terminal_settings.h"
#include "platform/picture.h"

namespace peldo {

// Turns pictures into the bytes that draw them, through libchafa, in the picture area of a
// terminal of a given size.
class PictureEncoder {
 public:
  PictureEncoder(TerminalGraphics graphics, const TerminalSize& size, char** environment);
  ~PictureEncoder();
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  const PictureArea& area() const;
  TerminalGraphics graphics() const;

  // Appends to `out` the bytes that draw `picture` into the area, placing the cursor at the
  // area's cells itself, so that the output does not depend on where the cursor was. Nothing
  // is cleared.
  void encode(const Picture& picture, std::string& out);
  // One presentation as the terminal host writes it: the picture wrapped in synchronised output
  // (ESC [ ? 2026 h ... l), so the terminal shows it whole, after a clear of the screen when
  // `clearFirst` (the area moved).
  void encodePresentation(const Picture& picture, bool clearFirst, std::string& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peldo
