// The trace and run verbs: the whole run headless, hashed at every abort test, or timed.

#include <chrono>
#include <cstdio>
#include <string>

#include "app/intro.h"
#include "platform/display.h"
#include "render/render_cli.h"

namespace peldo {

namespace {

int parseRunArguments(const std::string& verb, const Arguments& args, RunOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string error;
    if (!parseRunOption(args, i, options, error))
      return usageError(verb, "unknown option '" + args[i] + "'");
    if (!error.empty()) return usageError(verb, error);
  }
  return 0;
}

void appendHashes(std::string& line) {
  line += ' ';
  line += pictureHashes(Picture{videoMemory, PaletteDac.entries, Clock.contentNow});
  line += '\n';
}

}  // namespace

int traceVerb(const Arguments& args) {
  RunOptions options;
  if (const int code = parseRunArguments("trace", args, options)) return code;
  HeadlessHost host;
  std::string error;
  if (!applyRunOptions(options, host, error)) return usageError("trace", error);
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::string line;
  host.onAbortTest = [&line] {
    line = std::to_string(frameCounter);
    appendHashes(line);
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  const int exitCode = runIntro(host, options.pacing);
  if (exitCode == 0) {
    line = "end";
    appendHashes(line);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  const bool written = finishRunOutput(options, host, error);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "peldo-render trace: cannot write the trace to standard output\n");
    return 1;
  }
  if (!written) return usageError("trace", error);
  return exitCode;
}

int runVerb(const Arguments& args) {
  RunOptions options;
  if (const int code = parseRunArguments("run", args, options)) return code;
  HeadlessHost host;
  std::string error;
  if (!applyRunOptions(options, host, error)) return usageError("run", error);
  const auto start = std::chrono::steady_clock::now();
  const int exitCode = runIntro(host, options.pacing);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::printf("%.3f s\n", wall.count());
  if (!finishRunOutput(options, host, error)) return usageError("run", error);
  return exitCode;
}

}  // namespace peldo
