// The floor: its row quantities and texture columns, its pixels and mirror, its palette and the
// 501 passes of its loop.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "app/effect_scenes.h"
#include "effects/floor.h"
#include "effects/tables.h"
#include "platform/display.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

using Colour = std::array<int, 3>;
using Palette = std::array<std::uint8_t, 768>;

// A copy, not a view: the scene test keeps one per frame while the scene goes on changing the
// palette. The size, 768, is 256 entries of three bytes.
Palette currentPalette() {
  Palette p;
  std::memcpy(p.data(), PaletteDac.entries, p.size());
  return p;
}

// Entry i begins at byte 3 * i, so entry 229 is bytes 687 to 689; i must stay below 256.
Colour entryOf(const Palette& p, std::size_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// Every test starts in graphics mode with the tables of a complete run, since the expected columns
// and pixels depend on them. A test may overwrite the tables, as SetUp builds them again for the
// next.
class FloorTest : public RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    setGraphicsMode();
    buildFullRunTables();
  }
};

// The expected rows follow one chain: y = 75 has the depth (75 - 100) / 100 = -0.25, the distance
// 20 / 0.25 = 80, the brightness 1 - 80 / 200 = 0.6 and the texture row 80 * 0.9 + 1 = 73. Beyond
// the distance 200 the brightness is held at 0. The floats are compared exactly, because a
// last-bit change can move a rounding.
TEST_F(FloorTest, RowQuantities) {
  const struct {
    std::int16_t y;
    float rowDepth, rowDistance, rowBrightness;
    std::int16_t textureRow;  // at floorPhase 1, the first frame
  } rows[] = {
      {1, -0.99000001f, 20.2020206f, 0.898989916f, 19},
      {20, -0.800000012f, 25.0f, 0.875f, 23},  // 25 * 0.9f + 1 = 23.4999994
      {50, -0.5f, 40.0f, 0.800000012f, 37},
      {60, -0.400000006f, 50.0f, 0.75f, 46},
      {75, -0.25f, 80.0f, 0.600000024f, 73},
      {80, -0.200000003f, 100.0f, 0.5f, 91},
      {84, -0.159999996f, 125.0f, 0.375f, 113},
      {89, -0.109999999f, 181.818176f, 0.090909116f, 37},
      {90, -0.100000001f, 200.0f, 0.0f, 53},
      {91, -0.0900000036f, 222.222214f, 0.0f, 73},
      {99, -0.00999999978f, 2000.0f, 0.0f, 9},
      {100, 0.00999999978f, 2000.0f, 0.0f, 9},  // the depth 0 replaced by 0.01
  };
  for (const auto& e : rows) {
    const FloorRow row = floorRow(e.y, 1);
    EXPECT_EQ(row.rowDepth, e.rowDepth) << "y " << e.y;
    EXPECT_EQ(row.rowDistance, e.rowDistance) << "y " << e.y;
    EXPECT_EQ(row.rowBrightness, e.rowBrightness) << "y " << e.y;
    // A negative zero compares equal to 0.0f, so only the sign bit tells them apart.
    EXPECT_FALSE(std::signbit(row.rowBrightness)) << "y " << e.y;
    EXPECT_EQ(row.textureRow, e.textureRow) << "y " << e.y;
  }
  // The phase is added before the mask: 18.18 + 807 = 825.18 gives 825 AND 127 = 57.
  EXPECT_EQ(floorRow(1, 807).textureRow, 57);
}

// The column is slope times distance, rounded with halves to the even integer and then masked with
// 127, which wraps negative values: -78 gives 50 and -7 gives 121.
TEST_F(FloorTest, TextureColumns) {
  const struct {
    std::int16_t y, x;
    std::int16_t column;
  } cases[] = {
      {75, 5, 50},     // -77.5 rounds to -78
      {75, 15, 56},    // -72.5 rounds to -72
      {75, 165, 2},    // 2.5 rounds to 2
      {25, 121, 121},  // -6.500000004 rounds to -7; stored as a single first it would be -6.5
      {1, 1, 108},     // -20
      {1, 161, 0},    {1, 319, 20}, {80, 1, 29},  // -99
  };
  for (const auto& e : cases) {
    EXPECT_EQ(floorTextureColumn(e.x, floorRow(e.y, 1).rowDistance), e.column)
        << "y " << e.y << " x " << e.x;
  }
}

// Halves round to even here too: at y = 80 the brightness is 0.5, so texture 3 (1.5) and texture 5
// (2.5) both give 2.
TEST_F(FloorTest, BrightnessScalesTheTexture) {
  const struct {
    std::int16_t y, texture, value;
  } cases[] = {{80, 1, 0}, {80, 3, 2}, {80, 5, 2},   {80, 255, 128}, {60, 2, 2},
               {60, 6, 4}, {20, 4, 4}, {20, 12, 10}, {1, 255, 229},  {90, 255, 0}};
  std::vector<std::uint8_t> out(VideoWindowBytes);
  for (const auto& e : cases) {
    // With one value in every cell, the result depends on the row's brightness alone, whichever
    // column is sampled.
    std::fill(&NoiseTexture[0][0], &NoiseTexture[0][0] + NoiseSize * NoiseSize, e.texture);
    noiseTextureChanged();
    drawFloorPixels(out.data(), 1);
    EXPECT_EQ(out[static_cast<std::size_t>(320 * (e.y - 1) + 100)], e.value)
        << "y " << e.y << " texture " << e.texture;
  }
}

TEST_F(FloorTest, FirstFrameOfACompleteRun) {
  // The phase advances by the speed before the frame is drawn, so the first frame has phase 1.
  speed = 1;
  drawFloor();
  EXPECT_EQ(floorPhase, 1);
  const struct {
    int byte, value;
  } bytes[] = {{0, 120},  {1, 120},    {63998, 120}, {63999, 120}, {160, 119},
               {318, 95}, {15840, 99}, {25280, 61},  {28478, 12}};
  for (const auto& b : bytes) EXPECT_EQ(videoMemory[b.byte], b.value) << "byte " << b.byte;
  // Screen rows 89 to 110 (y = 90 to 100 and their mirror) have the brightness 0.
  EXPECT_TRUE(
      std::all_of(videoMemory + 320 * 89, videoMemory + 320 * 111, [](int v) { return v == 0; }));
  EXPECT_EQ(*std::max_element(videoMemory, videoMemory + VisibleBytes), 130);
}

TEST_F(FloorTest, PairsAndTheMirror) {
  std::vector<std::uint8_t> out(VideoWindowBytes, 0xEE);  // above any floor value
  drawFloorPixels(out.data(), 1);
  for (std::size_t o = 0; o < VisibleBytes; ++o) {
    ASSERT_NE(out[o], 0xEE) << "byte " << o << " not written";
    // Byte o and byte 63999 - o are the same point seen from opposite corners, so both row and
    // column are reversed.
    ASSERT_EQ(out[o], out[63999 - o]) << "byte " << o;  // turned by 180 degrees
    if (o % 2 == 0) {
      ASSERT_EQ(out[o], out[o + 1]) << "pair at " << o;
    }
  }
  // The buffer is longer than the picture; the bytes past it must keep their fill.
  EXPECT_TRUE(std::all_of(out.begin() + VisibleBytes, out.end(), [](int b) { return b == 0xEE; }));
  // A cell standing out in the texture lands on the four bytes of its pair: row 1, x = 1 reads
  // T(19, 108).
  NoiseTexture[19][108] = 200;
  noiseTextureChanged();
  drawFloorPixels(out.data(), 1);
  // 200 * 0.899 = 179.8 rounds to 180, at the pair and at its mirror image.
  for (std::size_t byte : {0u, 1u, 63999u, 63998u}) EXPECT_EQ(out[byte], 180) << "byte " << byte;
}

TEST_F(FloorTest, PaletteAtFullBrightness) {
  fade = 1.0f;
  setFloorPalette();
  const Palette p = currentPalette();
  EXPECT_EQ(entryOf(p, 0), (Colour{0, 0, 0}));
  EXPECT_EQ(entryOf(p, 229), (Colour{57, 18, 57}));
  EXPECT_EQ(entryOf(p, 255), (Colour{63, 20, 63}));
  // Entries brighten steadily in red, and blue equals red throughout.
  for (std::size_t i = 1; i <= 255; ++i) {
    EXPECT_GE(p[3 * i], p[3 * (i - 1)]) << "entry " << i;
    EXPECT_EQ(p[3 * i], p[3 * i + 2]) << "entry " << i;
  }
}

TEST_F(FloorTest, SceneRuns501FramesAndEndsBlack) {
  struct Frame {
    float fade;
    std::int16_t speed, phase;
    Palette palette;
  };
  // Keyed by frame number, so a repeated number would overwrite its entry and leave fewer than
  // 501.
  std::map<int, Frame> frames;
  frameCounter = 0;
  speed = 1;
  fade = 0.0f;
  runSceneFrameByFrame(observer, runFloorScene, [&] {
    frames[frameCounter] = Frame{fade, speed, floorPhase, currentPalette()};
  });
  ASSERT_EQ(frames.size(), 501u);
  EXPECT_EQ(frames.begin()->first, 1);
  EXPECT_EQ(frames.rbegin()->first, 501);
  for (const auto& [n, f] : frames) {
    ASSERT_EQ(f.speed, n < 400 ? 1 : 4) << "frame " << n;
    // The phase gains 1 a frame up to 399, then 4: frame 400 has 403 and frame 501 has 399 + 4 *
    // 102 = 807.
    ASSERT_EQ(f.phase, n < 400 ? n : 399 + 4 * (n - 399)) << "frame " << n;
  }
  const struct {
    int frame;
    float fade;
  } fades[] = {{1, 0.01f},  {17, 0.17f}, {100, 1.0f},  {101, 1.0f}, {399, 1.0f},
               {400, 1.0f}, {450, 0.5f}, {499, 0.01f}, {500, 0.0f}, {501, 0.0f}};
  // The fade rises by 0.01 a frame to 1 at frame 100, holds until frame 400, then falls by 0.01 to
  // 0 at frame 500 and stays there.
  for (const auto& e : fades) EXPECT_EQ(frames.at(e.frame).fade, e.fade) << "frame " << e.frame;
  EXPECT_FALSE(std::signbit(frames.at(501).fade));
  const struct {
    int frame;
    std::size_t entry;
    Colour colour;
  } entries[] = {
      {17, 250, {11, 3, 11}},   // 10.50000011 from the stored 0.17000000178813934
      {25, 170, {10, 3, 10}},   // 10.5
      {50, 85, {10, 3, 10}},    // 10.5
      {50, 255, {32, 10, 32}},  // 31.5
      {450, 85, {10, 3, 10}},   {450, 255, {32, 10, 32}}, {75, 170, {32, 10, 32}},  // 31.5
      {200, 229, {57, 18, 57}},
  };
  // Red is fade * entry * 63 / 255: entry 85 at fade 0.5 is 10.5, which rounds to the even 10,
  // while 31.5 rounds to 32.
  for (const auto& e : entries) {
    EXPECT_EQ(entryOf(frames.at(e.frame).palette, e.entry), e.colour)
        << "frame " << e.frame << " entry " << e.entry;
  }
  // The state the greetings card starts from.
  EXPECT_EQ(frameCounter, 501);
  EXPECT_EQ(fade, 0.0f);
  EXPECT_EQ(speed, 4);
  EXPECT_EQ(floorPhase, 807);
  EXPECT_EQ(currentPalette(), Palette{});
}

TEST_F(FloorTest, KeyEndsTheSceneAtTheNextPass) {
  // Each pass makes one abort test before it counts its frame, so a key at test 401 leaves exactly
  // 400 frames drawn.
  host.pressBeforeAbortTest(401, KeyPress{false, 'x', 0x2D});
  frameCounter = 0;
  speed = 1;
  EXPECT_EQ(exitCodeOf(runFloorScene), 0);
  EXPECT_EQ(frameCounter, 400);
  EXPECT_EQ(speed, 4);  // frame 400 already ran at the fast speed
  EXPECT_EQ(floorPhase, 403);
}

}  // namespace
}  // namespace peldo::testing
