// peldo: the intro in a window or a terminal. Arguments are ignored; settings come from the
// environment (PELDO_SPEED, PELDO_VIDEO, PELDO_PRESENT_LOG and the hosts' own).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/intro.h"
#include "app/pacing.h"
#include "hosts/present_log.h"
#include "hosts/standard_descriptors.h"
#include "hosts/terminal_host.h"
#include "hosts/terminal_settings.h"
#include "hosts/window_host.h"
#include "hosts/window_layout.h"
#include "platform/settings.h"
#include "platform/simd_level.h"

namespace {

enum class Video : std::uint8_t { automatic, window, terminal };

}  // namespace

int main() {
  peldo::openClosedStandardDescriptors();
  peldo::Pacing pacing;
  Video video = Video::automatic;
  peldo::WindowSettings window;
  std::optional<peldo::PresentLog> presentLog;
  try {
    // Every setting is read before anything starts, so that a bad one ends the program first.
    pacing =
        peldo::readSetting("PELDO_SPEED", peldo::parseSpeed, peldo::SpeedForm, peldo::Pacing{});
    video = peldo::readWordSetting<Video>(
        "PELDO_VIDEO",
        {{"auto", Video::automatic}, {"window", Video::window}, {"terminal", Video::terminal}},
        Video::automatic);
    window = peldo::readWindowSettings();
    // The terminal host reads its own two when it starts; they are checked here, before
    // anything starts, whichever host will play.
    peldo::readSetting("PELDO_TERMINAL", peldo::parseTerminalGraphics,
                       "symbols, sixels, kitty or iterm2", peldo::TerminalGraphics::symbols);
    peldo::readSetting("PELDO_TERMINAL_FPS", peldo::parseTerminalFps,
                       "a number of pictures a second above 0 and up to 1000",
                       peldo::DefaultTerminalFps);
    peldo::simdLevel();
    // A diagnostic for bench/window_cpu.sh: a line for every picture shown.
    if (const std::optional<std::string_view> log = peldo::settingText("PELDO_PRESENT_LOG")) {
      presentLog.emplace(std::string(*log));
    }
  } catch (const peldo::BadSetting& bad) {
    std::fprintf(stderr, "peldo: %s\n", bad.what());
    return peldo::BadSettingExitCode;
  }
  std::unique_ptr<peldo::Host> host;
  switch (video) {
    case Video::window: host = peldo::makeWindowHost(window); break;
    case Video::terminal: host = peldo::makeTerminalHost(); break;
    case Video::automatic:
      // The window where one can be opened; else the terminal when both ends are terminals;
      // else the window host, which reports that there is no display.
      if (!peldo::windowCanOpen() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        host = peldo::makeTerminalHost();
      } else {
        host = peldo::makeWindowHost(window);
      }
      break;
  }
  if (presentLog) presentLog->follow(*host);
  return peldo::runIntro(*host, pacing, presentLog ? &*presentLog : nullptr);
}
