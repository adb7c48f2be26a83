// peldo in a web page: the intro on the web host. The page passes the settings of its address
// (?speed=2) as the environment settings of the same names (PELDO_SPEED=2).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/intro.h"
#include "app/pacing.h"
#include "hosts/web_host.h"

// Tells the page the run has ended, and with which exit code (web/host_library.js).
extern "C" void peldo_web_exit(int code);

namespace {

int run() {
  const char* setting = std::getenv("PELDO_SPEED");
  const std::string speedText = setting != nullptr && *setting != '\0' ? setting : "1";
  const std::optional<peldo::Pacing> pacing = peldo::parseSpeed(speedText);
  if (!pacing) {
    std::fprintf(stderr, "peldo: PELDO_SPEED must be %s, not '%s'\n", peldo::SpeedForm,
                 speedText.c_str());
    return 2;
  }
  const std::unique_ptr<peldo::Host> host = peldo::makeWebHost();
  try {
    return peldo::runIntro(*host, *pacing);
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
