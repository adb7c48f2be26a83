// WHEN: seconds, or a scene loop and its pass.
#include "render/when.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "render/capture_error.h"

namespace peldo {

namespace {

constexpr double MaxSeconds = 1e6;
constexpr const char* TimeForm =
    "a time is seconds from 0 to 1000000, in digits with an optional point and exponent (12.5, "
    ".5, 1e3)";

// What is meant as a time rather than a scene: it begins as a number does, or is one of the
// words that a number reader takes for infinity or not-a-number.
bool looksLikeTime(const std::string& text) {
  if (text.empty()) return false;
  if (std::isdigit(static_cast<unsigned char>(text[0])) || std::strchr(".-+", text[0]) != nullptr) {
    return true;
  }
  std::string lower;
  for (const char c : text.substr(0, 3)) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower == "inf" || lower == "nan";
}

// Seconds in the one form taken: digits with an optional point (a digit on one side of it at
// least) and an optional exponent; no sign, no blanks, no hexadecimal, nothing too small for a
// double. Gives no value otherwise.
std::optional<double> parseSeconds(const std::string& text) {
  std::size_t i = 0, digits = 0;
  const auto skipDigits = [&] {
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i - start;
  };
  digits += skipDigits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += skipDigits();
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (skipDigits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  // A value that underflows to zero although its digits are not all zero.
  if (value == 0.0 &&
      text.substr(0, text.find_first_of("eE")).find_first_of("123456789") != std::string::npos) {
    return std::nullopt;
  }
  return value;
}

bool parsePositive(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1;
}

}  // namespace

When parseWhen(const std::string& text) {
  When when{text, std::nullopt, {}};
  if (looksLikeTime(text)) {
    const std::optional<double> seconds = parseSeconds(text);
    if (!seconds || *seconds > MaxSeconds) {
      throw CaptureError("'" + text + "' is no time: " + TimeForm);
    }
    when.time = secondsToClock(*seconds);
    return when;
  }
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
  if (text.empty() || text.back() == ':') parts.push_back("");
  const std::optional<SceneLoop> loop = sceneLoopNamed(parts[0]);
  if (!loop) {
    std::string names;
    for (const SceneLoop named : SceneLoops) {
      names += (names.empty() ? "" : ", ") + std::string(sceneLoopName(named));
    }
    throw CaptureError("unknown scene '" + parts[0] + "' in '" + text + "' (the scenes: " + names +
                       ")");
  }
  when.pass.loop = *loop;
  const bool rain = *loop == SceneLoop::characterRain;
  if (parts.size() > (rain ? 3u : 2u)) throw CaptureError("too many numbers in '" + text + "'");
  int numbers[2] = {1, 1};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!parsePositive(parts[i], numbers[i - 1])) {
      throw CaptureError("'" + parts[i] + "' in '" + text + "' is no pass number (1 or more)");
    }
  }
  when.pass.rainPass = rain ? numbers[0] : 0;
  when.pass.pass = rain ? numbers[1] : numbers[0];
  return when;
}

}  // namespace peldo
