// How the scene loops count: one line per loop, as its code stands in text_scenes.cpp and
// effect_scenes.cpp. A scene that moves its abort test, or counts otherwise, changes its line here.
#include "app/scene_loops.h"

#include <cstddef>
#include <iterator>

namespace peldo {

namespace {

struct LoopCounting {
  SceneLoop loop;
  std::string_view name;
  TestPlace place;
};

constexpr LoopCounting Counting[] = {
    {SceneLoop::none, "none", TestPlace::beforeCount},
    // quitIfKeyPressed, ++frameCounter, the three lines, the sleep.
    {SceneLoop::titleCard, "title", TestPlace::beforeCount},
    // quitIfKeyPressed, ++frameCounter, one character; frameCounter starts over in each of the
    // three passes of rainPass.
    {SceneLoop::characterRain, "rain", TestPlace::beforeCount},
    // ++frameCounter, quitIfKeyPressed, the line.
    {SceneLoop::rotatingLine, "line", TestPlace::afterCount},
    // Both effects: quitIfKeyPressed, ++frameCounter, the palette and the frame.
    {SceneLoop::plasma, "plasma", TestPlace::beforeCount},
    {SceneLoop::floor, "floor", TestPlace::beforeCount},
    // The card, ++frameCounter, quitIfKeyPressed, the sleep.
    {SceneLoop::greetings, "greetings", TestPlace::afterDrawing},
};

// One line per loop, in the order of SceneLoop.
constexpr bool inLoopOrder() {
  for (std::size_t i = 0; i < std::size(Counting); ++i) {
    if (static_cast<std::size_t>(Counting[i].loop) != i) return false;
  }
  return std::size(Counting) == std::size(SceneLoops) + 1;
}
static_assert(inLoopOrder());

const LoopCounting& countingOf(SceneLoop loop) {
  const auto index = static_cast<std::size_t>(loop);
  return index < std::size(Counting) ? Counting[index] : Counting[0];
}

}  // namespace

std::string_view sceneLoopName(SceneLoop loop) { return countingOf(loop).name; }

std::optional<SceneLoop> sceneLoopNamed(std::string_view name) {
  for (const SceneLoop loop : SceneLoops) {
    if (sceneLoopName(loop) == name) return loop;
  }
  return std::nullopt;
}

TestPlace testPlace(SceneLoop loop) { return countingOf(loop).place; }

ScenePass passAtAbortTest(SceneLoop loop, std::int16_t counter, std::int16_t rainPass) {
  if (loop == SceneLoop::none) return ScenePass{};
  const int pass = testPlace(loop) == TestPlace::beforeCount ? counter + 1 : counter;
  return ScenePass{loop, loop == SceneLoop::characterRain ? rainPass : 0, pass};
}

}  // namespace peldo
