// The one clock of the run: content time, the timer tick, the display refresh and the pacing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace peldo {

// Content time counts in units of 1 / (70,086 x 1,193,182) s, so that both the display refresh
// (1,000 / 70,086 s) and the PC timer tick (65,536 / 1,193,182 s) are whole numbers of units and
// no period ever drifts against another.
using ClockTime = std::int64_t;
inline constexpr ClockTime UnitsPerSecond = 70086LL * 1193182LL;
inline constexpr ClockTime RefreshUnits = 1000LL * 1193182LL;
inline constexpr ClockTime TickUnits = 65536LL * 70086LL;
inline constexpr ClockTime Forever = INT64_MAX;
inline constexpr double RefreshHz = 70.086;

inline constexpr double clockSeconds(ClockTime t) {
  return static_cast<double>(t) / UnitsPerSecond;
}
ClockTime secondsToClock(double seconds);
// Real time read from a nanosecond clock, and back, to the nearest unit or nanosecond (the
// products are taken in 128 bits). Forever stays forever.
ClockTime clockFromNanos(std::int64_t nanos);
std::int64_t nanosFromClock(ClockTime t);

// The scene loops, in the order the intro runs them. The sequencer names the loop that is about
// to run, so that the pacing can give its passes their cost.
enum class SceneLoop : std::uint8_t {
  none,
  titleCard,
  characterRain,
  rotatingLine,
  plasma,
  floor,
  greetings,
};
std::string_view sceneLoopName(SceneLoop loop);

// How fast the passes of the scene loops go: the default pace scaled by `speed`, or, with
// `unpaced`, every pass as fast as the machine computes it. Sleeps always count real timer ticks.
struct Pacing {
  bool unpaced = false;
  double speed = 1.0;
};

// Reads a PELDO_SPEED value: a positive number, or "max". Anything else gives no value.
std::optional<Pacing> parseSpeed(std::string_view text);

// The cost in content time of one pass of a scene loop under a pacing.
ClockTime passCost(SceneLoop loop, const Pacing& pacing);

struct ClockState {
  ClockTime contentNow = 0;            // the content time of the run
  std::int64_t presentedRefresh = -1;  // the refresh interval last presented
  Pacing pacing;
  SceneLoop sceneLoop = SceneLoop::none;
  ClockTime sceneLoopCost = 0;
};
extern ClockState Clock;

void resetClock(const Pacing& pacing);
void beginSceneLoop(SceneLoop loop);

// The refresh interval that content time t falls into, and where it begins.
inline constexpr std::int64_t refreshIndex(ClockTime t) { return t / RefreshUnits; }
inline constexpr ClockTime refreshStart(std::int64_t index) { return index * RefreshUnits; }
// The timer tick that comes next strictly after content time t.
inline constexpr ClockTime nextTickAfter(ClockTime t) { return (t / TickUnits + 1) * TickUnits; }

// One pass of a scene loop: advances content time by the pass's cost and presents the picture
// when a refresh interval has begun since the last presentation. Called by pollKey.
void pacePass();
// Presents the picture when a refresh interval has begun since the last one, and says whether it
// did. Called by pacePass and by sleepSeconds.
bool presentIfDue();

}  // namespace peldo
