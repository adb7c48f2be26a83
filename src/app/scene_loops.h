// The scene loops as the run counts them: their names, where each makes its abort test, and
// which pass of which loop an abort test belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace peldo {

// The scene loops, in the order the intro runs them. The sequencer names the loop that is about
// to run (beginSceneLoop), so that the pacing can give its passes their cost and the reports can
// say whose passes they are.
enum class SceneLoop : std::uint8_t {
  none,
  titleCard,
  characterRain,
  rotatingLine,
  plasma,
  floor,
  greetings,
};
inline constexpr SceneLoop SceneLoops[] = {SceneLoop::titleCard,    SceneLoop::characterRain,
                                           SceneLoop::rotatingLine, SceneLoop::plasma,
                                           SceneLoop::floor,        SceneLoop::greetings};

// The loop's short name ("title", "rain", "line", "plasma", "floor", "greetings"; "none"), and
// the loop of a short name.
std::string_view sceneLoopName(SceneLoop loop);
std::optional<SceneLoop> sceneLoopNamed(std::string_view name);

// One pass of one scene loop, counted from 1 as the capture tool's WHEN names it: `rain:2:15000`
// is the 15,000th character (`pass`) of the rain's second pass (`rainPass`, 1 to 3; 0 in every
// other loop).
struct ScenePass {
  SceneLoop loop = SceneLoop::none;
  int rainPass = 0;
  int pass = 0;
  friend bool operator==(const ScenePass&, const ScenePass&) = default;
};

// Where a loop makes its abort test within its pass, which decides the pass a test belongs to
// and whether that pass has drawn by then.
enum class TestPlace : std::uint8_t {
  beforeCount,   // the first step: the test opens pass frameCounter + 1, which draws after it
  afterCount,    // after frameCounter += 1: the test belongs to pass frameCounter, drawn after it
  afterDrawing,  // after the pass has drawn and counted: the test closes pass frameCounter
};
TestPlace testPlace(SceneLoop loop);

// The pass that an abort test of `loop` belongs to, from frameCounter as it stands at the test
// and, in the rain, the rain's own pass.
ScenePass passAtAbortTest(SceneLoop loop, std::int16_t counter, std::int16_t rainPass);

}  // namespace peldo
