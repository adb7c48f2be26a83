// The plasma: its pixels, its palette and fade, and the 801 passes of its loop.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "app/effect_scenes.h"
#include "effects/plasma.h"
#include "effects/tables.h"
#include "platform/display.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

using Colour = std::array<int, 3>;

// Reads the palette as it is loaded now, not the default one, so it shows what setPlasmaPalette()
// last wrote.
Colour entry(int i) {
  return {PaletteDac.entries[i][0], PaletteDac.entries[i][1], PaletteDac.entries[i][2]};
}

class PlasmaTest : public RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    setGraphicsMode();
    // The tables must be built before any test draws or calls valueAt(), since both get their
    // values from them.
    buildFullRunTables();
  }

  // The value of the pixel at the 1-based column x and row y, from the rule with every index
  // reduced to 0..255 by a true remainder.
  static int valueAt(int x, int y, int phaseA, int phaseB) {
    // In C++ the remainder of a negative number is negative or zero, so 256 is added before the
    // second remainder. For x = 1 and phaseB = 801, -800 % 256 is -32, which becomes index 224.
    auto wrap = [](int v) { return ((v % 256) + 256) % 256; };
    const int u = wrap(x - phaseB);
    // The warp value picked by the shifted column moves the first index, so the bands of the first
    // wave bend, while the second index depends on the row through rowWave. The result is the sum
    // of two shades and runs from -128 to 128.
    const int s = wrap(warpWave[u] + y + x + phaseA);
    const int t = wrap(rowWave[y] + x + phaseB);
    return shadeWave[s] + shadeWave[t];
  }
};

TEST_F(PlasmaTest, FirstFrame) {
  // drawPlasma() moves both phases on by speed before it draws. The first picture therefore
  // belongs to phases of 1, and the pixels below are checked against those.
  speed = 1;
  drawPlasma();
  EXPECT_EQ(plasmaPhaseA, 1);
  EXPECT_EQ(plasmaPhaseB, 1);
  const struct {
    int x, y, value, byte;
  } pixels[] = {
      {1, 1, 64, 0}, {2, 1, 85, 1}, {320, 1, 54, 319}, {1, 200, 117, 63680}, {320, 200, 34, 63999}};
  for (const auto& p : pixels) {
    EXPECT_EQ(valueAt(p.x, p.y, 1, 1), p.value);
    EXPECT_EQ(videoMemory[p.byte], p.value) << "byte " << p.byte;
  }
  // Every byte is the low 8 bits of its value, and both ends of the range occur, stored alike.
  bool sawLow = false, sawHigh = false;
  for (int y = 1; y <= 200; ++y) {
    for (int x = 1; x <= 320; ++x) {
      const int value = valueAt(x, y, 1, 1);
      sawLow |= value == -128;
      sawHigh |= value == 128;
      ASSERT_EQ(videoMemory[320 * (y - 1) + (x - 1)], value & 255) << x << "," << y;
    }
  }
  EXPECT_TRUE(sawLow);
  EXPECT_TRUE(sawHigh);
}

TEST_F(PlasmaTest, WritesTheVisibleBytesOnly) {
  // The buffer is as long as the whole video window and is filled with a marker byte, so that a
  // write past the visible part can be seen at the end of the test.
  std::vector<std::uint8_t> out(VideoWindowBytes, 0xEE);
  drawPlasmaPixels(out.data(), 801, 801);
  EXPECT_EQ(valueAt(1, 1, 801, 801), -57);
  // The value -57 is stored as its low 8 bits, 256 - 57 = 199.
  EXPECT_EQ(out[0], 199);
  for (int y = 1; y <= 200; ++y) {
    for (int x = 1; x <= 320; ++x) {
      ASSERT_EQ(out[static_cast<std::size_t>(320 * (y - 1) + (x - 1))],
                valueAt(x, y, 801, 801) & 255)
          << x << "," << y;
    }
  }
  EXPECT_TRUE(std::all_of(out.begin() + VisibleBytes, out.end(), [](int b) { return b == 0xEE; }));
}

TEST_F(PlasmaTest, PaletteAtFullBrightness) {
  fade = 1.0f;
  setPlasmaPalette();
  EXPECT_EQ(peakRed, 40);
  EXPECT_EQ(peakGreen, 40);
  EXPECT_EQ(peakBlue, 63);
  // Each component climbs in a straight line from 0 at entry 0 to its peak at 128 and falls back
  // the same way, with halves rounded to even. Entry 8 has red 40 * 8 / 128 = 2.5, which gives 2,
  // and entry 24 has 7.5, which gives 8.
  const struct {
    int i;
    Colour colour;
  } entries[] = {{0, {0, 0, 0}},      {8, {2, 2, 4}},      {24, {8, 8, 12}},    {64, {20, 20, 32}},
                 {127, {40, 40, 63}}, {128, {40, 40, 63}}, {136, {38, 38, 59}}, {255, {0, 0, 0}}};
  for (const auto& e : entries) EXPECT_EQ(entry(e.i), e.colour) << "entry " << e.i;
  // A value c and its negative, stored as 256 - c, show the same colour.
  for (int i = 1; i <= 127; ++i) EXPECT_EQ(entry(128 + i), entry(128 - i)) << i;
}

// The peaks are rounded before the ramp is computed. Blue is 63 * 0.01 = 0.63, so its peak is 1,
// and entry 65 gets 65 / 128, which rounds to 1. With the unrounded 0.63 that entry would be about
// 0.32 and stay black.
TEST_F(PlasmaTest, PaletteOfTheFirstFrame) {
  fade = 0.01f;
  setPlasmaPalette();
  EXPECT_EQ(peakRed, 0);
  EXPECT_EQ(peakGreen, 0);
  EXPECT_EQ(peakBlue, 1);
  for (int i = 0; i <= 255; ++i) {
    const int blue = (i >= 65 && i <= 191) ? 1 : 0;  // 64 and 192 meet 0.5 and round to 0
    EXPECT_EQ(entry(i), (Colour{0, 0, blue})) << "entry " << i;
  }
}

TEST_F(PlasmaTest, FadeIsClampedAndStoredBack) {
  const struct {
    float before, after;
    int peakRed, peakBlue;
  } cases[] = {{0.5f, 0.5f, 20, 32},  {1.0f, 1.0f, 40, 63}, {1.01f, 1.0f, 40, 63},
               {6.99f, 1.0f, 40, 63}, {0.0f, 0.0f, 0, 0},   {-0.01f, 0.0f, 0, 0}};
  for (const auto& e : cases) {
    fade = e.before;
    setPlasmaPalette();
    // The limited value is written back to fade itself, so whoever steps it next starts from 0 or
    // 1 and not from the overshoot.
    EXPECT_EQ(fade, e.after) << e.before;
    // The comparison above takes -0.0 and 0.0 as equal, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(fade)) << e.before;
    EXPECT_EQ(peakRed, e.peakRed) << e.before;
    EXPECT_EQ(peakGreen, e.peakRed) << e.before;
    EXPECT_EQ(peakBlue, e.peakBlue) << e.before;
  }
}

TEST_F(PlasmaTest, SceneRuns801FramesAndEndsBlack) {
  struct Frame {
    float fade;
    int peaks[3];
    std::int16_t phaseA, phaseB;
  };
  std::map<int, Frame> frames;
  speed = 1;
  frameCounter = 0;
  runSceneFrameByFrame(observer, runPlasmaScene, [&] {
    // Frames are stored under their number. A repeated number would overwrite an entry, so a size
    // of 801 with 1 as the first key and 801 as the last proves that each number came up.
    frames[frameCounter] = Frame{fade, {peakRed, peakGreen, peakBlue}, plasmaPhaseA, plasmaPhaseB};
  });
  ASSERT_EQ(frames.size(), 801u);
  EXPECT_EQ(frames.begin()->first, 1);
  EXPECT_EQ(frames.rbegin()->first, 801);
  for (const auto& [n, f] : frames) {
    ASSERT_EQ(f.phaseA, n);
    ASSERT_EQ(f.phaseB, n);
  }
  // The fade rises by 0.01 a frame up to frame 100, holds through 700 and falls to 0 at frame 800;
  // frame 801 stays at 0. The values are compared exactly, so drift from repeated adding would
  // show, for example at frames 99 and 799.
  const struct {
    int frame;
    float fade;
    int peakRed, peakBlue;
  } cases[] = {{1, 0.01f, 0, 1},    {50, 0.5f, 20, 32},  {99, 0.99f, 40, 62}, {100, 1.0f, 40, 63},
               {101, 1.0f, 40, 63}, {699, 1.0f, 40, 63}, {700, 1.0f, 40, 63}, {750, 0.5f, 20, 32},
               {799, 0.01f, 0, 1},  {800, 0.0f, 0, 0},   {801, 0.0f, 0, 0}};
  for (const auto& e : cases) {
    const Frame& f = frames.at(e.frame);
    EXPECT_EQ(f.fade, e.fade) << "frame " << e.frame;
    EXPECT_EQ(f.peaks[0], e.peakRed) << "frame " << e.frame;
    EXPECT_EQ(f.peaks[1], e.peakRed) << "frame " << e.frame;
    EXPECT_EQ(f.peaks[2], e.peakBlue) << "frame " << e.frame;
  }
  // The state the floor scene starts from.
  EXPECT_EQ(frameCounter, 801);
  EXPECT_EQ(fade, 0.0f);
  EXPECT_FALSE(std::signbit(fade));
  EXPECT_EQ(speed, 1);
  for (int i = 0; i <= 255; ++i) EXPECT_EQ(entry(i), (Colour{0, 0, 0})) << "entry " << i;
  // The last picture is still in video memory and only the palette hides it. The byte is the one
  // worked out for phases of 801 in the test of the visible bytes.
  EXPECT_EQ(videoMemory[0], 199);
}

TEST_F(PlasmaTest, KeyEndsTheSceneAtTheNextPass) {
  // The key arrives just before the eleventh abort test. Ten passes are complete by then, and the
  // eleventh must end the program with code 0 before it raises the frame counter or moves the
  // phases.
  host.pressBeforeAbortTest(11, KeyPress{false, 'x', 0x2D});
  speed = 1;
  frameCounter = 0;
  EXPECT_EQ(exitCodeOf(runPlasmaScene), 0);
  EXPECT_EQ(frameCounter, 10);
  EXPECT_EQ(plasmaPhaseA, 10);
}

}  // namespace
}  // namespace peldo::testing
