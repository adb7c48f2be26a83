// Sixel images and kitty graphics of the picture, at the size they are shown, with sharp pixels.
#include "hosts/terminal_images.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display.h"
#include "platform/present_convert.h"

namespace peldo {

std::vector<int> nearestSources(int in, int out) {
  std::vector<int> sources(static_cast<std::size_t>(std::max(out, 0)));
  for (int i = 0; i < out; ++i) {
    // The centre of output pixel i, (i + 1/2) * in / out, in whole numbers.
    sources[static_cast<std::size_t>(i)] =
        static_cast<int>((static_cast<long long>(2 * i + 1) * in) / (2LL * out));
  }
  return sources;
}

namespace {

void appendNumber(std::string& out, int value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", value);
  out.append(text, static_cast<std::size_t>(n));
}

// A run of `count` equal sixels: as they are up to three, else with a repeat count.
void appendSixelRun(std::string& out, char sixel, int count) {
  if (count <= 0) return;
  if (count > 3) {
    out.push_back('!');
    appendNumber(out, count);
    out.push_back(sixel);
  } else {
    out.append(static_cast<std::size_t>(count), sixel);
  }
}

}  // namespace

void appendSixelImage(const Picture& picture, int width, int height, std::string& out) {
  const std::vector<int> columns = nearestSources(ScreenWidth, width);
  const std::vector<int> rows = nearestSources(ScreenHeight, height);
  // Each source column covers a run of output columns: where it starts and how wide it is.
  std::array<int, ScreenWidth> runStart{};
  std::array<int, ScreenWidth> runWidth{};
  for (int x = 0; x < width; ++x) {
    const auto s = static_cast<std::size_t>(columns[static_cast<std::size_t>(x)]);
    if (runWidth[s]++ == 0) runStart[s] = x;
  }

  // P2 = 1: pixels left 0 keep what is there. Raster attributes: square pixels, the size.
  out.append("\x1bP0;1;0q\"1;1;");
  appendNumber(out, width);
  out.push_back(';');
  appendNumber(out, height);

  const RgbPalette rgb = expandPalette(picture.palette);
  std::array<bool, 256> used{};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = picture.pixels + rows[static_cast<std::size_t>(y)] * ScreenWidth;
    for (int s = 0; s < ScreenWidth; ++s) {
      if (runWidth[static_cast<std::size_t>(s)] != 0) used[row[s]] = true;
    }
  }
  for (int c = 0; c < 256; ++c) {
    if (!used[static_cast<std::size_t>(c)]) continue;
    out.push_back('#');
    appendNumber(out, c);
    out.append(";2");
    for (int k = 0; k < 3; ++k) {
      out.push_back(';');
      appendNumber(out, percentOfEightBits(rgb[static_cast<std::size_t>(3 * c + k)]));
    }
  }

  // Band by band of six rows: for each colour in the band, its sixels along the row, the source
  // columns it is in with the rows of the band it covers there.
  struct Entry {
    std::uint16_t column;
    std::uint8_t bits;
  };
  std::array<std::vector<Entry>, 256> entries;
  std::vector<int> present;
  for (int top = 0; top < height; top += 6) {
    const int bandRows = std::min(6, height - top);
    const std::uint8_t* bandRow[6];
    for (int k = 0; k < bandRows; ++k) {
      bandRow[k] = picture.pixels + rows[static_cast<std::size_t>(top + k)] * ScreenWidth;
    }
    present.clear();
    for (int s = 0; s < ScreenWidth; ++s) {
      if (runWidth[static_cast<std::size_t>(s)] == 0) continue;
      for (int k = 0; k < bandRows; ++k) {
        const std::uint8_t c = bandRow[k][s];
        std::vector<Entry>& list = entries[c];
        if (list.empty()) present.push_back(c);
        if (!list.empty() && list.back().column == s) {
          list.back().bits = static_cast<std::uint8_t>(list.back().bits | 1 << k);
        } else {
          list.push_back(Entry{static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(1 << k)});
        }
      }
    }
    std::sort(present.begin(), present.end());
    for (std::size_t p = 0; p < present.size(); ++p) {
      std::vector<Entry>& list = entries[static_cast<std::size_t>(present[p])];
      out.push_back('#');
      appendNumber(out, present[p]);
      int at = 0;  // the output column reached
      char sixel = '?';
      int count = 0;
      for (const Entry& e : list) {
        const int start = runStart[e.column];
        const char next = static_cast<char>('?' + e.bits);
        if (start != at || next != sixel) {
          appendSixelRun(out, sixel, count);
          appendSixelRun(out, '?', start - at);
          sixel = next;
          count = 0;
        }
        count += runWidth[e.column];
        at = start + runWidth[e.column];
      }
      appendSixelRun(out, sixel, count);
      list.clear();
      // Back to the band's start for the next colour, or on to the next band after the last.
      if (p + 1 < present.size()) {
        out.push_back('$');
      } else if (top + 6 < height) {
        out.push_back('-');
      }
    }
  }
  out.append("\x1b\\");
}

void appendBase64(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char Digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t whole = bytes.size() / 3 * 3;
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  for (std::size_t i = 0; i < whole; i += 3) {
    const unsigned v = static_cast<unsigned>(bytes[i]) << 16 |
                       static_cast<unsigned>(bytes[i + 1]) << 8 | bytes[i + 2];
    *o++ = Digits[v >> 18];
    *o++ = Digits[v >> 12 & 63];
    *o++ = Digits[v >> 6 & 63];
    *o++ = Digits[v & 63];
  }
  if (const std::size_t rest = bytes.size() - whole; rest > 0) {
    unsigned v = static_cast<unsigned>(bytes[whole]) << 16;
    if (rest == 2) v |= static_cast<unsigned>(bytes[whole + 1]) << 8;
    *o++ = Digits[v >> 18];
    *o++ = Digits[v >> 12 & 63];
    *o++ = rest == 2 ? Digits[v >> 6 & 63] : '=';
    *o++ = '=';
  }
}

std::string base64(std::string_view text) {
  std::string out;
  appendBase64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), out);
  return out;
}

namespace {

// Makes a shared-memory object or a temporary file holding `bytes`, as kitty expects them: a
// temporary file's name has "tty-graphics-protocol" in it, so that kitty removes it once read.
// Gives its name, empty when it cannot be made.
std::string makeKittyObject(KittyMedium medium, std::span<const std::uint8_t> bytes,
                            unsigned long serial) {
  std::string name;
  int fd = -1;
  if (medium == KittyMedium::sharedMemory) {
    name =
        "/peldo-tty-graphics-protocol-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  } else {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir && *dir ? dir : "/tmp") + "/peldo-tty-graphics-protocol-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    name = path;
  }
  if (fd < 0) return {};
  bool written = ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  if (written && !bytes.empty()) {
    void* map = mmap(nullptr, bytes.size(), PROT_WRITE, MAP_SHARED, fd, 0);
    written = map != MAP_FAILED;
    if (written) {
      std::memcpy(map, bytes.data(), bytes.size());
      munmap(map, bytes.size());
    }
  }
  close(fd);
  if (!written) {
    medium == KittyMedium::sharedMemory ? shm_unlink(name.c_str()) : unlink(name.c_str());
    return {};
  }
  return name;
}

void removeKittyObject(KittyMedium medium, const std::string& name) {
  if (medium == KittyMedium::sharedMemory) {
    shm_unlink(name.c_str());
  } else {
    unlink(name.c_str());
  }
}

// The ids of the two images that take turns: one shown while the next is sent.
constexpr unsigned FirstImageId = 7041;
// Base64 is sent to kitty in chunks of at most 4096 bytes.
constexpr std::size_t KittyChunk = 4096;

}  // namespace

KittyQueryImage::~KittyQueryImage() {
  if (!name_.empty()) removeKittyObject(medium_, name_);
}

bool KittyQueryImage::make(KittyMedium medium) {
  static unsigned long serial = 0;
  const std::uint8_t black[3] = {0, 0, 0};
  medium_ = medium;
  name_ = makeKittyObject(medium, black, 1000000 + serial++);
  return !name_.empty();
}

KittyImages::KittyImages(KittyMedium medium, int width, int height, int x, int y, int cellColumns,
                         int cellRows)
    : medium_(medium),
      width_(width),
      height_(height),
      x_(x),
      y_(y),
      cellColumns_(cellColumns),
      cellRows_(cellRows),
      sourceColumns_(nearestSources(ScreenWidth, width)),
      sourceRows_(nearestSources(ScreenHeight, height)),
      rgb_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {}

KittyImages::~KittyImages() {
  for (const std::string& name : madeNames_) removeKittyObject(medium_, name);
}

void KittyImages::makePixels(const Picture& picture) {
  const RgbPalette rgb = expandPalette(picture.palette);
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = rgb_.data() + static_cast<std::size_t>(y) * rowBytes;
    const int source = sourceRows_[static_cast<std::size_t>(y)];
    if (y > 0 && source == sourceRows_[static_cast<std::size_t>(y - 1)]) {
      std::memcpy(row, row - rowBytes, rowBytes);
      continue;
    }
    const std::uint8_t* pixels = picture.pixels + source * ScreenWidth;
    for (int x = 0; x < width_; ++x) {
      const std::uint8_t* c = &rgb[3u * pixels[sourceColumns_[static_cast<std::size_t>(x)]]];
      row[3 * x] = c[0];
      row[3 * x + 1] = c[1];
      row[3 * x + 2] = c[2];
    }
  }
}

void KittyImages::appendTransmission(const Picture& picture, std::string& out) {
  makePixels(picture);
  const unsigned id = sentId_ == FirstImageId ? FirstImageId + 1 : FirstImageId;
  std::string keys = "\x1b_Ga=t,f=24,s=" + std::to_string(width_) +
                     ",v=" + std::to_string(height_) + ",i=" + std::to_string(id) + ",q=2";
  if (medium_ != KittyMedium::direct) {
    // Kitty removes the object once it has read it; the names made are kept to remove at the
    // end those it has not read.
    const std::string name = makeKittyObject(medium_, rgb_, serial_++);
    if (!name.empty()) {
      madeNames_.push_back(name);
      if (madeNames_.size() > 4) madeNames_.erase(madeNames_.begin());
      out.append(keys);
      out.append(medium_ == KittyMedium::sharedMemory ? ",t=s" : ",t=t");
      out.append(",S=" + std::to_string(rgb_.size()) + ";");
      out.append(base64(name));
      out.append("\x1b\\");
      sentId_ = id;
      return;
    }
    // Made neither: this picture goes through the terminal's input instead.
  }
  // Compressed, since the rows repeat the picture's and the pixels their neighbours'.
  uLongf size = compressBound(static_cast<uLong>(rgb_.size()));
  compressed_.resize(size);
  if (compress2(compressed_.data(), &size, rgb_.data(), static_cast<uLong>(rgb_.size()),
                Z_BEST_SPEED) != Z_OK) {
    return;
  }
  std::string data;
  appendBase64(std::span(compressed_.data(), size), data);
  keys.append(",o=z");
  for (std::size_t at = 0; at < data.size(); at += KittyChunk) {
    const bool last = at + KittyChunk >= data.size();
    out.append(at == 0 ? keys + "," : std::string("\x1b_Gq=2,"));
    out.append(last ? "m=0;" : "m=1;");
    out.append(data, at, KittyChunk);
    out.append("\x1b\\");
  }
  sentId_ = id;
}

void KittyImages::appendPlacement(std::string& out) {
  if (sentId_ == 0 || sentId_ == shownId_) return;
  out.append("\x1b_Ga=p,i=" + std::to_string(sentId_) + ",C=1,q=2");
  if (cellColumns_ > 0) {
    out.append(",c=" + std::to_string(cellColumns_) + ",r=" + std::to_string(cellRows_));
  } else {
    if (x_ > 0) out.append(",X=" + std::to_string(x_));
    if (y_ > 0) out.append(",Y=" + std::to_string(y_));
  }
  out.append("\x1b\\");
  if (shownId_ != 0) out.append("\x1b_Ga=d,d=I,i=" + std::to_string(shownId_) + ",q=2\x1b\\");
  shownId_ = sentId_;
}

}  // namespace peldo
