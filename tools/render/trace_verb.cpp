// The trace and run verbs: the whole run headless, hashed at every abort test, or timed; and where
// the intro's standard output goes, for every verb.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/intro.h"
#include "app/run_observer.h"
#include "render/capture_error.h"
#include "render/trace_writer.h"
#include "render/verbs.h"

namespace peldo {

RunOutput::RunOutput(const RunOptions& options, const OutputTarget* capture) {
  if (!options.stdoutFile) return;
  const OutputTarget target = resolveOutput(*options.stdoutFile, options.force);
  if (capture != nullptr && sameOutput(target, *capture)) {
    throw UsageError("the capture and --stdout name the same file, " + *options.stdoutFile);
  }
  file_.emplace(target);
}

void RunOutput::stage(const std::string& bytes, OutputCommit& commit) {
  StagedFile* file = nullptr;
  if (file_) {
    file = &*file_;
  } else if (!bytes.empty()) {
    standardOutput_.emplace(resolveOutput("-", false));
    file = &*standardOutput_;
  }
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file->stream());
  commit.add(*file);
}

namespace {

// Ends the run when a signal has come (the run itself takes no time to notice one).
class InterruptWatch : public RunObserver {
 public:
  void onPresented(const Picture&, SceneLoop) override { throwIfInterrupted(); }
};

// The trace onto the tool's standard output, ending the run when a signal has come or the output
// cannot take it.
class TraceOutput final : public TraceWriter {
 public:
  TraceOutput() : TraceWriter(stdout) {}

  void onPresented(const Picture&, SceneLoop) override { throwIfInterrupted(); }

  // Standard output could not take the trace: a reader that went away ends the run as SIGPIPE
  // would, anything else is a write failure.
  [[noreturn]] static void stopForOutput() {
    const int error = errno;
    if (error == EPIPE) throw Interrupted{SIGPIPE};
    throw WriteFailure(std::string("cannot write the trace to standard output: ") +
                       std::strerror(error));
  }

 protected:
  void writeLine(std::string_view line) override {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) stopForOutput();
  }
};

}  // namespace

int traceBody(const CommandLine& line) {
  HeadlessHost host;
  applyRunOptions(line.run, host);
  RunOutput output(line.run);
  if (output.redirected()) host.redirectStdout();
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  TraceOutput trace;
  const int exitCode = runIntro(host, line.run.pacing, &trace);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) TraceOutput::stopForOutput();
  OutputCommit commit;
  output.stage(host.stdoutBytes, commit);
  commit.commit();
  return exitCode;
}

int runBody(const CommandLine& line) {
  HeadlessHost host;
  applyRunOptions(line.run, host);
  RunOutput output(line.run);
  if (output.redirected()) host.redirectStdout();
  InterruptWatch watch;
  const auto start = std::chrono::steady_clock::now();
  const int exitCode = runIntro(host, line.run.pacing, &watch);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::printf("%.3f s\n", wall.count());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    if (error == EPIPE) throw Interrupted{SIGPIPE};
    throw WriteFailure(std::string("cannot write to standard output: ") + std::strerror(error));
  }
  OutputCommit commit;
  output.stage(host.stdoutBytes, commit);
  commit.commit();
  return exitCode;
}

}  // namespace peldo
