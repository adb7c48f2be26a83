// Converts the 8x8 VGA fonts of console-data into the embedded code page 437 font.
//
// The code page 865 font has the VGA's glyphs in code page 437 order except at three codes, where
// code page 865 has other letters; those three come from the code page 850 font, which holds the
// code page 437 glyphs elsewhere: 0x9B from 0xBD, 0x9D from 0xBE and 0xAF from 0xAF.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> readGzip(const char* path) {
  gzFile file = gzopen(path, "rb");
  if (!file) {
    std::fprintf(stderr, "font_converter: cannot open %s\n", path);
    std::exit(1);
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[4096];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  gzclose(file);
  return bytes;
}

// A PSF1 font of 8-pixel-high glyphs: magic 36 04, mode, height, then the glyphs.
std::vector<unsigned char> glyphs8x8(const char* path) {
  std::vector<unsigned char> psf = readGzip(path);
  if (psf.size() < 4 + 256 * 8 || psf[0] != 0x36 || psf[1] != 0x04 || psf[3] != 8) {
    std::fprintf(stderr, "font_converter: %s is not an 8x8 PSF1 font\n", path);
    std::exit(1);
  }
  return std::vector<unsigned char>(psf.begin() + 4, psf.begin() + 4 + 256 * 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: font_converter CP865-8x8.psf.gz CP850-8x8.psf.gz OUT.cpp\n");
    return 2;
  }
  std::vector<unsigned char> font = glyphs8x8(argv[1]);
  const std::vector<unsigned char> cp850 = glyphs8x8(argv[2]);
  const std::size_t replaced[3][2] = {{0x9B, 0xBD}, {0x9D, 0xBE}, {0xAF, 0xAF}};
  for (const auto& r : replaced) {
    for (std::size_t row = 0; row < 8; ++row) font[r[0] * 8 + row] = cp850[r[1] * 8 + row];
  }
  std::string out;
  out +=
      "// generated from console-data's cp865-8x8.psf.gz and cp850-8x8.psf.gz by "
      "tools/font_converter.cpp; do not edit\n";
  out +=
      "#include \"platform/font.h\"\n\nnamespace peldo {\n\nconst std::uint8_t Font8x8[256][8] = "
      "{\n";
  char line[96];
  for (int code = 0; code < 256; ++code) {
    const unsigned char* g = &font[static_cast<std::size_t>(code) * 8];
    std::snprintf(
        line, sizeof line,
        "    {0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X},  // 0x%02X\n", g[0],
        g[1], g[2], g[3], g[4], g[5], g[6], g[7], code);
    out += line;
  }
  out += "};\n\n}  // namespace peldo\n";
  FILE* file = std::fopen(argv[3], "wb");
  const bool written =
      file != nullptr && std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if ((file != nullptr && std::fclose(file) != 0) || !written) {
    std::fprintf(stderr, "font_converter: cannot write %s\n", argv[3]);
    std::remove(argv[3]);
    return 1;
  }
  return 0;
}
