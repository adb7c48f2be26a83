// peldo: the intro in a window or a terminal. Arguments are ignored; settings come from the
// environment (PELDO_SPEED, PELDO_VIDEO, PELDO_PRESENT_LOG and the hosts' own).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/intro.h"
#include "app/pacing.h"
#include "hosts/present_log.h"
#include "hosts/terminal_host.h"
#include "hosts/window_host.h"

namespace {

std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

int main() {
  const std::string speedText = environment("PELDO_SPEED", "1");
  const std::optional<peldo::Pacing> pacing = peldo::parseSpeed(speedText);
  if (!pacing) {
    std::fprintf(stderr, "peldo: PELDO_SPEED must be %s, not '%s'\n", peldo::SpeedForm,
                 speedText.c_str());
    return 2;
  }
  const std::string video = environment("PELDO_VIDEO", "auto");
  std::unique_ptr<peldo::Host> host;
  if (video == "window") {
    host = peldo::makeWindowHost();
  } else if (video == "terminal") {
    host = peldo::makeTerminalHost();
  } else if (video == "auto") {
    // The window where one can be opened; else the terminal when both ends are terminals; else
    // the window host, which reports that there is no display.
    if (!peldo::windowCanOpen() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
      host = peldo::makeTerminalHost();
    } else {
      host = peldo::makeWindowHost();
    }
  } else {
    std::fprintf(stderr, "peldo: PELDO_VIDEO must be auto, window or terminal, not '%s'\n",
                 video.c_str());
    return 2;
  }
  // A diagnostic for bench/window_cpu.sh: a line for every picture shown.
  std::optional<peldo::PresentLog> presentLog;
  if (const std::string log = environment("PELDO_PRESENT_LOG", ""); !log.empty()) {
    presentLog.emplace(log, *host);
  }
  return peldo::runIntro(*host, *pacing, presentLog ? &*presentLog : nullptr);
}
