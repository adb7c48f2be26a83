// The terminal host's pictures as images: sixels, and kitty's graphics protocol.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture.h"

namespace peldo {

// For each of `out` pixels along an axis of `in` source pixels, the source pixel under its
// centre: a sharp enlargement or reduction, every pixel one of the picture's own.
std::vector<int> nearestSources(int in, int out);

// The percent (0 to 100) of a sixel colour register nearest to an 8-bit intensity.
constexpr int percentOfEightBits(int intensity) { return (intensity * 200 + 255) / 510; }

// Appends the sixel image (DCS ... ST) of `picture` at `width` x `height` pixels, each the
// source pixel under its centre. Pixels are square (raster attributes 1;1) and the colour
// registers are the palette's entries, by number, in percent: every colour the picture uses and
// nothing a quantiser guessed. Pixels the picture does not cover stay as they were.
void appendSixelImage(const Picture& picture, int width, int height, std::string& out);

// Appends `bytes` in base64.
void appendBase64(std::span<const std::uint8_t> bytes, std::string& out);
std::string base64(std::string_view text);

// How kitty's graphics protocol is given an image's pixels: in the escape sequence itself,
// through the terminal's input (compressed, in base64), or by naming a shared-memory object or a
// temporary file of ours, which kitty reads and removes; only a kitty on this machine can.
enum class KittyMedium : std::uint8_t { direct, sharedMemory, tempFile };

// An image of a few bytes in a shared-memory object or a temporary file, for the query whether
// kitty reads from there. Removed when it goes, if kitty has not removed it.
class KittyQueryImage {
 public:
  KittyQueryImage() = default;
  ~KittyQueryImage();
  KittyQueryImage(const KittyQueryImage&) = delete;
  KittyQueryImage& operator=(const KittyQueryImage&) = delete;
  // Makes the object with one black RGB pixel. Gives false when it cannot be made.
  bool make(KittyMedium medium);
  const std::string& name() const { return name_; }

 private:
  KittyMedium medium_ = KittyMedium::direct;
  std::string name_;
};

// Draws pictures with kitty's graphics protocol: each picture is sent as an image of its own id
// at the size it is shown, the source pixel under each pixel's centre, and then put in place,
// the one before it deleted.
class KittyImages {
 public:
  // `cellColumns` and `cellRows` are the cells to show the image over where the terminal did not
  // tell its cell size (0 where it did: the image is then shown pixel for pixel, from `x`, `y`
  // in pixels within the cell under the cursor).
  KittyImages(KittyMedium medium, int width, int height, int x, int y, int cellColumns,
              int cellRows);
  ~KittyImages();
  KittyImages(const KittyImages&) = delete;
  KittyImages& operator=(const KittyImages&) = delete;

  // Appends the transmission of `picture` as the next image; it is not shown yet.
  void appendTransmission(const Picture& picture, std::string& out);
  // Appends the placement of the image sent last at the cursor, and the deletion of the one
  // shown before it. Short, so that it fits in a synchronised update.
  void appendPlacement(std::string& out);

  KittyMedium medium() const { return medium_; }

 private:
  void makePixels(const Picture& picture);

  KittyMedium medium_;
  int width_, height_, x_, y_, cellColumns_, cellRows_;
  std::vector<int> sourceColumns_, sourceRows_;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint8_t> compressed_;
  unsigned sentId_ = 0;   // the image sent last, 0 before the first
  unsigned shownId_ = 0;  // the image shown
  unsigned long serial_ = 0;
  std::vector<std::string> madeNames_;  // objects made that kitty may not have read yet
};

}  // namespace peldo
