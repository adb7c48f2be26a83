// WHEN: seconds, or a scene loop and its pass.
#include "render/when.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "render/capture_error.h"

namespace peldo {

namespace {

bool parsePositive(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1;
}

}  // namespace

When parseWhen(const std::string& text) {
  When when{text, std::nullopt, {}};
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                        std::strchr(".-+", text[0]) != nullptr)) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 1e6) {
      throw CaptureError("'" + text + "' is no time in seconds");
    }
    when.time = secondsToClock(seconds);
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
