// The pace of the scene loops: the default pass costs, scaled by PELDO_SPEED.
#include "app/pacing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace peldo {

namespace {
// The default pace: a plasma or floor frame and a rotating-line pass take one refresh; the rain
// pours 30,000 characters in about 2.5 s; the two cards are paced by their sleeps alone.
constexpr double RainPassSeconds = 2.5;
constexpr int RainCharacters = 30000;
constexpr double MaxPassUnits = 86400.0 * UnitsPerSecond;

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
  if (!value || !std::isfinite(*value) || !(*value >= MinSpeed)) return std::nullopt;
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

ClockTime allowedLag(const Pacing& pacing) { return pacing.unpaced ? 0 : CatchUpUnits; }

}  // namespace peldo
