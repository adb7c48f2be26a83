// The end of the program: endProgram and the fatal error report.
#include "platform/program.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/run_state.h"

namespace peldo {

namespace {
Host* currentHost = nullptr;

// The pause before the prompt waits: 200 x 1,000 empty steps, stored so they are not left out.
volatile std::int32_t fatalDelayCounter;
}  // namespace

void setHost(Host* h) { currentHost = h; }
Host& host() {
  if (currentHost == nullptr) throw std::logic_error("no host: the platform is used outside a run");
  return *currentHost;
}

void endProgram() {
  restoreStartupMode();
  throw ProgramExit{0};
}

void fatalError(const char* message, std::uint32_t address) {
  char location[10];
  std::snprintf(location, sizeof location, "%04X:%04X", static_cast<unsigned>(address >> 16),
                static_cast<unsigned>(address & 0xFFFF));
  std::string report = "\r\n";
  report += message;
  report += " in module PELDO    at address ";
  report += location;
  report += "\r\n";
  Host& h = host();
  h.writeStdout(report);
  if (runState.stdinIsConsole && runState.stdoutIsConsole) {
    h.writeStdout("\r\nHit any key to return to system");
    for (std::int32_t outer = 0; outer < 200; ++outer) {
      for (std::int32_t step = 0; step < 1000; ++step) fatalDelayCounter = step;
    }
    h.deliverEvents();
    discardKeys();
    while (keyBufferEmpty()) h.waitUntil(Forever, true);
    discardKeys();
    h.writeStdout("\r\n");
  }
  restoreStartupMode();
  throw ProgramExit{FatalExitCode};
}

}  // namespace peldo
