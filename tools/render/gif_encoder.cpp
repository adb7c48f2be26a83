// GIF frames with giflib: each frame's changed rectangle, its transparency, its LZW data.
#include "render/gif_encoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <string>

#include "platform/display.h"
#include "platform/present_convert.h"
#include "render/capture_error.h"

namespace peldo {

namespace {

// giflib's output callback: UserData is the vector given to EGifOpen, and returning the full
// length tells giflib that every byte was taken.
int collect(GifFileType* gif, const GifByteType* data, int length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  bytes->insert(bytes->end(), data, data + length);
  return length;
}

void checkGif(int result, int error, const char* what) {
  if (result == GIF_ERROR) {
    const char* why = GifErrorString(error);
    throw CaptureError(std::string("cannot encode a GIF frame: ") + what + ": " +
                       (why != nullptr ? why : "unknown error"));
  }
}

// giflib writes one image block into memory: its descriptor, colour table and LZW data. Closing
// the encoder adds the file's trailer, which is taken off again: the file gets one at its end.
class ImageBlock {
 public:
  ImageBlock(int left, int top, int width, int height, const ColorMapObject& colours) {
    int error = 0;
    // giflib keeps the address of bytes_ for its callback, so the object must stay where it is;
    // that is why copying is deleted below. No screen descriptor is put, so no file header lands
    // in bytes_.
    gif_ = EGifOpen(&bytes_, collect, &error);
    if (gif_ == nullptr) checkGif(GIF_ERROR, error, "setting up");
    checkGif(EGifPutImageDesc(gif_, left, top, width, height, false, &colours), gif_->Error,
             "the image descriptor");
  }
  ~ImageBlock() {
    if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);
  }
  ImageBlock(const ImageBlock&) = delete;
  ImageBlock& operator=(const ImageBlock&) = delete;

  // giflib counts pixels against the descriptor and flushes its LZW data at the last one, so every
  // row of the rectangle must be put, top to bottom, before finish().
  void putRow(std::uint8_t* row, int width) {
    checkGif(EGifPutLine(gif_, row, width), gif_->Error, "a row");
  }
  std::vector<std::uint8_t> finish() {
    int error = 0;
    const int closed = EGifCloseFile(gif_, &error);
    // Cleared before the result is checked, so that the destructor does not close the encoder a
    // second time if checkGif throws.
    gif_ = nullptr;
    checkGif(closed, error, "the end of the image");
    if (bytes_.empty() || bytes_.back() != GifTrailer) {
      throw CaptureError("cannot encode a GIF frame: giflib wrote no trailer");
    }
    bytes_.pop_back();
    // Moves the member out rather than copying it, so finish() is called once, as the last use of
    // the block.
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  GifFileType* gif_ = nullptr;
};

// The nearest source pixel of each output position along one axis.
std::vector<int> nearestSources(int source, int out) {
  std::vector<int> map(static_cast<std::size_t>(out));
  // Takes the source pixel under the centre of output pixel i, in whole numbers. With source 4 and
  // out 6 the map is 0 1 1 2 3 3; 2 * i + 1 stays below 2 * out, so the result stays below source.
  for (int i = 0; i < out; ++i) map[static_cast<std::size_t>(i)] = (2 * i + 1) * source / (2 * out);
  return map;
}

// Writes the low 16 bits, low byte first: 300 becomes 0x2C 0x01. Higher bits are dropped, so
// callers keep the value within 0 to 65535.
void putLittleEndian(std::vector<std::uint8_t>& out, std::int64_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void putControl(std::vector<std::uint8_t>& out, std::int64_t delay, int transparentIndex) {
  // Disposal 1: the frame stays in place, and the next frame's transparent pixels show it.
  const std::uint8_t flags = static_cast<std::uint8_t>(1 << 2 | (transparentIndex >= 0 ? 1 : 0));
  const std::uint8_t block[] = {0x21, 0xF9, 0x04, flags};
  out.insert(out.end(), block, block + sizeof block);
  putLittleEndian(out, delay);
  // A negative index means no transparency: the low flag bit is then clear, and the 0 written here
  // has no effect.
  out.push_back(static_cast<std::uint8_t>(std::max(transparentIndex, 0)));
  out.push_back(0);
}

}  // namespace

// `before` must be the picture the file shows just before this frame, since unchanged pixels are
// left for it to supply; null encodes the whole picture. The delay is not part of the result:
// appendGifFrame writes it.
GifImage encodeGifImage(const Picture& picture, const Picture* before, int width, int height) {
  const RgbPalette colours = expandPalette(picture.palette);
  // The source pixels whose colour changed, and the entries those pixels use.
  std::vector<bool> changed(VisibleBytes, true);
  std::bitset<256> used;
  if (before != nullptr) {
    const RgbPalette old = expandPalette(before->palette);
    for (std::size_t i = 0; i < VisibleBytes; ++i) {
      const std::size_t now = picture.pixels[i], then = before->pixels[i];
      // Compares colours, not indexes: a palette change alters pixels whose index stayed the same,
      // and a new index with the same colour is no change.
      changed[i] = std::memcmp(&colours[3 * now], &old[3 * then], 3) != 0;
    }
  }
  const std::vector<int> columns = nearestSources(ScreenWidth, width);
  const std::vector<int> rows = nearestSources(ScreenHeight, height);
  // The rectangle of the output pixels that show a changed source pixel.
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const std::size_t rowStart = static_cast<std::size_t>(rows[static_cast<std::size_t>(y)]) *
                                 static_cast<std::size_t>(ScreenWidth);
    for (int x = 0; x < width; ++x) {
      const std::size_t source =
          rowStart + static_cast<std::size_t>(columns[static_cast<std::size_t>(x)]);
      // Only pixels that the scaling samples count, so when the output is smaller than the screen
      // a change can fall between samples and be ignored.
      if (!changed[source]) continue;
      used.set(picture.pixels[source]);
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  GifImage image;
  // right is still -1 when no output pixel changed; the image then goes back without bytes.
  if (right < 0) {
    image.unchanged = true;
    return image;
  }
  // Any entry that no changed pixel uses can serve as the transparent one, even if unchanged
  // pixels use it, as they are not drawn with it. If all 256 are taken, the unchanged pixels in
  // the rectangle are simply drawn again in their own colours.
  if (before != nullptr) {
    for (int i = 0; i < 256; ++i) {
      if (!used.test(static_cast<std::size_t>(i))) {
        image.transparentIndex = i;
        break;
      }
    }
  }
  std::array<GifColorType, 256> table;
  for (std::size_t i = 0; i < 256; ++i) {
    table[i] = GifColorType{colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]};
  }
  // The table keeps the palette's order, so the picture's bytes serve directly as colour indexes.
  const ColorMapObject map{256, 8, false, table.data()};
  // Both edges are inclusive: left 10 and right 14 make 5 columns.
  const int boxWidth = right - left + 1;
  ImageBlock block(left, top, boxWidth, bottom - top + 1, map);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(boxWidth));
  for (int y = top; y <= bottom; ++y) {
    const std::size_t rowStart = static_cast<std::size_t>(rows[static_cast<std::size_t>(y)]) *
                                 static_cast<std::size_t>(ScreenWidth);
    for (int x = left; x <= right; ++x) {
      const std::size_t source =
          rowStart + static_cast<std::size_t>(columns[static_cast<std::size_t>(x)]);
      // Giving all unchanged pixels the same index also makes longer runs, which LZW packs better.
      row[static_cast<std::size_t>(x - left)] =
          changed[source] || image.transparentIndex < 0
              ? picture.pixels[source]
              : static_cast<std::uint8_t>(image.transparentIndex);
    }
    block.putRow(row.data(), boxWidth);
  }
  image.bytes = block.finish();
  return image;
}

std::vector<std::uint8_t> gifHeader(int width, int height) {
  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  putLittleEndian(out, width);
  putLittleEndian(out, height);
  // No global colour table (every frame has its own), background 0, square pixels.
  out.insert(out.end(), {0x00, 0x00, 0x00});
  // The looping extension that browsers read; its repeat count of 0 plays the animation without
  // end.
  const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                               'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  out.insert(out.end(), loop, loop + sizeof loop);
  return out;
}

// Appends the frame with its delay in hundredths of a second. The image must hold bytes, because a
// control block applies to the image that follows it. A delay of 150000 is written as 65535 on the
// frame itself, then 65535 and 18930 on two filler frames.
void appendGifFrame(std::vector<std::uint8_t>& out, const GifImage& image, std::int64_t delay) {
  constexpr std::int64_t Longest = 65535;
  putControl(out, std::min(delay, Longest), image.transparentIndex);
  out.insert(out.end(), image.bytes.begin(), image.bytes.end());
  // The rest of a longer delay: frames of one transparent pixel.
  for (delay -= Longest; delay > 0; delay -= Longest) {
    // Index 0 is declared transparent here, so the filler pixel leaves the picture beneath it as
    // it was.
    putControl(out, std::min(delay, Longest), 0);
    const std::uint8_t pixel[] = {0x2C, 0, 0, 0, 0, 1,    0,    1,    0,    0x80, 0,
                                  0,    0, 0, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00};
    out.insert(out.end(), pixel, pixel + sizeof pixel);
  }
}

}  // namespace peldo
