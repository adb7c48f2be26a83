// A video's frame rate: reading it, and the whole-unit arithmetic of its output frame times.
#include "render/frame_rate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace peldo {

namespace {

bool parseWhole(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<FrameRate> parseFrameRate(std::string_view text) {
  std::int64_t num = 0;
  std::int64_t den = 1;
  const std::size_t slash = text.find('/');
  const std::size_t point = text.find('.');
  if (slash != std::string_view::npos) {
    if (!parseWhole(text.substr(0, slash), num) || !parseWhole(text.substr(slash + 1), den)) {
      return std::nullopt;
    }
  } else if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 6 || fraction[0] == '-' || fraction[0] == '+') {
      return std::nullopt;
    }
    std::int64_t whole = 0;
    std::int64_t part = 0;
    if ((point > 0 && !parseWhole(text.substr(0, point), whole)) || !parseWhole(fraction, part)) {
      return std::nullopt;
    }
    den = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) den *= 10;
    num = whole * den + part;
  } else if (!parseWhole(text, num)) {
    return std::nullopt;
  }
  if (num <= 0 || den <= 0 || den > 1'000'000 || num > 1000 * den || num < den) return std::nullopt;
  const std::int64_t divisor = std::gcd(num, den);
  return FrameRate{num / divisor, den / divisor};
}

// Frame k lies k x den / num seconds after the start: k x (UnitsPerSecond x den / num) units,
// split into whole and remainder so that nothing overflows and nothing drifts.
ClockTime outputFrameTime(ClockTime start, FrameRate rate, std::uint64_t k) {
  const std::int64_t span = UnitsPerSecond * rate.den;
  const std::int64_t whole = span / rate.num;
  const std::int64_t rest = span % rate.num;
  const auto frames = static_cast<std::int64_t>(k);
  return start + frames * whole + frames * rest / rate.num;
}

std::uint64_t outputFrameCount(ClockTime start, ClockTime end, FrameRate rate) {
  if (end <= start) return 0;
  const double estimate = std::ceil(clockSeconds(end - start) * static_cast<double>(rate.num) /
                                    static_cast<double>(rate.den));
  auto k = static_cast<std::uint64_t>(std::max(0.0, estimate));
  while (k > 0 && outputFrameTime(start, rate, k - 1) >= end) --k;
  while (outputFrameTime(start, rate, k) < end) ++k;
  return k;
}

}  // namespace peldo
