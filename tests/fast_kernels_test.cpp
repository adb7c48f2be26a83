// The fast forms of the plasma and the floor give the plain loops' bytes at every level this
// machine runs, for every frame of the run and for phases that wrap; and the choice of level.
#include <xxhash.h>

#include <sys/wait.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/effect_scenes.h"
#include "app/intro.h"
#include "effects/floor.h"
#include "effects/floor_fast.h"
#include "effects/plasma.h"
#include "effects/plasma_fast.h"
#include "effects/tables.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/present_convert.h"
#include "platform/run_state.h"
#include "platform/settings.h"
#include "platform/simd_level.h"
#include "test_support.h"

namespace peldo {
// A level prints as its name, as the test names show it.
static void PrintTo(SimdLevel level, std::ostream* os) { *os << simdLevelName(level); }
}  // namespace peldo

namespace peldo::testing {
namespace {

using Frame = std::vector<std::uint8_t>;

// Where two frames first differ, said for a failure message; empty when they are the same.
std::string firstDifference(const std::uint8_t* expected, const std::uint8_t* actual) {
  for (int i = 0; i < VisibleBytes; ++i) {
    if (expected[i] != actual[i]) {
      std::ostringstream text;
      text << "byte " << i << " (row " << i / ScreenWidth << ", column " << i % ScreenWidth
           << "): plain " << int{expected[i]} << ", fast " << int{actual[i]};
      return text.str();
    }
  }
  return {};
}

// Every fast level this build has; a test at one the machine lacks is skipped, with a message.
std::vector<SimdLevel> fastLevels() {
  std::vector<SimdLevel> levels;
  for (const SimdLevel level : AllSimdLevels) {
#if !defined(__x86_64__)
    if (level > SimdLevel::portable) continue;
#endif
    if (level != SimdLevel::plain) levels.push_back(level);
  }
  return levels;
}

// A frame buffer of exactly the visible bytes (so that a store beyond it is caught under the
// sanitizers), filled with a value no frame should keep, so that a byte left unwritten shows.
Frame poisoned(std::uint8_t poison) { return Frame(VisibleBytes, poison); }

// Every test runs at one fast level, on the tables of a complete run.
class FastKernelsTest : public RunStateTest, public ::testing::WithParamInterface<SimdLevel> {
 protected:
  void SetUp() override {
    savedLevel_ = simdLevel();
    if (!simdLevelAvailable(GetParam())) {
      GTEST_SKIP() << "this machine does not run " << simdLevelName(GetParam()) << " (best "
                   << simdLevelName(bestSimdLevel()) << ")";
    }
    RunStateTest::SetUp();
    setGraphicsMode();
    buildFullRunTables();
    setSimdLevel(GetParam());
  }
  void TearDown() override { setSimdLevel(savedLevel_); }

  // The fast form's plasma frame for the phases against the plain one, twice with different
  // poison; gives the first difference.
  std::string comparePlasma(std::int16_t phaseA, std::int16_t phaseB) {
    Frame plain(VisibleBytes);
    drawPlasmaPixels(plain.data(), phaseA, phaseB);
    for (const std::uint8_t poison : std::initializer_list<std::uint8_t>{0x55, 0xAA}) {
      Frame fast = poisoned(poison);
      drawPlasmaPixelsAt(GetParam(), fast.data(), phaseA, phaseB);
      const std::string difference = firstDifference(plain.data(), fast.data());
      if (!difference.empty()) return difference;
    }
    return {};
  }

  std::string compareFloor(std::int16_t phase) {
    Frame plain(VisibleBytes);
    drawFloorPixels(plain.data(), phase);
    for (const std::uint8_t poison : std::initializer_list<std::uint8_t>{0x55, 0xAA}) {
      Frame fast = poisoned(poison);
      drawFloorPixelsAt(GetParam(), fast.data(), phase);
      const std::string difference = firstDifference(plain.data(), fast.data());
      if (!difference.empty()) return difference;
    }
    return {};
  }

  SimdLevel savedLevel_ = SimdLevel::plain;
};

// The scenes as the run plays them, drawing through drawPlasma and drawFloor at the level under
// test: each frame on the screen is the plain loop's frame for the phases it was drawn with.
TEST_P(FastKernelsTest, EveryFrameOfTheRun) {
  Frame plain(VisibleBytes);
  int frames = 0;
  std::string failure;
  const auto check = [&](const char* scene, auto drawPlain) {
    ++frames;
    drawPlain();
    const std::string difference = firstDifference(plain.data(), videoMemory);
    if (failure.empty() && !difference.empty()) {
      failure = std::string(scene) + " frame " + std::to_string(frames) + ": " + difference;
    }
    // The next frame must write every byte again.
    std::memset(videoMemory, frames % 2 ? 0x55 : 0xAA, VisibleBytes);
  };
  speed = 1;
  frameCounter = 0;
  runSceneFrameByFrame(observer, runPlasmaScene, [&] {
    check("plasma", [&] { drawPlasmaPixels(plain.data(), plasmaPhaseA, plasmaPhaseB); });
  });
  EXPECT_EQ(frames, 801);
  EXPECT_EQ(plasmaPhaseA, 801);
  frames = 0;
  frameCounter = 0;
  runSceneFrameByFrame(observer, runFloorScene,
                       [&] { check("floor", [&] { drawFloorPixels(plain.data(), floorPhase); }); });
  EXPECT_EQ(frames, 501);
  EXPECT_EQ(floorPhase, 807);
  EXPECT_EQ(failure, "");
}

// The sums of the plasma wrap at 16 bits and only their low 8 bits index the tables.
TEST_P(FastKernelsTest, PlasmaPhasesThatWrap) {
  const struct {
    std::int16_t a, b;
  } phases[] = {{32767, 32767},  {-32768, -32768}, {-1, -1},    {0, 0},
                {32767, -32768}, {-32768, 32767},  {-1, 0},     {0, -1},
                {255, 256},      {-256, -255},     {-129, 127}, {32512, -32513}};
  for (const auto& p : phases) {
    EXPECT_EQ(comparePlasma(p.a, p.b), "") << "phases " << p.a << ", " << p.b;
  }
  // Every residue of phaseB modulo 256 across the whole 16-bit range, phaseA running apart.
  for (int b = -32768; b <= 32767; b += 257) {
    const auto phaseB = static_cast<std::int16_t>(b);
    const auto phaseA = static_cast<std::int16_t>(3 * b + 1000);
    const std::string difference = comparePlasma(phaseA, phaseB);
    ASSERT_EQ(difference, "") << "phases " << phaseA << ", " << phaseB;
  }
}

// The floor's phase enters the texture row through a 32-bit rounding of the sum.
TEST_P(FastKernelsTest, FloorPhasesThatWrap) {
  for (const std::int16_t phase : std::initializer_list<std::int16_t>{
           32767, -32768, -1, 0, 1, 32766, -32767, 127, 128, -128}) {
    EXPECT_EQ(compareFloor(phase), "") << "phase " << phase;
  }
  for (int phase = -32768; phase <= 32767; phase += 257) {
    ASSERT_EQ(compareFloor(static_cast<std::int16_t>(phase)), "") << "phase " << phase;
  }
}

// Tables that a run never builds: whole 16-bit values, of which only the low byte may count.
TEST_P(FastKernelsTest, PlasmaWithAnyTableValues) {
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::int16_t>(state >> 16);
  };
  for (auto* table : {&warpWave, &rowWave, &shadeWave}) {
    for (std::int16_t& entry : *table) entry = next();
  }
  for (const std::int16_t phase : std::initializer_list<std::int16_t>{1, 400, -32768, 32767}) {
    EXPECT_EQ(comparePlasma(phase, static_cast<std::int16_t>(-phase)), "") << "phase " << phase;
  }
}

// Texture values over the whole 16-bit range, negative ones included, and slopes of any size
// that still convert (the plain loop converts on the dark rows too, at the distance 2,000):
// beyond what the vector forms take, the frame is drawn another way.
TEST_P(FastKernelsTest, FloorWithAnyTableValues) {
  std::uint32_t state = 777;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::int16_t>(state >> 16);
  };
  for (auto& row : NoiseTexture) {
    for (std::int16_t& cell : row) cell = next();
  }
  noiseTextureChanged();
  EXPECT_EQ(compareFloor(5), "") << "texture values";
  for (int x = 1; x <= 319; x += 2) columnSlope[x] = next() / 2048.0f;  // up to 16
  EXPECT_EQ(compareFloor(6), "") << "slopes up to 16";
  for (int x = 1; x <= 319; x += 2) columnSlope[x] = next() / 8.0f;  // up to 4,096
  EXPECT_EQ(compareFloor(7), "") << "slopes up to 4,096";
  columnSlope[77] = 1.07e6f;  // 2.14e9 at the distance 2,000: still a 32-bit integer
  columnSlope[319] = -1.07e6f;
  EXPECT_EQ(compareFloor(8), "") << "slopes of a million";
}

// What the fast forms keep between frames follows the tables: after each change below (a rebuild
// from another point of the random sequence, then single entries), the next frame shows the new
// tables as the plain loop does. Each change is one the plain frame shows.
TEST_P(FastKernelsTest, KeptTermsFollowTheTables) {
  Frame plasmaBefore(VisibleBytes);
  Frame floorBefore(VisibleBytes);
  const auto expectFramesFollow = [&](const char* change) {
    Frame plasma(VisibleBytes);
    Frame floor(VisibleBytes);
    drawPlasmaPixels(plasma.data(), 300, 77);
    drawFloorPixels(floor.data(), 9);
    EXPECT_TRUE(plasma != plasmaBefore || floor != floorBefore) << change << " shows nowhere";
    EXPECT_EQ(comparePlasma(300, 77), "") << change;
    EXPECT_EQ(compareFloor(9), "") << change;
    plasmaBefore = plasma;
    floorBefore = floor;
  };
  expectFramesFollow("the tables of a run");
  drawRandom(1);
  buildTables(5);
  expectFramesFollow("a rebuild");
  warpWave[100] = static_cast<std::int16_t>(warpWave[100] + 1);
  expectFramesFollow("one warp entry");
  shadeWave[37] = static_cast<std::int16_t>(shadeWave[37] + 3);
  expectFramesFollow("one shade entry");
  for (std::int16_t& cell : NoiseTexture[floorRow(1, 9).textureRow]) {
    cell = static_cast<std::int16_t>(255 - cell);
  }
  noiseTextureChanged();
  expectFramesFollow("the texture row of the top row");
  columnSlope[1] = 0.5f;
  expectFramesFollow("one slope");
  resetTables();
  expectFramesFollow("tables reset");
}

// A texture column out of the 32-bit range is the plain loop's fatal error, in every form.
TEST_P(FastKernelsTest, FloorConversionOutOfRangeIsFatal) {
  runState.stdoutIsConsole = false;  // the report without the prompt
  // 3.0e6 overflows only at the distance 2,000 of the last rows, which are dark.
  for (const float slope : {1.0e30f, -3.0e8f, 3.0e6f, std::numeric_limits<float>::quiet_NaN()}) {
    columnSlope[41] = slope;
    Frame frame(VisibleBytes);
    host.stdoutBytes.clear();
    EXPECT_EQ(exitCodeOf([&] { drawFloorPixels(frame.data(), 1); }), FatalExitCode);
    const std::string plainReport = host.stdoutBytes;
    host.stdoutBytes.clear();
    EXPECT_EQ(exitCodeOf([&] { drawFloorPixelsAt(GetParam(), frame.data(), 1); }), FatalExitCode)
        << "slope " << slope;
    EXPECT_EQ(host.stdoutBytes, plainReport) << "slope " << slope;
    EXPECT_NE(plainReport.find("Overflow"), std::string::npos);
  }
}

// The picture and palette at every abort test of a whole run from the plasma on, hashed.
std::vector<std::uint64_t> effectTrace() {
  std::vector<std::uint64_t> hashes;
  HeadlessHost host;
  ObserverFunctions observer;
  observer.abortTest = [&hashes](const AbortTest& test) {
    if (test.pass.loop < SceneLoop::plasma) return;
    hashes.push_back(XXH3_64bits(test.screen.pixels, VisibleBytes) ^
                     XXH3_64bits(test.screen.palette, 768) * 3);
  };
  EXPECT_EQ(runIntro(host, Pacing{true, 1.0}, &observer), 0);
  return hashes;
}

TEST_P(FastKernelsTest, WholeRunMatchesThePlainLoops) {
  setSimdLevel(SimdLevel::plain);
  const std::vector<std::uint64_t> plain = effectTrace();
  setSimdLevel(GetParam());
  const std::vector<std::uint64_t> fast = effectTrace();
  ASSERT_EQ(plain.size(), 801u + 501 + 7);  // one a pass of the plasma, the floor and the card
  for (std::size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(plain[i], fast[i]) << "abort test " << i << " from the plasma on";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastKernelsTest, ::testing::ValuesIn(fastLevels()),
                         ::testing::PrintToStringParamName());

TEST(SimdLevelTest, SettingsSelectTheLevel) {
  const SimdLevel best = bestSimdLevel();
#if defined(__x86_64__)
  const SimdLevel baseline = SimdLevel::sse2;
#else
  const SimdLevel baseline = SimdLevel::portable;
#endif
  const auto capped = [best](SimdLevel level) { return level > best ? best : level; };
  const struct {
    const char* setting;
    SimdLevel level;
  } cases[] = {
      {nullptr, best},
      {"", best},  // empty is unset
      {"auto", best},
      {"plain", SimdLevel::plain},
      {"portable", SimdLevel::portable},
      {"baseline", baseline},
      {"sse2", capped(SimdLevel::sse2)},
      {"avx2", capped(SimdLevel::avx2)},
      {"avx512", capped(SimdLevel::avx512)},
  };
  for (const auto& c : cases) {
    const ScopedVariable setting("PELDO_SIMD", c.setting);
    EXPECT_EQ(simdLevelFromSetting(), c.level) << (c.setting ? c.setting : "unset");
  }
  // Names are lower case, and a level this build does not know is not taken for another.
  for (const char* bad : {"AVX2", "AVX512", "avx512f", "avx-512", "sse", " avx2"}) {
    const ScopedVariable setting("PELDO_SIMD", bad);
    try {
      simdLevelFromSetting();
      ADD_FAILURE() << bad << " was taken";
    } catch (const BadSetting& e) {
      EXPECT_EQ(std::string(e.what()), std::string("PELDO_SIMD must be auto, baseline, plain, "
                                                   "portable, sse2, avx2 or avx512, not '") +
                                           bad + "'");
    }
  }
  EXPECT_TRUE(simdLevelAvailable(SimdLevel::plain));
  EXPECT_TRUE(simdLevelAvailable(best));
}

// The best level against the processor's flags as Linux lists them in /proc/cpuinfo: the
// kernel leaves out the flags of the registers it does not save, as the level's own check of
// XCR0 does.
TEST(SimdLevelTest, BestLevelIsWhatTheSystemListsForTheProcessor) {
#if !defined(__x86_64__)
  EXPECT_EQ(bestSimdLevel(), SimdLevel::portable);
#else
  const std::string cpuinfo = readFile("/proc/cpuinfo");
  const std::size_t flagsAt = cpuinfo.find("\nflags\t");
  if (flagsAt == std::string::npos) GTEST_SKIP() << "/proc/cpuinfo lists no flags";
  std::istringstream line(cpuinfo.substr(flagsAt + 1, cpuinfo.find('\n', flagsAt + 1) - flagsAt));
  std::vector<std::string> flags;
  for (std::string flag; line >> flag;) flags.push_back(flag);
  const auto has = [&flags](const char* flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  };
  const SimdLevel expected = !has("avx2") ? SimdLevel::sse2
                             : has("avx512f") && has("avx512bw") && has("avx512vl")
                                 ? SimdLevel::avx512
                                 : SimdLevel::avx2;
  EXPECT_EQ(bestSimdLevel(), expected);
  EXPECT_EQ(avx512VbmiAvailable(), expected == SimdLevel::avx512 && has("avx512vbmi"));
#endif
}

TEST(SimdLevelTest, SetLevelIsCappedAtTheBest) {
  const SimdLevel saved = simdLevel();
  for (const SimdLevel level : AllSimdLevels) {
    setSimdLevel(level);
    EXPECT_EQ(simdLevel(), bestSimdLevel() < level ? bestSimdLevel() : level)
        << simdLevelName(level);
  }
  setSimdLevel(SimdLevel::plain);
  EXPECT_EQ(simdLevel(), SimdLevel::plain);
  setSimdLevel(saved);
}

// peldo-render's whole trace with the level forced by PELDO_SIMD, as on a machine without AVX2:
// the baseline and the plain loops give the same trace, byte for byte, as the best level.
std::string traceWith(const std::string& setting, int& exitCode) {
  const std::string command = "PELDO_SIMD=" + setting + " " + PELDO_RENDER_PATH + " trace";
  return commandOutput(command, exitCode);
}

TEST(SimdLevelTest, WholeTraceIsTheSameAtEveryForcedLevel) {
  int code = -1;
  const std::string plain = traceWith("plain", code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(std::count(plain.begin(), plain.end(), '\n'), 91586);
  for (const char* setting : {"baseline", "portable", "sse2", "avx2", "avx512", "auto"}) {
    const std::optional<SimdLevel> level = parseSimdLevel(setting);
    ASSERT_TRUE(level.has_value()) << setting;
    if (!simdLevelAvailable(*level)) {
      std::printf("Skipped PELDO_SIMD=%s: this machine does not run it (best %s)\n", setting,
                  std::string(simdLevelName(bestSimdLevel())).c_str());
      continue;
    }
    const std::string trace = traceWith(setting, code);
    EXPECT_EQ(code, 0) << setting;
    EXPECT_EQ(XXH3_64bits(trace.data(), trace.size()), XXH3_64bits(plain.data(), plain.size()))
        << "PELDO_SIMD=" << setting;
  }
}

// The presented picture: each pixel the 8-bit form of its palette entry, at every level.
TEST(PresentConvertTest, SixBitComponentsToEightBits) {
  const struct {
    std::uint8_t six, eight;
  } cases[] = {{0, 0},    {1, 4},    {2, 8},    {21, 85}, {31, 125},
               {32, 130}, {42, 170}, {62, 251}, {63, 255}};
  for (const auto& c : cases) EXPECT_EQ(sixToEightBits(c.six), c.eight) << int{c.six};
  // Nearest: never more than half a step of 255 / 63 away, and rising.
  for (int v = 0; v < 64; ++v) {
    EXPECT_LE(std::fabs(sixToEightBits(static_cast<std::uint8_t>(v)) - v * 255.0 / 63.0), 0.5);
    if (v > 0) {
      EXPECT_GT(sixToEightBits(static_cast<std::uint8_t>(v)),
                sixToEightBits(static_cast<std::uint8_t>(v - 1)));
    }
  }
}

// Every pixel through its palette entry, at every level, also into rows wider than the picture
// (as a locked texture may have them), whose extra words stay as they were.
TEST(PresentConvertTest, EveryPixelThroughThePalette) {
  std::vector<std::uint8_t> pixels(VisibleBytes);
  for (std::size_t i = 0; i < VisibleBytes; ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
  std::uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i) {
    palette[i][0] = static_cast<std::uint8_t>(i & 63);
    palette[i][1] = static_cast<std::uint8_t>((i * 5) & 63);
    palette[i][2] = static_cast<std::uint8_t>(63 - (i & 63) + (i & 64) * 2);  // some above 63
  }
  const Picture picture{pixels.data(), palette, 0};
  constexpr std::uint32_t Untouched = 0x12345678;
  for (const SimdLevel level : AllSimdLevels) {
    if (!simdLevelAvailable(level)) continue;
    for (const std::size_t pitch : {std::size_t{ScreenWidth}, std::size_t{ScreenWidth + 13}}) {
      std::vector<std::uint32_t> out(pitch * ScreenHeight, Untouched);
      convertPictureAt(level, picture, out.data(), static_cast<std::ptrdiff_t>(pitch));
      for (std::size_t i = 0; i < VisibleBytes; ++i) {
        const std::uint8_t* entry = palette[pixels[i]];
        const std::uint32_t expected =
            0xFF000000u | std::uint32_t{sixToEightBits(entry[0] & 63)} << 16 |
            std::uint32_t{sixToEightBits(entry[1] & 63)} << 8 | sixToEightBits(entry[2] & 63);
        ASSERT_EQ(out[pitch * (i / ScreenWidth) + i % ScreenWidth], expected)
            << simdLevelName(level) << " pitch " << pitch << " pixel " << i;
      }
      for (std::size_t y = 0; y < ScreenHeight; ++y) {
        for (std::size_t x = ScreenWidth; x < pitch; ++x) {
          ASSERT_EQ(out[pitch * y + x], Untouched) << "row " << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace peldo::testing
