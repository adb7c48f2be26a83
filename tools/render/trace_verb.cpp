// The trace and run verbs: the whole run headless, hashed at every abort test, or timed.

#include <chrono>
#include <cstdio>
#include <string>

#include "app/intro.h"
#include "app/run_observer.h"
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

// One line per abort test, '<frameCounter> <pixels> <palette>', and 'end <pixels> <palette>'
// after a normal end.
class TraceWriter final : public RunObserver {
 public:
  void onAbortTest(const AbortTest& test) override {
    write(std::to_string(test.frameCounter), test.screen);
  }
  void onRunEnded(int exitCode, const Picture& screen) override {
    if (exitCode == 0) write("end", screen);
  }

 private:
  void write(const std::string& head, const Picture& screen) {
    line_ = head;
    line_ += ' ';
    line_ += pictureHashes(screen);
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), stdout);
  }
  std::string line_;
};

}  // namespace

int traceVerb(const Arguments& args) {
  RunOptions options;
  if (const int code = parseRunArguments("trace", args, options)) return code;
  HeadlessHost host;
  std::string error;
  if (!applyRunOptions(options, host, error)) return usageError("trace", error);
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  TraceWriter trace;
  const int exitCode = runIntro(host, options.pacing, &trace);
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
