// peldo-trace: the render tool's trace of the whole intro, built by Emscripten to run under
// Node.js, so that the web build's core can be checked against the native trace line for line.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>
#include <string>

#include "app/intro.h"
#include "app/run_observer.h"
#include "hosts/headless_host.h"
#include "platform/display.h"

namespace {

// The trace's line: the frame counter, or "end", then XXH3-64 (seed 0) of the 64,000 visible
// bytes and of the 768 palette components, as 16 lowercase hex digits each.
void writeLine(const std::string& head, const peldo::Picture& screen) {
  char line[64];
  const int length = std::snprintf(
      line, sizeof line, "%s %016llx %016llx\n", head.c_str(),
      static_cast<unsigned long long>(XXH3_64bits(screen.pixels, peldo::VisibleBytes)),
      static_cast<unsigned long long>(XXH3_64bits(screen.palette, 768)));
  std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
}

// A line at every abort test, and "end" after a normal end.
struct Trace final : peldo::RunObserver {
  void onAbortTest(const peldo::AbortTest& test) override {
    writeLine(std::to_string(test.frameCounter), test.screen);
  }
  void onRunEnded(int exitCode, const peldo::Picture& screen) override {
    if (exitCode == 0) writeLine("end", screen);
  }
};

}  // namespace

int main() {
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  peldo::HeadlessHost host;
  Trace trace;
  const int exitCode = peldo::runIntro(host, peldo::Pacing{}, &trace);
  std::fwrite(host.stdoutBytes.data(), 1, host.stdoutBytes.size(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return exitCode;
}
