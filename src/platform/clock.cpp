// The one clock: content time, pacing of the scene loops and presentation at the refresh rate.
#include "platform/clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/display.h"
#include "platform/host.h"

namespace peldo {

ClockState Clock;

namespace {
// The default pace: a plasma or floor frame and a rotating-line pass take one refresh; the rain
// pours 30,000 characters in about 2.5 s; the two cards are paced by their sleeps alone.
constexpr double RainPassSeconds = 2.5;
constexpr int RainCharacters = 30000;
// A real-time host lets content fall this far behind real time before it stops catching up, so
// that a short stall is made good and a slow machine shows fewer pictures, not fewer passes.
constexpr ClockTime CatchUpUnits = UnitsPerSecond / 20;
constexpr double MaxPassUnits = 86400.0 * UnitsPerSecond;
}  // namespace

ClockTime secondsToClock(double seconds) {
  return static_cast<ClockTime>(std::llround(seconds * static_cast<double>(UnitsPerSecond)));
}

// The products of nanoseconds and units per second need more than 64 bits.
__extension__ typedef __int128 WideInt;

ClockTime clockFromNanos(std::int64_t nanos) {
  const WideInt units = static_cast<WideInt>(nanos) * UnitsPerSecond;
  return static_cast<ClockTime>((units + (units >= 0 ? 500'000'000 : -500'000'000)) /
                                1'000'000'000);
}

std::int64_t nanosFromClock(ClockTime t) {
  if (t == Forever) return INT64_MAX;
  const WideInt nanos = static_cast<WideInt>(t) * 1'000'000'000;
  return static_cast<std::int64_t>(
      (nanos + (nanos >= 0 ? UnitsPerSecond / 2 : -UnitsPerSecond / 2)) / UnitsPerSecond);
}

std::string_view sceneLoopName(SceneLoop loop) {
  switch (loop) {
    case SceneLoop::none: return "none";
    case SceneLoop::titleCard: return "title";
    case SceneLoop::characterRain: return "rain";
    case SceneLoop::rotatingLine: return "line";
    case SceneLoop::plasma: return "plasma";
    case SceneLoop::floor: return "floor";
    case SceneLoop::greetings: return "greetings";
  }
  return "none";
}

namespace {

// Reads a whole decimal number as std::from_chars does: an optional minus, digits with an
// optional point, an optional exponent; nothing else, no blanks. Gives no value otherwise.
std::optional<double> parseDecimal(std::string_view text) {
#if defined(__cpp_lib_to_chars)
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
#else
  // A standard library without from_chars for doubles (libc++ before 17, as Emscripten has):
  // strtod, on text first checked to have the same form, gives the same nearest double.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
#endif
}

}  // namespace

std::optional<Pacing> parseSpeed(std::string_view text) {
  if (text == "max") return Pacing{true, 1.0};
  const std::optional<double> value = parseDecimal(text);
  if (!value || !std::isfinite(*value) || !(*value > 0.0)) return std::nullopt;
  return Pacing{false, *value};
}

ClockTime passCost(SceneLoop loop, const Pacing& pacing) {
  if (pacing.unpaced) return 0;
  double units = 0.0;
  switch (loop) {
    case SceneLoop::characterRain: units = UnitsPerSecond * RainPassSeconds / RainCharacters; break;
    case SceneLoop::rotatingLine:
    case SceneLoop::plasma:
    case SceneLoop::floor: units = RefreshUnits; break;
    default: return 0;
  }
  // However slow the pace asked for, a pass lasts at most a day.
  return static_cast<ClockTime>(std::llround(std::min(units / pacing.speed, MaxPassUnits)));
}

void resetClock(const Pacing& pacing) {
  Clock = ClockState{};
  Clock.pacing = pacing;
}

void beginSceneLoop(SceneLoop loop) {
  Clock.sceneLoop = loop;
  Clock.sceneLoopCost = passCost(loop, Clock.pacing);
}

bool presentIfDue() {
  const std::int64_t index = refreshIndex(Clock.contentNow);
  if (index <= Clock.presentedRefresh) return false;
  Clock.presentedRefresh = index;
  host().present(Picture{videoMemory, PaletteDac.entries, refreshStart(index)});
  return true;
}

void pacePass() {
  Host& h = host();
  Clock.contentNow += Clock.sceneLoopCost;
  const std::optional<ClockTime> real = h.realTime();
  if (real) {
    const ClockTime lag = Clock.pacing.unpaced ? 0 : CatchUpUnits;
    if (Clock.contentNow < *real - lag) Clock.contentNow = *real - lag;
  }
  const std::int64_t index = refreshIndex(Clock.contentNow);
  if (index <= Clock.presentedRefresh) return;
  // A new refresh interval has begun in content time: a real display reaches it first.
  if (real) h.waitUntil(refreshStart(index), false);
  presentIfDue();
}

}  // namespace peldo
