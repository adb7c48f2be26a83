// peldo-trace: the render tool's trace of the whole intro, built by Emscripten to run under
// Node.js, so that the web build's core can be checked against the native trace line for line.
#include <cstdio>

#include "app/intro.h"
#include "hosts/headless_host.h"
#include "render/trace_writer.h"

int main() {
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  peldo::HeadlessHost host;
  peldo::TraceWriter trace(stdout);
  const int exitCode = peldo::runIntro(host, peldo::Pacing{}, &trace);
  std::fwrite(host.stdoutBytes.data(), 1, host.stdoutBytes.size(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return exitCode;
}
