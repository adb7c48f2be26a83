// Pictures as PNG files: the raw 320 x 200 indexed picture, or its 4:3 enlargement in RGB at
// 1600 x 1200 or another size.
#pragma once

#include <cstdio>

#include "platform/host.h"

namespace peldo {

enum class ScreenshotKind {
  // 320 x 200, 8-bit indexed with the 256-entry palette, and a pHYs chunk giving the pixel its
  // shape on the PC's 4:3 screen: 1.2 times as tall as wide.
  raw,
  // 1600 x 1200 RGB: every pixel 5 wide and 6 tall, so the picture has its 4:3 shape on square
  // pixels.
  scaled,
};

inline constexpr int ScaledWidth = 1600;
inline constexpr int ScaledHeight = 1200;

// Writes the picture as a PNG to `out`. A scaled picture may be given another size: the picture
// keeps its 4:3 shape, as large as fits, centred, scaled sharp (each output pixel the average of
// the area it covers), and the rest is transparent (the file is RGB with alpha then; at a 4:3
// size it fills the whole and stays RGB). The work is the PNG module's, loaded at the first call
// (render/capture_modules.h). Throws CaptureError with the cause when it fails: the module that
// cannot be loaded, the stream's error (as strerror words it), or libpng's.
void writePng(std::FILE* out, const Picture& picture, ScreenshotKind kind, int width = ScaledWidth,
              int height = ScaledHeight);

}  // namespace peldo
