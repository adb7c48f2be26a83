// GIF frames encoded on their own (giflib's LZW), so that many can be made at once, and the file
// around them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture.h"

namespace peldo {

// One frame's image block: its image descriptor, its local colour table (the picture's own 256
// colours) and its LZW data. Only the rectangle around the pixels whose colour changed since the
// picture before is sent, and inside it the unchanged pixels are transparent where an entry is
// left that no changed pixel uses, so that the frame before shows through.
struct GifImage {
  std::vector<std::uint8_t> bytes;
  int transparentIndex = -1;  // -1: none
  bool unchanged = false;     // every pixel shows the colour it showed before: no image at all
};

// Encodes `picture`, enlarged to width x height by nearest neighbour (each output pixel the
// source pixel under its centre, render/picture_scaler.h), as the frame after `before` (null for
// the first frame, which is sent whole). Throws CaptureError when giflib fails.
GifImage encodeGifImage(const Picture& picture, const Picture* before, int width, int height);

// The file's start: the GIF89a header, the logical screen and the loop-forever extension.
std::vector<std::uint8_t> gifHeader(int width, int height);
// Appends a frame: its graphic control extension (shown for `delay` hundredths of a second, the
// frame before left in place beneath it) and its image. A delay above GIF's 65,535 is spread
// over empty frames that follow it.
void appendGifFrame(std::vector<std::uint8_t>& out, const GifImage& image, std::int64_t delay);
inline constexpr std::uint8_t GifTrailer = 0x3B;

}  // namespace peldo
