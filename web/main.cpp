// peldo in a web page: the intro on the web host. The page passes the settings of its address
// (?speed=2, ?aspect=square) as the environment settings of the same names (PELDO_SPEED=2,
// PELDO_ASPECT=square), which are read by the one rule of every setting.
#include <cstdio>
#include <exception>

#include "app/intro.h"
#include "app/pacing.h"
#include "hosts/web_host.h"
#include "platform/settings.h"

// Tells the page the run has ended, and with which exit code (web/host_library.js).
extern "C" void peldo_web_exit(int code);

namespace {

int run() {
  peldo::Pacing pacing;
  try {
    // Every setting is read before anything starts, as natively. The shape is the page's to
    // draw; it is read here so that a bad one is named by the same rule.
    pacing =
        peldo::readSetting("PELDO_SPEED", peldo::parseSpeed, peldo::SpeedForm, peldo::Pacing{});
    peldo::readWordSetting<bool>("PELDO_ASPECT", {{"4:3", false}, {"square", true}}, false);
  } catch (const peldo::BadSetting& bad) {
    std::fprintf(stderr, "peldo: %s\n", bad.what());
    return peldo::BadSettingExitCode;
  }
  const std::unique_ptr<peldo::Host> host = peldo::makeWebHost();
  try {
    return peldo::runIntro(*host, pacing);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "peldo: %s\n", error.what());
    return 1;
  }
}

}  // namespace

int main() {
  const int code = run();
  peldo_web_exit(code);
  return code;
}
