// The PNG writer, on libpng.
#include "render/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include "platform/display.h"
#include "render/capture_error.h"
#include "render/picture_scaler.h"

namespace peldo {

namespace {

struct PngImage {
  int width;
  int height;
  bool indexed;
  const png_color* palette;  // 256 entries when indexed
  png_bytep* rows;
};

// libpng reports errors by longjmp, so this function holds nothing that needs destroying: the
// caller owns every buffer, and libpng's message goes to `message`. Gives whether it worked.
bool encodePng(std::FILE* out, const PngImage& image, char* message) {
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
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               image.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.indexed) {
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

}  // namespace

void writePng(std::FILE* out, const Picture& picture, ScreenshotKind kind) {
  char message[256] = "libpng failed";
  bool written = false;
  if (kind == ScreenshotKind::raw) {
    const RgbPalette rgb = expandPalette(picture.palette);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
      palette[i] = png_color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    }
    std::vector<png_bytep> rows(ScreenHeight);
    for (int y = 0; y < ScreenHeight; ++y) {
      rows[y] = const_cast<png_bytep>(picture.pixels + y * ScreenWidth);
    }
    written =
        encodePng(out, PngImage{ScreenWidth, ScreenHeight, true, palette, rows.data()}, message);
  } else {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(ScaledWidth) * ScaledHeight * 3);
    SharpScaler scaler(ScaledWidth, ScaledHeight);
    scaler.scale(picture, pixels.data(), ScaledWidth * 3);
    std::vector<png_bytep> rows(ScaledHeight);
    for (int y = 0; y < ScaledHeight; ++y) rows[y] = pixels.data() + y * ScaledWidth * 3;
    written =
        encodePng(out, PngImage{ScaledWidth, ScaledHeight, false, nullptr, rows.data()}, message);
  }
  if (!written) throw CaptureError(std::string("cannot write the PNG: ") + message);
}

}  // namespace peldo
