// peldo-trace: the render tool's trace of the whole intro, built by Emscripten to run under
// Node.js, so that the web build's core can be checked against the native trace line for line.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>
#include <string>

#include "app/intro.h"
#include "hosts/headless_host.h"
#include "platform/display.h"

namespace {

// The trace's line: the frame counter, or "end", then XXH3-64 (seed 0) of the 64,000 visible
// bytes and of the 768 palette components, as 16 lowercase hex digits each.
void writeLine(const std::string& head) {
  char line[64];
  const int length = std::snprintf(
      line, sizeof line, "%s %016llx %016llx\n", head.c_str(),
      static_cast<unsigned long long>(XXH3_64bits(peldo::videoMemory, peldo::VisibleBytes)),
      static_cast<unsigned long long>(XXH3_64bits(peldo::PaletteDac.entries, 768)));
  std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
}

}  // namespace

int main() {
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  peldo::HeadlessHost host;
  host.onAbortTest = [] { writeLine(std::to_string(peldo::frameCounter)); };
  const int exitCode = peldo::runIntro(host, peldo::Pacing{});
  if (exitCode == 0) writeLine("end");
  std::fwrite(host.stdoutBytes.data(), 1, host.stdoutBytes.size(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return exitCode;
}
