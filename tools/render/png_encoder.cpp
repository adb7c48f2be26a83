// The PNG encoder, on libpng: the PNG module's work.
#include "render/png_encoder.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/display.h"
#include "platform/present_convert.h"
#include "platform/sharp_scaling_fast.h"
#include "render/capture_error.h"

namespace peldo {

namespace {

struct PngImage {
  int width;
  int height;
  int colourType;
  const png_color* palette;  // 256 entries for PNG_COLOR_TYPE_PALETTE
  png_bytep* rows;
};

// Where libpng's bytes go: the stream, with the cause of a write that fails.
struct PngSink {
  std::FILE* out;
  char* message;
};

void writeToSink(png_structp png, png_bytep data, png_size_t size) {
  const PngSink* sink = static_cast<const PngSink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, sink->out) != size) {
    // libpng's own text would be "Write Error": the cause is the stream's.
    std::snprintf(sink->message, 256, "%s", std::strerror(errno));
    png_longjmp(png, 1);
  }
}

void flushSink(png_structp png) {
  const PngSink* sink = static_cast<const PngSink*>(png_get_io_ptr(png));
  if (std::fflush(sink->out) != 0) {
    std::snprintf(sink->message, 256, "%s", std::strerror(errno));
    png_longjmp(png, 1);
  }
}

// libpng reports errors by longjmp, so this function holds nothing that needs destroying: the
// caller owns every buffer, and the cause of a failure goes to `message`. Gives whether it worked.
bool encodeImage(std::FILE* out, const PngImage& image, char* message) {
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, message,
      [](png_structp p, png_const_charp text) {
        char* buffer = static_cast<char*>(png_get_error_ptr(p));
        std::snprintf(buffer, 256, "%s", text);
        png_longjmp(p, 1);
      },
      nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  PngSink sink{out, message};
  png_set_write_fn(png, &sink, writeToSink, flushSink);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, image.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, image.palette, 256);
    // A pixel is 6 units wide for 5 units tall per unit of length: 1.2 times taller than wide.
    png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    // Filters rarely help palette indices; leaving them out makes the frames faster to write.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png, info);
  png_write_image(png, image.rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Where the picture goes in a scaled PNG of width x height: the largest rectangle of the 4:3
// shape, to the nearest pixel, centred (as the window letterboxes it).
struct Placement {
  int x, y, width, height;
};
Placement placeInShape(int width, int height) {
  const long long w = width, h = height;
  int shownWidth = width, shownHeight = height;
  if (w * 3 <= h * 4) {
    shownHeight = static_cast<int>(std::clamp((2 * w * 3 + 4) / 8, 1LL, h));
  } else {
    shownWidth = static_cast<int>(std::clamp((2 * h * 4 + 3) / 6, 1LL, w));
  }
  return {(width - shownWidth) / 2, (height - shownHeight) / 2, shownWidth, shownHeight};
}

}  // namespace

void encodePng(std::FILE* out, const Picture& picture, ScreenshotKind kind, int width, int height) {
  char message[256] = "the PNG encoder failed";
  bool written = false;
  if (kind == ScreenshotKind::raw) {
    const RgbPalette rgb = expandPalette(picture.palette);
    png_color palette[256];
    for (std::size_t i = 0; i < 256; ++i) {
      palette[i] = png_color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    }
    std::vector<png_bytep> rows(ScreenHeight);
    for (std::size_t y = 0; y < ScreenHeight; ++y) {
      rows[y] = const_cast<png_bytep>(picture.pixels + y * ScreenWidth);
    }
    written = encodeImage(
        out, PngImage{ScreenWidth, ScreenHeight, PNG_COLOR_TYPE_PALETTE, palette, rows.data()},
        message);
  } else {
    const Placement shown = placeInShape(width, height);
    std::vector<std::uint8_t> picturePixels(
        static_cast<std::size_t>(shown.width * shown.height * 3));
    SharpScaler scaler(shown.width, shown.height);
    scaler.scale(picture, picturePixels.data(), shown.width * 3);
    const bool fills = shown.width == width && shown.height == height;
    const int channels = fills ? 3 : 4;
    std::vector<std::uint8_t> pixels;
    if (fills) {
      pixels = std::move(picturePixels);
    } else {
      // Transparent black around the picture, opaque within it.
      pixels.assign(static_cast<std::size_t>(width * height * 4), 0);
      for (int y = 0; y < shown.height; ++y) {
        const std::uint8_t* from =
            picturePixels.data() + static_cast<std::ptrdiff_t>(y) * shown.width * 3;
        std::uint8_t* to =
            pixels.data() + (static_cast<std::ptrdiff_t>(shown.y + y) * width + shown.x) * 4;
        for (int x = 0; x < shown.width; ++x, from += 3, to += 4) {
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
          to[3] = 255;
        }
      }
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      rows[static_cast<std::size_t>(y)] =
          pixels.data() + static_cast<std::ptrdiff_t>(y) * width * channels;
    }
    written =
        encodeImage(out,
                    PngImage{width, height, fills ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                             nullptr, rows.data()},
                    message);
  }
  if (!written) throw CaptureError(message);
}

}  // namespace peldo
