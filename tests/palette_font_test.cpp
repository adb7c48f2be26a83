// The default palette of the 256-colour mode and the 8 x 8 code page 437 font.
#include <zlib.h>

#include <array>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/font.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

using Colour = std::array<int, 3>;
using Glyph = std::array<std::uint8_t, 8>;

// Gathers the three components into one value, so that a failed comparison shows the whole colour.
Colour defaultEntry(int i) {
  return {DefaultPalette[i][0], DefaultPalette[i][1], DefaultPalette[i][2]};
}

TEST(DefaultPaletteTest, SixteenClassicColours) {
  // Bits 0, 1 and 2 of the index add 42 to blue, green and red, and bit 3 adds 21 to all three, so
  // entry 9 is {21, 21, 63}. Entry 6 breaks the rule: its green is 21 where the bits would give
  // 42.
  const Colour classic[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                              {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                              {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                              {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(defaultEntry(i), classic[i]) << "entry " << i;
}

TEST(DefaultPaletteTest, GreysAndBlacks) {
  // The grey steps are uneven, from 3 to 7, so they are listed and not computed.
  const int greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(defaultEntry(16 + i), (Colour{greys[i], greys[i], greys[i]})) << "entry " << 16 + i;
  }
  // The rings of hues end at 247, and the last eight entries are black.
  for (int i = 248; i <= 255; ++i) EXPECT_EQ(defaultEntry(i), (Colour{0, 0, 0})) << "entry " << i;
}

// Entries 32 to 247 form nine rings of 24 hues. The peak component is 63 in the first three rings,
// 28 in the next three and 16 in the last three. Within each group the lowest component rises from
// ring to ring, for instance 0, 31 and 45. A ring runs from blue through magenta, red, yellow,
// green and cyan, four entries apart, so ring 0 has red at 40 and green at 48.
TEST(DefaultPaletteTest, RingsOfHues) {
  const struct {
    int i;
    Colour colour;
  } entries[] = {
      // Ring 0, the bright saturated hues, once around from blue.
      {32, {0, 0, 63}},
      {33, {16, 0, 63}},
      {35, {47, 0, 63}},
      {36, {63, 0, 63}},
      {38, {63, 0, 31}},
      {40, {63, 0, 0}},
      {42, {63, 31, 0}},
      {44, {63, 63, 0}},
      {46, {31, 63, 0}},
      {48, {0, 63, 0}},
      {50, {0, 63, 31}},
      {52, {0, 63, 63}},
      {54, {0, 31, 63}},
      {55, {0, 16, 63}},
      // The first entry of each further ring, and a few inside them.
      {56, {31, 31, 63}},
      {57, {39, 31, 63}},
      {80, {45, 45, 63}},
      {104, {0, 0, 28}},
      {128, {14, 14, 28}},
      {152, {20, 20, 28}},
      {176, {0, 0, 16}},
      {200, {8, 8, 16}},
      {224, {11, 11, 16}},
      {247, {11, 12, 16}},
  };
  for (const auto& e : entries) EXPECT_EQ(defaultEntry(e.i), e.colour) << "entry " << e.i;
}

// A glyph drawn as eight rows of '#' (pixel set) and '.' (clear).
Glyph picture(const std::array<const char*, 8>& rows) {
  // All rows start at zero, because the loop only sets bits and never clears one.
  Glyph g{};
  for (std::size_t y = 0; y < 8; ++y) {
    for (std::size_t x = 0; x < 8; ++x) {
      // The leftmost pixel is the highest bit of the row, so "..###..." becomes 0x38.
      if (rows[y][x] == '#') g[y] |= static_cast<std::uint8_t>(0x80 >> x);
    }
  }
  return g;
}

// Copies one glyph out of the font table into a Glyph, so that a whole glyph can be compared at
// once. The code must be below 256.
Glyph fontGlyph(std::size_t code) {
  Glyph g;
  for (std::size_t y = 0; y < 8; ++y) g[y] = Font8x8[code][y];
  return g;
}

TEST(FontTest, KnownVgaGlyphs) {
  // The pictures include 0x9B, 0x9D and 0xAF, the three codes at which the font differs from the
  // code page 865 file, so these are checked here without any font file.
  const struct {
    std::size_t code;
    std::array<const char*, 8> rows;
  } glyphs[] = {
      {0x20,
       {"........", "........", "........", "........", "........", "........", "........",
        "........"}},
      {0x41,
       {"..###...", ".##.##..", "##...##.", "#######.", "##...##.", "##...##.", "##...##.",
        "........"}},
      {0x01,
       {".######.", "#......#", "#.#..#.#", "#......#", "#.####.#", "#..##..#", "#......#",
        ".######."}},
      {0x84,
       {"##...##.", "........", ".####...", "....##..", ".#####..", "##..##..", ".###.##.",
        "........"}},  // a with diaeresis
      {0x9B,
       {"...##...", "...##...", ".######.", "##......", "##......", ".######.", "...##...",
        "...##..."}},  // cent
      {0x9D,
       {".##..##.", ".##..##.", "..####..", ".######.", "...##...", ".######.", "...##...",
        "...##..."}},  // yen
      {0xAF,
       {"........", "##..##..", ".##..##.", "..##..##", ".##..##.", "##..##..", "........",
        "........"}},  // right guillemet
      {0xB1,
       {".#.#.#.#", "#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#",
        "#.#.#.#."}},
      {0xC9,
       {"........", "........", "..######", "..##....", "..##.###", "..##.##.", "..##.##.",
        "..##.##."}},
      {0xDB,
       {"########", "########", "########", "########", "########", "########", "########",
        "########"}},
  };
  for (const auto& g : glyphs) EXPECT_EQ(fontGlyph(g.code), picture(g.rows)) << "code " << g.code;
}

// The 256 glyphs of an 8-pixel-high PSF1 font.
std::vector<Glyph> psfGlyphs(const std::string& path) {
  std::vector<Glyph> glyphs;
  gzFile file = gzopen(path.c_str(), "rb");
  // A missing file gives an empty list, as does a wrong header, and a file that is cut short gives
  // fewer glyphs. The caller has to check the size before it uses an index.
  if (!file) return glyphs;
  unsigned char header[4];
  // A PSF1 header is two magic bytes, a mode byte and the glyph height. The mode byte is not
  // looked at.
  if (gzread(file, header, 4) == 4 && header[0] == 0x36 && header[1] == 0x04 && header[3] == 8) {
    // Each glyph is eight bytes, one per row. Reading stops at 256 glyphs, so further glyphs or a
    // Unicode table after them are ignored.
    Glyph g;
    while (glyphs.size() < 256 && gzread(file, g.data(), 8) == 8) glyphs.push_back(g);
  }
  gzclose(file);
  return glyphs;
}

TEST(FontTest, CodePage437FromTheConsoleFonts) {
  const std::vector<Glyph> cp865 = psfGlyphs(PELDO_FONT_DIR "/cp865-8x8.psf.gz");
  const std::vector<Glyph> cp850 = psfGlyphs(PELDO_FONT_DIR "/cp850-8x8.psf.gz");
  // These two checks stop the test when a font could not be read in full; the loops below would
  // otherwise index past the end of the lists.
  ASSERT_EQ(cp865.size(), 256u);
  ASSERT_EQ(cp850.size(), 256u);
  // Code page 865 has other letters at three codes; code page 850 holds the 437 glyphs elsewhere.
  const struct {
    std::size_t code, cp850Code;
  } taken[] = {{0x9B, 0xBD}, {0x9D, 0xBE}, {0xAF, 0xAF}};
  for (const auto& t : taken) {
    EXPECT_EQ(fontGlyph(t.code), cp850[t.cp850Code]) << "code " << t.code;
    // This proves that the exception is needed: if code page 865 had the same glyph here, the code
    // would belong in the general comparison below.
    EXPECT_NE(fontGlyph(t.code), cp865[t.code]) << "code " << t.code;
  }
  for (std::size_t code = 0; code < 256; ++code) {
    // The three codes were compared with code page 850 above; the other 253 must match code page
    // 865 exactly.
    if (code == 0x9B || code == 0x9D || code == 0xAF) continue;
    EXPECT_EQ(fontGlyph(code), cp865[code]) << "code " << code;
  }
}

}  // namespace
}  // namespace peldo::testing
