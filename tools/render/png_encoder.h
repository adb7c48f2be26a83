// The PNG encoder on libpng, which the PNG module holds (the tool calls it through writePng).
#pragma once

#include <cstdio>

#include "render/png_writer.h"

namespace peldo {

// Writes the picture as a PNG to `out`, as writePng (render/png_writer.h) describes it. Throws
// CaptureError when libpng fails.
void encodePng(std::FILE* out, const Picture& picture, ScreenshotKind kind, int width = ScaledWidth,
               int height = ScaledHeight);

}  // namespace peldo
